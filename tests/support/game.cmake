# Synthetic game files: game trees, index files of both flavours, entry heads,
# the payloads of each asset kind and a generator of whole games for
# benchmarks. Every .cpp in game/ belongs to the library; each asset kind adds
# its builders in a file of its own.
file(GLOB KELVOR_TEST_GAME_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/game/*.cpp)
add_library(kelvor-test-game STATIC ${KELVOR_TEST_GAME_SOURCES})
target_include_directories(kelvor-test-game PUBLIC ${CMAKE_CURRENT_LIST_DIR}/game)
target_link_libraries(kelvor-test-game PUBLIC kelvor_options kelvor-test-support PRIVATE ZLIB::ZLIB)

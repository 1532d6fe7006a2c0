# Synthetic game files: game trees, index files of both flavours, entry heads
# and a generator of whole games for benchmarks.
add_library(kelvor-test-game STATIC ${CMAKE_CURRENT_LIST_DIR}/game/game_fixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game/vtex_builder.cpp)
target_include_directories(kelvor-test-game PUBLIC ${CMAKE_CURRENT_LIST_DIR}/game)
target_link_libraries(kelvor-test-game PUBLIC kelvor_options kelvor-test-support PRIVATE ZLIB::ZLIB)

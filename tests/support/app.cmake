# A fake game for the application core's tests and benchmarks: assets with
# scriptable export results, delays, throws and pending-id requests.
add_library(kelvor-app-fake-game STATIC ${CMAKE_CURRENT_LIST_DIR}/app/fake_game.cpp)
target_include_directories(kelvor-app-fake-game PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kelvor-app-fake-game PUBLIC kelvor_options kelvor-app)

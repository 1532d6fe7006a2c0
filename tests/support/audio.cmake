# A sound device with a manual clock for the player's and the preview's tests.
add_library(kelvor-test-audio STATIC ${CMAKE_CURRENT_LIST_DIR}/audio/fake_audio_device.cpp)
target_include_directories(kelvor-test-audio PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kelvor-test-audio PUBLIC kelvor_options kelvor-audio-player)

kelvor_benchmark(bench-audio-player
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio_player_bench.cpp
  DEPS kelvor-audio-player)

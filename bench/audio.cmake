kelvor_benchmark(bench-audio
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio_bench.cpp
  DEPS kelvor-audio kelvor-test-support)

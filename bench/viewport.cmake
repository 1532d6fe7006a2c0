kelvor_benchmark(bench-viewport
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/viewport_bench.cpp
  DEPS kelvor-viewport kelvor-test-support)

kelvor_benchmark(bench-gpu
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gpu_bench.cpp
  DEPS kelvor-texture kelvor-gpu kelvor-test-support)

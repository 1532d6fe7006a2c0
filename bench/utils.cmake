kelvor_benchmark(bench-utils
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/utils_bench.cpp
  DEPS kelvor-utils)

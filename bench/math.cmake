kelvor_benchmark(bench-math
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/math_bench.cpp
  DEPS kelvor-math)

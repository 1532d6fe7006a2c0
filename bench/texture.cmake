pkg_check_modules(BENCH_SPNG REQUIRED IMPORTED_TARGET spng)
kelvor_benchmark(bench-texture
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/texture_bench.cpp
  DEPS kelvor-texture kelvor-test-support PkgConfig::BENCH_SPNG)

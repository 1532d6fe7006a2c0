# Loading a synthetic game: whole loads on 1 and 8 threads, the phases
# (parse, head reads, sort) and the memory kept per listed asset. The medium
# game is small enough for the tests to smoke-run it.
kelvor_benchmark(bench-catalogue
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/catalogue_bench.cpp
  DEPS evil-within kelvor-test-game)
if(TARGET bench-catalogue)
  add_test(NAME bench-catalogue-smoke
    COMMAND bench-catalogue --benchmark_filter=Medium --benchmark_min_time=0.01)
  set_tests_properties(bench-catalogue-smoke PROPERTIES ENVIRONMENT "${KELVOR_TEST_ENV}" TIMEOUT 600 LABELS bench)
endif()

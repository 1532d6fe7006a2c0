# Virtual textures: decoding one tile of each layout from realistic
# coefficient data, and a 4096 x 4096 four-layer region read from a store.
# The tests smoke-run the tile decoders.
kelvor_benchmark(bench-vtex
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vtex_bench.cpp
  DEPS evil-within kelvor-test-game)
if(TARGET bench-vtex)
  add_test(NAME bench-vtex-smoke
    COMMAND bench-vtex --benchmark_filter=Tile --benchmark_min_time=0.01)
  set_tests_properties(bench-vtex-smoke PROPERTIES ENVIRONMENT "${KELVOR_TEST_ENV}" TIMEOUT 600 LABELS bench)
endif()

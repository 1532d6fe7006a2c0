# Asset ids: XXH3-64 of id keys and of longer inputs through the library's
# plain entry and its x86 dispatch, with `xxhsum -b` as the peer.
kelvor_benchmark(bench-ids
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ids_bench.cpp
  DEPS evil-within kelvor-test-support PkgConfig::XXHASH)

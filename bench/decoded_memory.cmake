# The peak memory of one entry's export through the export job against its
# bound (64 bytes per entry byte plus 256 MiB): crafted entries that reuse
# their bytes, and models and animations of real size.
kelvor_benchmark(bench-decoded-memory
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/decoded_memory_bench.cpp
  DEPS evil-within kelvor-test-game)

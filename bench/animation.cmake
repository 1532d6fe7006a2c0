# Decoding morpheme animations (200 bones, 1,000 frames) and writing them as
# cast files.
kelvor_benchmark(bench-animation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/animation_bench.cpp
  DEPS evil-within kelvor-test-game)

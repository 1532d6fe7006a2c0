# Previews: the preview job of a 1,000,000-vertex model with its texture and
# of a 4096 x 4096 BC7 image, plain and packed, beside their raw reads, with
# Pillow's BC7 decode and assimp's PLY load as peers.
kelvor_benchmark(bench-preview
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/preview_bench.cpp
  DEPS evil-within kelvor-test-game)

# The export job over synthetic image assets to PNG (one worker and the
# pool), the shares of its stages, and a Pillow pipeline as the peer.
kelvor_benchmark(bench-export
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/export_bench.cpp
  DEPS evil-within kelvor-test-game)

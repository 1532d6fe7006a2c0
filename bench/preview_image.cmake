# Large image previews from the click to the picture on screen (the preview
# job on the pool, then the pane), with peak memory, and Pillow making the
# same image from the same bytes as the peer.
kelvor_benchmark(bench-preview-image
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/preview_image_bench.cpp
  DEPS evil-within kelvor-test-game kelvor-app-views kelvor-test-support)

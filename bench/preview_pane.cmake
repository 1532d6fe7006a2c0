# The preview pane offscreen: hex view paints at the top and end of 1 GiB,
# the Text tab's fill times (its cap), and a preview result to its first
# shown frame for a raw file, a 1,000,000-vertex model and a BC7 image.
kelvor_benchmark(bench-preview-pane
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/preview_pane_bench.cpp
  DEPS kelvor-app-views kelvor-test-support)

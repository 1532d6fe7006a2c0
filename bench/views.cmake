# Painting the asset list over 1,000,000 fake rows while scrolling through it:
# asset_row calls and time per paint.
kelvor_benchmark(bench-views
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/views_bench.cpp
  DEPS kelvor-app-views kelvor-test-support)

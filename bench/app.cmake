kelvor_benchmark(app-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_bench.cpp
  DEPS kelvor-app kelvor-app-fake-game)

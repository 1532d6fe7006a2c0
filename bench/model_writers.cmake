kelvor_benchmark(bench-model-writers
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/model_writers_bench.cpp
  DEPS kelvor-model kelvor-test-support)

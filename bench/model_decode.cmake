kelvor_benchmark(bench-model-decode
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/model_decode_bench.cpp
  DEPS evil-within kelvor-test-game)

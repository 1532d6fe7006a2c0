# Materials: a model's 16 materials of 4 BC7 textures each exported into the
# model folder, on the pool and on one worker; and the peak memory of a
# virtual material's layer export.
kelvor_benchmark(bench-material
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/material_bench.cpp
  DEPS evil-within kelvor-test-game)

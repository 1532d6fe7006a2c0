kelvor_fuzz_target(fuzz-image-ops
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/image_ops_fuzz.cpp
  DEPS kelvor-texture
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/image_ops)

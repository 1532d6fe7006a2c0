kelvor_fuzz_target(fuzz-bit-stream
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bit_stream_fuzz.cpp
  DEPS kelvor-utils
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/bit_stream)

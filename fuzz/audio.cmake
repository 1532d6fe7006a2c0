kelvor_fuzz_target(fuzz-ms-adpcm
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ms_adpcm_fuzz.cpp
  DEPS kelvor-audio
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/ms_adpcm)

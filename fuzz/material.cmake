# Material declarations from outside bytes.
kelvor_fuzz_target(fuzz-material-declaration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/material_declaration_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/material_declaration)

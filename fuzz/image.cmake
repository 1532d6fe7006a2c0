# The image entry reader over outside entry bytes, both flavours.
kelvor_fuzz_target(fuzz-image-entry
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/image_entry_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/image_entry)

# Virtual textures from outside bytes: .vmtr text lines, .pages page trees of
# both flavours, and the four tile decoders.
kelvor_fuzz_target(fuzz-vmtr-line
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vtex_vmtr_line_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/vmtr_line)
kelvor_fuzz_target(fuzz-pages-mount
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vtex_pages_mount_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/pages_mount)
kelvor_fuzz_target(fuzz-tile-decoder
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vtex_tile_decoder_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/tile_decoder)

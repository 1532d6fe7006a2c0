# The animation decoders over outside bytes: skeleton rigs and morpheme
# animations of both codecs.
kelvor_fuzz_target(fuzz-skeleton-rig
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/animation_rig_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/skeleton_rig)
kelvor_fuzz_target(fuzz-morpheme-animation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/animation_morpheme_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/morpheme_animation)
kelvor_fuzz_target(fuzz-mpk-container
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/animation_mpk_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/mpk_container)

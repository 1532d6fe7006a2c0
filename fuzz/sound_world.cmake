# The sound bank and streamed data reader, and the entity walk of worlds.
kelvor_fuzz_target(fuzz-sound-bank
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sound_world_sound_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/sound_bank)
kelvor_fuzz_target(fuzz-world-entities
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sound_world_world_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/world_entities)

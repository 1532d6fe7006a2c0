# The game catalogue's parsers of outside bytes: both index flavours, the
# entry inflater and the list information readers.
kelvor_fuzz_target(fuzz-tangoresource-index
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/catalogue_tangoresource_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/tangoresource_index)
kelvor_fuzz_target(fuzz-ptr-index
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/catalogue_ptr_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/ptr_index)
kelvor_fuzz_target(fuzz-resource-entry
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/catalogue_entry_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/resource_entry)
kelvor_fuzz_target(fuzz-list-info
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/catalogue_list_info_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/list_info)
# A whole game tree from outside bytes, loaded through the asset manager.
kelvor_fuzz_target(fuzz-game-load
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/catalogue_game_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/game_load)

# The model decoders over outside entry bytes: static models and base models
# of both flavours (the last byte picks the flavour).
kelvor_fuzz_target(fuzz-model-entry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_entries_model_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/model_entry)
kelvor_fuzz_target(fuzz-base-model-entry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_entries_base_model_fuzz.cpp
  DEPS evil-within
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/base_model_entry)

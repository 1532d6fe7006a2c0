kelvor_fuzz_target(fuzz-settings-search
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_search_fuzz.cpp
  DEPS kelvor-app
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/settings_search)

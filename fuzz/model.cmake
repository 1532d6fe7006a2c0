# Models assembled from arbitrary bytes: grouping ranges and indices that do
# not fit must be refused, and a model that validates must write as cast.
kelvor_fuzz_target(fuzz-model
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_fuzz.cpp
  DEPS kelvor-model
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/model)

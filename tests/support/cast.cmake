# Reading written cast files back through the independent Python reader.
find_package(nlohmann_json REQUIRED)
add_library(kelvor-test-cast STATIC ${CMAKE_CURRENT_LIST_DIR}/cast/cast_json.cpp)
target_include_directories(kelvor-test-cast PUBLIC ${CMAKE_CURRENT_LIST_DIR}/cast)
target_link_libraries(kelvor-test-cast PUBLIC kelvor-test-support nlohmann_json::nlohmann_json)

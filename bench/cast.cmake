# Writing a skinned model of 1,000,000 vertices and 2,000,000 triangles as
# cast: throughput and peak memory relative to the model's own size.
kelvor_benchmark(bench-cast
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cast_bench.cpp
  DEPS kelvor-model kelvor-animation kelvor-test-support)
# Absent when the benchmarks are not built.
if(TARGET bench-cast)
  target_include_directories(bench-cast PRIVATE ${CMAKE_SOURCE_DIR}/kelvor-model/tests)
endif()

kelvor_benchmark(fbx-bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fbx_bench.cpp
  DEPS kelvor-model kelvor-test-support)
# Absent when the benchmarks are not built (scripts/run configures without them).
if(TARGET fbx-bench)
  target_include_directories(fbx-bench PRIVATE ${CMAKE_SOURCE_DIR}/kelvor-model/tests)
endif()

kelvor_benchmark(shell-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp
  DEPS kelvor-app)
if(TARGET shell-bench)
  target_include_directories(shell-bench PRIVATE ${CMAKE_SOURCE_DIR}/kelvor-app/tests)
endif()

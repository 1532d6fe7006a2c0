# Shared build rules for every library, test and tool of the project.

set(KELVOR_WARNINGS -Wall -Wextra -Wno-unused-parameter)

add_library(kelvor_options INTERFACE)
target_compile_options(kelvor_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:${KELVOR_WARNINGS}>
  -ffp-contract=off)
target_compile_definitions(kelvor_options INTERFACE QT_NO_KEYWORDS)
if(ZELKA_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Coverage feedback from every library, not only from the fuzz entry
  # points; the fuzzers also need the sanitizers to see faults.
  target_compile_options(kelvor_options INTERFACE -fsanitize=fuzzer-no-link)
  set(ZELKA_SANITIZE ON)
endif()
if(ZELKA_SANITIZE)
  target_compile_options(kelvor_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(kelvor_options INTERFACE -fsanitize=address,undefined)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
# XXH3 through the library's run-time x86 dispatch (the widest vector unit the
# processor has; the same hashes) when the library was built with it.
include(CheckSymbolExists)
set(CMAKE_REQUIRED_INCLUDES ${XXHASH_INCLUDE_DIRS})
set(CMAKE_REQUIRED_LIBRARIES ${XXHASH_LINK_LIBRARIES})
check_symbol_exists(XXH3_64bits_dispatch "xxh_x86dispatch.h" KELVOR_HAVE_XXH3_DISPATCH)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)
if(KELVOR_HAVE_XXH3_DISPATCH)
  set_property(TARGET PkgConfig::XXHASH APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS KELVOR_XXH3_DISPATCH)
endif()
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)

# kelvor_library(name SOURCES ... DEPS ... [PRIVATE_DEPS ...])
# A library with its public headers in <dir>/include.
function(kelvor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC kelvor_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# The environment every test runs in: no display, no sound device, the
# software Vulkan driver with the validation layer, Debian's python3 for the oracle scripts.
set(KELVOR_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "SDL_AUDIODRIVER=dummy"
  "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
  "VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
  "ZELKA_GPU_VALIDATION=1"
  "ZELKA_GPU_WAIT_MS=120000"
  "ZELKA_PYTHON=/usr/bin/python3"
  "ZELKA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# kelvor_test(name SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s])
# One GoogleTest program, run by CTest as one test.
function(kelvor_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kelvor_options ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${KELVOR_TEST_ENV}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# kelvor_benchmark(name SOURCES ... DEPS ...)
# A Google Benchmark program under bench/ (built, never run by the tests).
function(kelvor_benchmark name)
  if(NOT ZELKA_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kelvor_options ${ARG_DEPS} benchmark::benchmark)
endfunction()

# kelvor_fuzz_target(name SOURCES ... DEPS ... CORPUS dir)
# A libFuzzer entry point (LLVMFuzzerTestOneInput). With ZELKA_FUZZ on clang it
# becomes a real fuzzer; in every build it is also linked with the replay
# driver and run by the tests over its committed seed corpus.
function(kelvor_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}-replay ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${name}-replay PRIVATE kelvor_options ${ARG_DEPS})
  add_test(NAME ${name}-replay COMMAND ${name}-replay ${ARG_CORPUS})
  set_tests_properties(${name}-replay PROPERTIES ENVIRONMENT "${KELVOR_TEST_ENV}" TIMEOUT 600 LABELS fuzz)
  if(ZELKA_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE kelvor_options ${ARG_DEPS})
  endif()
endfunction()

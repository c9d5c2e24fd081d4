# One interface target carries the warnings and the sanitizer switch; every
# target of ours links it.
add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE -Wall -Wextra -Werror)
target_compile_features(project_options INTERFACE cxx_std_23)
# g++ 12 reports maybe-uninitialized for std::expected and std::variant held in
# coroutine frames at -O2, and mismatched-new-delete for Asio's coroutine frame
# allocator, where neither happens; the sanitizer build catches the real cases.
# It also reports subobject-linkage for the actor templates' coroutine frames
# when they are instantiated with types from an unnamed namespace; those frames
# never leave their translation unit.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(project_options INTERFACE
    -Wno-maybe-uninitialized -Wno-mismatched-new-delete -Wno-subobject-linkage)
endif()

if(TESSARY_SANITIZERS)
  target_compile_options(project_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
endif()

# Adds a GoogleTest executable and registers its tests with CTest.
#   add_unit_test(name SOURCES a_test.cpp ... LIBRARIES lib ...)
# Without BUILD_TESTING, and in a fuzz build, the target still exists, so that
# a folder may go on setting its properties and dependencies, but it is never
# built and nothing needs GoogleTest.
include(GoogleTest)
function(add_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT BUILD_TESTING OR TESSARY_FUZZERS)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE project_options test_support ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# The fuzzers build with clang, whose concepts level hides <expected> in
# libstdc++ 12 although the compiler handles it; the define lifts that guard.
if(TESSARY_FUZZERS)
  target_compile_options(project_options INTERFACE
    -Wno-macro-redefined -Wno-unknown-warning-option -D__cpp_concepts=202002L
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
endif()

# Adds a libFuzzer executable (only in a TESSARY_FUZZERS build).
#   add_fuzzer(name SOURCES a_fuzzer.cpp LIBRARIES lib ... CORPUS dir)
function(add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT TESSARY_FUZZERS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE project_options ${ARG_LIBRARIES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY TESSARY_FUZZERS_LIST "${name}:${ARG_CORPUS}")
  add_dependencies(fuzzers ${name})
endfunction()

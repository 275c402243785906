# Helpers that keep each subsystem's CMakeLists short: sources are found by
# directory so adding a class pair needs no build edit.

# quorbel_library(name dir...): a static library from every .cpp in the dirs.
# quorbel_library(name DIRS dir... [DEPENDS lib...])
function(quorbel_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPENDS" ${ARGN})
  set(sources "")
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} Threads::Threads)
  if(QUORBEL_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# quorbel_tests(lib dir): one GoogleTest program for the subsystem made of
# every test_*.cpp in dir, linked with the library and every .cpp of
# dir/support (the runtime's test support, such as the test-network guard, is
# shared by every subsystem). One program keeps link time down; CTest runs
# each test suite in a process of its own (cmake/QuorbelSuiteTests.cmake).
function(quorbel_tests lib dir)
  if(NOT QUORBEL_TESTS)
    return()
  endif()
  find_package(GTest REQUIRED)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/support/*.cpp)
  set(support_lib "")
  if(support)
    add_library(${lib}_test_support STATIC ${support})
    target_link_libraries(${lib}_test_support PUBLIC ${lib} GTest::gtest)
    set(support_lib ${lib}_test_support)
  endif()
  if(TARGET runtime_test_support AND NOT lib STREQUAL "runtime")
    list(APPEND support_lib runtime_test_support)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/test_*.cpp)
  set(target ${lib}_tests)
  add_executable(${target} ${tests})
  target_link_libraries(${target} PRIVATE ${lib} ${support_lib} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
                             QUORBEL_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata")
  # A position-dependent program starts much faster under the sanitizers,
  # which matters with one process per suite.
  target_link_options(${target} PRIVATE -no-pie)
  # Test programs are most of the build: the test command compiles them
  # unoptimised (QUORBEL_TEST_CXX_FLAGS=-O0) over the optimised libraries,
  # and every one shares a precompiled GoogleTest.
  if(QUORBEL_TEST_CXX_FLAGS)
    separate_arguments(test_flags UNIX_COMMAND "${QUORBEL_TEST_CXX_FLAGS}")
    target_compile_options(${target} PRIVATE ${test_flags})
    if(support_lib AND TARGET ${lib}_test_support)
      target_compile_options(${lib}_test_support PRIVATE ${test_flags})
    endif()
  endif()
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <string> <vector> <thread> <memory>)

  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  file(WRITE ${script}.in
       "set(QUORBEL_SUITE_PROGRAM \"$<TARGET_FILE:${target}>\")\n"
       "set(QUORBEL_SUITE_PREFIX \"${lib}.\")\n"
       "set(QUORBEL_SUITE_TIMEOUT 300)\n"
       "include(\"${PROJECT_SOURCE_DIR}/cmake/QuorbelSuiteTests.cmake\")\n")
  file(GENERATE OUTPUT ${script} INPUT ${script}.in)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# quorbel_fuzzers(lib dir): one libFuzzer program per fuzz_*.cpp in dir.
function(quorbel_fuzzers lib dir)
  if(NOT QUORBEL_FUZZ)
    return()
  endif()
  file(GLOB targets CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/fuzz_*.cpp)
  foreach(src ${targets})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(${stem} ${src})
    target_link_libraries(${stem} PRIVATE ${lib})
    target_compile_options(${stem} PRIVATE -fsanitize=fuzzer-no-link)
    target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()

# quorbel_benchmarks(lib dir): one Google Benchmark program per bench_*.cpp.
function(quorbel_benchmarks lib dir)
  if(NOT QUORBEL_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  file(GLOB targets CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/bench_*.cpp)
  foreach(src ${targets})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(${stem} ${src})
    target_link_libraries(${stem} PRIVATE ${lib} benchmark::benchmark)
  endforeach()
endfunction()

# Shared build helpers.

function(zephro_setup_sanitizers)
  if(ZEPHRO_SANITIZE STREQUAL "address")
    # -fsanitize=undefined leaves out float-cast-overflow (a double that does not fit the integer
    # it is converted to): named on its own so that such conversions of outside numbers fail.
    add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined,float-cast-overflow)
    add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  elseif(ZEPHRO_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  elseif(NOT ZEPHRO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ZEPHRO_SANITIZE must be empty, 'address' or 'thread'")
  endif()
endfunction()

# The fuzz build: an ASan+UBSan build (ZEPHRO_SANITIZE=address, implied) in which every library
# is also instrumented for libFuzzer's coverage; only the fuzz targets link libFuzzer. Everything
# else it builds (the end-to-end host, tests) runs there as in any ASan+UBSan build.
# Call it before zephro_setup_sanitizers.
function(zephro_setup_fuzzing)
  if(NOT ZEPHRO_BUILD_FUZZERS)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZEPHRO_BUILD_FUZZERS needs clang (CC=clang CXX=clang++); scripts/fuzz.sh sets it up")
  endif()
  if(NOT ZEPHRO_SANITIZE STREQUAL "" AND NOT ZEPHRO_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "ZEPHRO_BUILD_FUZZERS brings ASan and UBSan; leave ZEPHRO_SANITIZE empty or 'address'")
  endif()
  set(ZEPHRO_SANITIZE address PARENT_SCOPE)
  add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize-recover=all)
endfunction()

# Warnings applied to our own targets (not to third-party code).
function(zephro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
endfunction()

# zephro_hookable_code(target)
# Code whose functions mods may replace or hook by a jump written over their entries: every call
# must reach the entry (nothing inlined, cloned, specialised or folded into another function) and
# every entry must have 16 bytes to itself.
function(zephro_hookable_code target)
  target_compile_options(${target} PRIVATE -fno-inline -falign-functions=16
    $<$<CXX_COMPILER_ID:GNU>:-fno-ipa-cp -fno-ipa-sra -fno-ipa-icf>)
endfunction()

# Compile options for the tests' own code only (the libraries they test keep the build's). The
# test command builds the tests at -O0: most of their compile time is optimising large test
# bodies that then run once. Tests marked OPTIMIZED, whose own code does the heavy work (loops
# over every encoding, every format), keep the build's optimisation.
set(ZEPHRO_TEST_CODE_OPTIMIZATION "" CACHE STRING "Compile options for the tests' own code, e.g. -O0")

# With ZEPHRO_TEST_PCH the tests share one precompiled header of GoogleTest and GoogleMock (made
# once, by zephro_test_pch): parsing them is a large part of each test's compile. Off by default:
# the compiler cache does not store compiles that use a precompiled header.
option(ZEPHRO_TEST_PCH "Tests share one precompiled header of GoogleTest" OFF)
function(zephro_test_pch_donor)
  if(TARGET zephro_test_pch)
    return()
  endif()
  # An executable like the tests, so that it is compiled with their code-generation options.
  file(WRITE ${CMAKE_BINARY_DIR}/zephro_test_pch.cpp "// The target that makes the tests' precompiled header.\n")
  add_executable(zephro_test_pch ${CMAKE_BINARY_DIR}/zephro_test_pch.cpp)
  target_link_libraries(zephro_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(zephro_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  if(ZEPHRO_TEST_CODE_OPTIMIZATION)
    target_compile_options(zephro_test_pch PRIVATE ${ZEPHRO_TEST_CODE_OPTIMIZATION})
  endif()
  zephro_warnings(zephro_test_pch)
endfunction()

# zephro_test_code_options(target optimized): what the tests' own code is compiled with (the
# test build's optimisation and shared header, the source and build folders, warnings).
function(zephro_test_code_options target optimized)
  if(ZEPHRO_TEST_CODE_OPTIMIZATION AND NOT optimized)
    target_compile_options(${target} PRIVATE ${ZEPHRO_TEST_CODE_OPTIMIZATION})
  endif()
  if(ZEPHRO_TEST_PCH AND NOT optimized)
    zephro_test_pch_donor()
    target_precompile_headers(${target} REUSE_FROM zephro_test_pch)
    # With the header taken in ahead of them, GCC sees the test files of a unity build as
    # headers and warns of every fixture in an anonymous namespace.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${target} PRIVATE ZEPHRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZEPHRO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  zephro_warnings(${target})
endfunction()

# zephro_test_support(NAME name SOURCES a.cpp ... [LIBS lib ...] [INCLUDES dir ...])
# Code that tests of several programs share (helpers, fixtures, a main of their own), compiled
# once: an object library, whose objects (static registrations included) go into every test
# that lists it among its LIBS, with its include folders and libraries. Compiled as the tests'
# own code is, and position-independent as an executable is, so that the tests' shared header
# serves it too.
function(zephro_test_support)
  cmake_parse_arguments(S "" "NAME" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${S_NAME} OBJECT ${S_SOURCES})
  set_target_properties(${S_NAME} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${S_NAME} PRIVATE -fPIE)
  zephro_test_code_options(${S_NAME} FALSE)
  target_link_libraries(${S_NAME} PUBLIC ${S_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${S_NAME} PUBLIC ${S_INCLUDES})
endfunction()

# _zephro_test_suites(out source...): the GoogleTest suites the sources define (the first
# argument of each TEST, TEST_F, TEST_P, TYPED_TEST and TYPED_TEST_P written at a line's start).
function(_zephro_test_suites out)
  set(suites)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT path MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    set(pattern "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\([ \t]*([A-Za-z_0-9]+)[ \t]*,")
    file(STRINGS ${path} lines REGEX "${pattern}")
    foreach(line IN LISTS lines)
      if(line MATCHES "${pattern}")
        list(APPEND suites ${CMAKE_MATCH_2})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(${out} ${suites} PARENT_SCOPE)
endfunction()

# zephro_add_test(NAME name LABEL label SOURCES a.cpp ... LIBS lib ... [ENV VAR=value ...] [TIMEOUT s]
#                 [OWN_DISPLAY] [OPTIMIZED] [PROGRAM program])
# One CTest test, labelled with its subsystem: a GoogleTest executable of its own, or with
# PROGRAM a part of a test program that several tests share. Such a program is compiled once
# (the headers and templates its parts have in common are compiled once, not once per test) and
# each part runs in a process of its own on the suites its sources define (a GoogleTest filter),
# so a part still starts from a fresh process; the program's target-wide settings (definitions,
# include folders, dependencies) are then set on the program. Parts of one program must not
# share a suite name nor register GoogleTest environments the others would run (an environment
# that checks testparts::runs_suite, tests/support/test_parts.h, is set up in its own part only);
# zephro_check_test_programs() adds a test that every test of a program runs in exactly one part.
function(zephro_add_test)
  cmake_parse_arguments(T "OWN_DISPLAY;OPTIMIZED" "NAME;LABEL;TIMEOUT;PROGRAM" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "zephro_add_test(${T_NAME}) needs a LABEL")
  endif()
  set(args)
  if(T_PROGRAM)
    if(T_OPTIMIZED)
      message(FATAL_ERROR "zephro_add_test(${T_NAME}): a part of a shared program cannot be OPTIMIZED")
    endif()
    if(NOT TARGET ${T_PROGRAM})
      add_executable(${T_PROGRAM})
      # In a unity build all of a program's files are compiled as one unit.
      set_target_properties(${T_PROGRAM} PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
      zephro_test_code_options(${T_PROGRAM} FALSE)
      target_link_libraries(${T_PROGRAM} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
      set_property(GLOBAL APPEND PROPERTY ZEPHRO_TEST_PROGRAMS ${T_PROGRAM})
    endif()
    target_sources(${T_PROGRAM} PRIVATE ${T_SOURCES})
    target_link_libraries(${T_PROGRAM} PRIVATE ${T_LIBS})
    _zephro_test_suites(suites ${T_SOURCES})
    if(NOT suites)
      message(FATAL_ERROR "zephro_add_test(${T_NAME}): its sources define no test suite")
    endif()
    get_property(taken GLOBAL PROPERTY ZEPHRO_TEST_SUITES_${T_PROGRAM})
    set(filter)
    foreach(suite IN LISTS suites)
      if(suite IN_LIST taken)
        message(FATAL_ERROR "zephro_add_test(${T_NAME}): suite ${suite} is in another part of ${T_PROGRAM}")
      endif()
      list(APPEND filter "${suite}.*" "${suite}/*" "*/${suite}.*" "*/${suite}/*")
    endforeach()
    set_property(GLOBAL APPEND PROPERTY ZEPHRO_TEST_SUITES_${T_PROGRAM} ${suites})
    list(JOIN filter ":" filter)
    set_property(GLOBAL APPEND PROPERTY ZEPHRO_TEST_FILTERS_${T_PROGRAM} "${filter}")
    set_property(GLOBAL PROPERTY ZEPHRO_TEST_LABEL_${T_PROGRAM} ${T_LABEL})
    set(executable ${T_PROGRAM})
    set(args "--gtest_filter=${filter}")
    set_property(GLOBAL PROPERTY ZEPHRO_TEST_PART_${T_NAME} ${T_PROGRAM} ${args})
  else()
    add_executable(${T_NAME} ${T_SOURCES})
    zephro_test_code_options(${T_NAME} ${T_OPTIMIZED})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    set(executable ${T_NAME})
  endif()
  if(T_OWN_DISPLAY)
    # Tests that move the X pointer or need their window to keep the pointer and focus run on an
    # X server of their own: on the shared one, other tests' windows and pointers interfere. The
    # search for a free display starts at a number taken from the name, so such tests do not race
    # for one number.
    string(MD5 name_hash ${T_NAME})
    string(SUBSTRING ${name_hash} 0 3 name_digits)
    math(EXPR display_start "400 + 0x${name_digits} % 2000")
    find_program(ZEPHRO_XVFB_RUN xvfb-run REQUIRED)
    add_test(NAME ${T_NAME} COMMAND ${ZEPHRO_XVFB_RUN} -a -n ${display_start} -s "-screen 0 1280x1024x24 -noreset"
             $<TARGET_FILE:${executable}> ${args})
  else()
    add_test(NAME ${T_NAME} COMMAND ${executable} ${args})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  zephro_set_test_environment(${T_NAME} ${T_ENV})
endfunction()

# zephro_check_test_programs(): for every shared test program, a test that each of its tests
# runs in exactly one of its parts (none left out by the filters, none run twice).
function(zephro_check_test_programs)
  get_property(programs GLOBAL PROPERTY ZEPHRO_TEST_PROGRAMS)
  foreach(program IN LISTS programs)
    get_property(filters GLOBAL PROPERTY ZEPHRO_TEST_FILTERS_${program})
    get_property(label GLOBAL PROPERTY ZEPHRO_TEST_LABEL_${program})
    add_test(NAME ${program}_parts COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/support/check_test_parts.py
             $<TARGET_FILE:${program}> ${filters})
    set_tests_properties(${program}_parts PROPERTIES LABELS ${label})
  endforeach()
endfunction()

# zephro_add_benchmark(NAME name SOURCES ... LIBS ...)
function(zephro_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  zephro_warnings(${B_NAME})
endfunction()

# zephro_set_test_environment(test VAR=value ...)
# A test's environment: the given variables plus this build's sanitizer suppressions. Every test
# added with add_test instead of zephro_add_test sets its environment through this too.
function(zephro_set_test_environment test)
  set(env ${ARGN})
  if(ZEPHRO_SANITIZE STREQUAL "address")
    list(APPEND env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/sanitizers/lsan.supp")
  elseif(ZEPHRO_SANITIZE STREQUAL "thread")
    list(APPEND env "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/sanitizers/tsan.supp")
  endif()
  if(env)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
  endif()
endfunction()

# zephro_add_mesa25_test(NAME name (TEST executable | COMMAND command...) LABEL label TIMEOUT s
#                        [ENV VAR=value ...] [ARGS argument ...])
# The same test executable (or command) once more on Mesa 25's lavapipe (descriptor indexing),
# when the set-up script could fetch it into .deps/mesa25. ARGS go to the executable (for
# example a --gtest_filter leaving out cases that do not depend on the driver).
function(zephro_add_mesa25_test)
  cmake_parse_arguments(M "" "NAME;TEST;LABEL;TIMEOUT" "ENV;COMMAND;ARGS" ${ARGN})
  set(mesa25 ${CMAKE_SOURCE_DIR}/.deps/mesa25)
  if(NOT EXISTS ${mesa25}/lvp_icd.json)
    return()
  endif()
  if(M_COMMAND)
    add_test(NAME ${M_NAME} COMMAND ${M_COMMAND})
  else()
    # A part of a shared test program runs as the program with the part's filter.
    get_property(part GLOBAL PROPERTY ZEPHRO_TEST_PART_${M_TEST})
    if(part)
      add_test(NAME ${M_NAME} COMMAND ${part} ${M_ARGS})
    else()
      add_test(NAME ${M_NAME} COMMAND ${M_TEST} ${M_ARGS})
    endif()
  endif()
  set_tests_properties(${M_NAME} PROPERTIES LABELS ${M_LABEL} TIMEOUT ${M_TIMEOUT})
  zephro_set_test_environment(${M_NAME} "VK_ICD_FILENAMES=${mesa25}/lvp_icd.json"
                              "LD_LIBRARY_PATH=${mesa25}/usr/lib/x86_64-linux-gnu" ${M_ENV})
endfunction()

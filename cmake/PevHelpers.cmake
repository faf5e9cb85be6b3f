# Build helpers shared by every subsystem directory.

set(PEV_WARNINGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GoogleTest's assertion macros end in an if/else of their own, so GCC
  # takes `if (c) EXPECT_...(...);` for an ambiguous else; clang does not.
  list(APPEND PEV_WARNINGS -Wno-dangling-else)
endif()
if(PEV_WERROR)
  list(APPEND PEV_WARNINGS -Werror)
endif()

if(PEV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(PEV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Engine code is hidden by default; only the exported pev_ functions are
# visible from libpev.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

set_property(GLOBAL PROPERTY PEV_ENGINE_LIBS "")

# A static library with the project's warnings and include root, linking
# `libs` publicly.
function(_pev_static_library name sources libs)
  add_library(${name} STATIC ${sources})
  target_compile_options(${name} PRIVATE ${PEV_WARNINGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/server/src)
  if(libs)
    target_link_libraries(${name} PUBLIC ${libs})
  endif()
endfunction()

# An executable with the project's warnings, linking `libs` privately.
function(_pev_executable name sources libs)
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${PEV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${libs})
endfunction()

# pev_add_library(<name> SOURCES ... [LIBS ...]): one static library of the
# engine, compiled position-independent and folded into libpev.
function(pev_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  _pev_static_library(${name} "${A_SOURCES}" "${A_LIBS}")
  # With fuzzers on, the engine libraries report coverage too, so fuzz
  # targets are guided through the code they exercise, not only their own.
  # The sanitizer runtime that every program then links supplies the hooks.
  if(PEV_BUILD_FUZZERS AND PEV_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  set_property(GLOBAL APPEND PROPERTY PEV_ENGINE_LIBS ${name})
endfunction()

# pev_add_test(<name> SOURCES ... [LIBS ...] [TSAN] [TIMEOUT s] [SHARDS n]):
# one GoogleTest program, run by CTest from the build folder so that
# generated fixtures sit beside it. TSAN marks a test of threads: it carries
# the label "tsan", and the target pev_tsan_tests builds every such test (the
# ThreadSanitizer job builds and runs only those). SHARDS splits a long
# program into n CTest tests, <name>_shard<i>, each running every n-th of its
# GoogleTest cases, so that a parallel CTest run is not held up by one
# program.
function(pev_add_test name)
  if(NOT PEV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "TSAN" "TIMEOUT;SHARDS" "SOURCES;LIBS" ${ARGN})
  _pev_executable(${name} "${A_SOURCES}" "${A_LIBS};GTest::gtest;GTest::gtest_main;GTest::gmock;Threads::Threads")
  # The time-out only ends a program that hangs: the longest programs take
  # some 600 s in the sanitizer build on a machine whose every core is busy
  # with other work.
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 2400)
  endif()
  if(NOT A_SHARDS OR A_SHARDS LESS 2)
    _pev_register_test(${name} ${name} ${A_TIMEOUT} "${A_TSAN}" "")
  else()
    math(EXPR _last "${A_SHARDS} - 1")
    foreach(_i RANGE ${_last})
      _pev_register_test(${name}_shard${_i} ${name} ${A_TIMEOUT} "${A_TSAN}"
                         "GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${_i}")
      # Sharded programs are the long ones: a parallel run starts them first
      # (CTest's own timings take over once a build folder has run them).
      set_tests_properties(${name}_shard${_i} PROPERTIES COST 1000)
    endforeach()
  endif()
  if(A_TSAN)
    set_property(GLOBAL APPEND PROPERTY PEV_TSAN_TESTS ${name})
  endif()
endfunction()

# One CTest test running `program`, with its own scratch folder in the build
# tree (::testing::TempDir()), apart from other trees and tests running at the
# same time, and `env` (a list of VAR=value) added to its environment.
function(_pev_register_test test program timeout tsan env)
  add_test(NAME ${test} COMMAND ${program} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set(_scratch ${CMAKE_CURRENT_BINARY_DIR}/scratch/${test}/)
  file(MAKE_DIRECTORY ${_scratch})
  set(_env TEST_TMPDIR=${_scratch} PEV_SOURCE_DIR=${PROJECT_SOURCE_DIR} PEV_BINARY_DIR=${PROJECT_BINARY_DIR}
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 ${env})
  set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${_env}")
  if(tsan)
    set_tests_properties(${test} PROPERTIES LABELS tsan)
  endif()
endfunction()

# pev_add_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program
# (built, not run by CTest).
function(pev_add_benchmark name)
  if(NOT PEV_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  _pev_executable(${name} "${A_SOURCES}" "${A_LIBS};benchmark::benchmark;Threads::Threads")
endfunction()

include(PevFuzzRuns)

# pev_add_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS dir [REGRESSIONS dir]
#                [MAX_LEN bytes] [OWN_REPLAY]): a libFuzzer target (clang only)
# with its committed seed corpus and the inputs of crashes it once found
# (REGRESSIONS, by default regressions/<name> beside the sources).
# - CTest runs the target for a fixed number of inputs, its entry in
#   cmake/PevFuzzRuns.cmake (PEV_FUZZ_RUNS for a target not listed there;
#   the environment variable PEV_FUZZ_RUNS overrides both), from a scratch
#   copy of both folders, so new inputs, crash files and temporary files stay
#   in the build tree (cmake/PevRunFuzzer.cmake). Every run starts from the
#   same seed, PEV_FUZZ_SEED, so that a run finds what the run before it
#   found, however loaded the machine; the environment variable of the same
#   name overrides it (0: a random seed).
# - With tests on, <name>_replay, a GoogleTest program built from the same
#   sources, runs the target's entry function over every committed input in
#   every test build (not only the fuzzing one). OWN_REPLAY: the folder
#   declares its own replay test of both folders instead.
function(pev_add_fuzzer name)
  cmake_parse_arguments(A "OWN_REPLAY" "CORPUS;REGRESSIONS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pev_add_fuzzer(${name}): unknown arguments ${A_UNPARSED_ARGUMENTS} (a run's length is "
                        "its number of inputs in cmake/PevFuzzRuns.cmake)")
  endif()
  if(NOT A_CORPUS)
    message(FATAL_ERROR "pev_add_fuzzer(${name}): CORPUS is required")
  endif()
  get_filename_component(_corpus ${A_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT IS_DIRECTORY ${_corpus})
    message(FATAL_ERROR "pev_add_fuzzer(${name}): no corpus folder ${_corpus}")
  endif()
  if(NOT A_REGRESSIONS)
    set(A_REGRESSIONS regressions/${name})
  endif()
  get_filename_component(_regressions ${A_REGRESSIONS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(DEFINED PEV_FUZZ_RUNS_${name})
    set(_runs ${PEV_FUZZ_RUNS_${name}})
  else()
    set(_runs ${PEV_FUZZ_RUNS})
  endif()
  if(NOT A_MAX_LEN)
    set(A_MAX_LEN 0)
  endif()
  if(PEV_BUILD_TESTS AND NOT A_OWN_REPLAY)
    add_executable(${name}_replay ${A_SOURCES} ${PROJECT_SOURCE_DIR}/server/src/testkit/fuzz_replay.cpp)
    target_compile_options(${name}_replay PRIVATE ${PEV_WARNINGS})
    target_compile_definitions(${name}_replay PRIVATE PEV_FUZZ_CORPUS="${_corpus}"
                                                      PEV_FUZZ_REGRESSIONS="${_regressions}")
    target_link_libraries(${name}_replay PRIVATE ${A_LIBS} GTest::gtest Threads::Threads)
    add_test(NAME ${name}_replay COMMAND ${name}_replay WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set(_scratch ${CMAKE_CURRENT_BINARY_DIR}/scratch/${name}_replay/)
    file(MAKE_DIRECTORY ${_scratch})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 600
      ENVIRONMENT "TMPDIR=${_scratch};TEST_TMPDIR=${_scratch};UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1")
  endif()
  if(NOT PEV_BUILD_FUZZERS)
    return()
  endif()
  _pev_executable(${name} "${A_SOURCES}" "${A_LIBS}")
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(${name} PRIVATE PEV_FUZZING=1)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # What a run needs, for tests that run the target otherwise.
  set_target_properties(${name} PROPERTIES PEV_FUZZ_CORPUS ${_corpus} PEV_FUZZ_REGRESSIONS ${_regressions}
                                           PEV_FUZZ_MAX_LEN ${A_MAX_LEN} PEV_FUZZ_RUNS ${_runs})
  if(PEV_BUILD_TESTS)
    add_test(NAME ${name}_run
             COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DCORPUS=${_corpus}
                     -DREGRESSIONS=${_regressions} -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/scratch/${name}_run
                     -DRUNS=${_runs} -DMAX_LEN=${A_MAX_LEN} -DSEED=${PEV_FUZZ_SEED}
                     -P ${PROJECT_SOURCE_DIR}/cmake/PevRunFuzzer.cmake
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # An hour, so that a longer run by hand (PEV_FUZZ_RUNS in the environment)
    # is not cut off; libFuzzer's own -timeout stops a hung input.
    set_tests_properties(${name}_run PROPERTIES TIMEOUT 3600 LABELS fuzz)
  endif()
endfunction()

# pev_add_support_library(<name> SOURCES ... [LIBS ...]): a static library
# outside libpev (test kit): linked by tests, benchmarks, fuzz targets and
# programs only.
function(pev_add_support_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  _pev_static_library(${name} "${A_SOURCES}" "${A_LIBS}")
endfunction()

# pev_add_program(<name> SOURCES ... [LIBS ...]): a command-line program, a
# thin main over library code.
function(pev_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  _pev_executable(${name} "${A_SOURCES}" "${A_LIBS}")
endfunction()

# Adds the listed subfolders; a listed folder without a CMakeLists.txt is an
# error (list a folder when its code lands).
macro(pev_add_subdirectories)
  foreach(_d ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${_d} has no CMakeLists.txt")
    endif()
    add_subdirectory(${_d})
  endforeach()
endmacro()

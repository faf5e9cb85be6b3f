# Runs one libFuzzer target over a fixed number of inputs (cmake -P, from
# pev_add_fuzzer's test): FUZZER, CORPUS and REGRESSIONS (committed folders,
# read only), SCRATCH (a folder of the build tree, emptied first), RUNS
# (libFuzzer's -runs), MAX_LEN (0: libFuzzer's own choice), SEED
# (libFuzzer's -seed; 0 draws a random one). A run bounded by its inputs, not
# by time, explores as much on a loaded machine as on a quiet one.
# The environment variable PEV_FUZZ_SEED, when set, replaces SEED, so a run
# can explore with random seeds (PEV_FUZZ_SEED=0) without reconfiguring;
# PEV_FUZZ_RUNS, when set, replaces RUNS (longer runs by hand).
# The committed inputs are copied to SCRATCH/corpus, where libFuzzer adds
# what it finds; crash files and temporary files go to SCRATCH as well. The target's own standard output and error are closed
# (libFuzzer and the sanitizers still report), so diagnostics that the code
# under test prints for bad input do not flood the log.
foreach(_var FUZZER CORPUS REGRESSIONS SCRATCH RUNS MAX_LEN SEED)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "PevRunFuzzer: ${_var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/corpus ${SCRATCH}/tmp)
set(_committed 0)
foreach(_dir ${CORPUS} ${REGRESSIONS})
  if(IS_DIRECTORY ${_dir})
    file(GLOB _inputs LIST_DIRECTORIES false ${_dir}/*)
    if(_inputs)
      file(COPY ${_inputs} DESTINATION ${SCRATCH}/corpus)
      list(LENGTH _inputs _count)
      math(EXPR _committed "${_committed} + ${_count}")
    endif()
  endif()
endforeach()

if(DEFINED ENV{PEV_FUZZ_SEED})
  set(SEED $ENV{PEV_FUZZ_SEED})
endif()
if(DEFINED ENV{PEV_FUZZ_RUNS})
  set(RUNS $ENV{PEV_FUZZ_RUNS})
endif()
if(NOT RUNS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "PevRunFuzzer: the number of runs must be a positive whole number, not '${RUNS}'")
endif()
if(NOT SEED MATCHES "^[0-9]+$")
  message(FATAL_ERROR "PevRunFuzzer: the seed must be a whole number, not '${SEED}'")
endif()
set(_args ${SCRATCH}/corpus -seed=${SEED} -runs=${RUNS} -rss_limit_mb=4096 -timeout=60 -close_fd_mask=3 -print_final_stats=1
          -artifact_prefix=${SCRATCH}/)
if(NOT MAX_LEN EQUAL 0)
  list(APPEND _args -max_len=${MAX_LEN})
endif()
# Without address randomisation (libFuzzer keys its tables of recent
# comparisons by code address), so that two runs from the same seed differ
# less.
find_program(_setarch setarch)
set(_fixed_addresses "")
if(_setarch)
  execute_process(COMMAND ${_setarch} -R true RESULT_VARIABLE _setarch_rc OUTPUT_QUIET ERROR_QUIET)
  if(_setarch_rc EQUAL 0)
    set(_fixed_addresses ${_setarch} -R)
  endif()
endif()
set(ENV{TMPDIR} ${SCRATCH}/tmp)
execute_process(COMMAND ${_fixed_addresses} ${FUZZER} ${_args} WORKING_DIRECTORY ${SCRATCH}/tmp RESULT_VARIABLE _rc
                ERROR_FILE ${SCRATCH}/fuzz.log)
file(READ ${SCRATCH}/fuzz.log _log)
message("${_log}")
if(NOT _rc EQUAL 0)
  file(GLOB _found ${SCRATCH}/crash-* ${SCRATCH}/leak-* ${SCRATCH}/timeout-* ${SCRATCH}/oom-*)
  message(FATAL_ERROR "${FUZZER} failed (${_rc}); inputs: ${_found}")
endif()
# The run tried its whole number of inputs, however long that took. It may
# count a few more: libFuzzer runs an input again where its allocations and
# frees did not balance (a leak check), and that counts as one more input
# whenever a thread of the code under test frees later; so only a count
# short of RUNS fails, and committed inputs as many as RUNS (then mutations
# would get no share of the run).
if(_committed GREATER_EQUAL RUNS)
  message(FATAL_ERROR "${FUZZER} has ${_committed} committed inputs, as many as its ${RUNS} runs or more; raise its "
                      "number in cmake/PevFuzzRuns.cmake")
endif()
if(NOT _log MATCHES "stat::number_of_executed_units: *([0-9]+)")
  message(FATAL_ERROR "${FUZZER} reported no number of inputs tried")
endif()
if(CMAKE_MATCH_1 LESS RUNS)
  message(FATAL_ERROR "${FUZZER} tried ${CMAKE_MATCH_1} inputs, not ${RUNS}")
endif()

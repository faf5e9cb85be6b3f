# Runs one libFuzzer target as CTest runs it (cmake/PevRunFuzzer.cmake, the
# same seed and number of inputs) twice: on its own, then pinned to one core
# that a busy loop shares with it, so that it has half the time. Both runs
# must try the whole number of inputs (the runner checks the count libFuzzer
# reports against RUNS) and find new inputs: a slower machine explores no
# less. FUZZER, CORPUS, REGRESSIONS, SCRATCH, RUNS, MAX_LEN and SEED as for
# PevRunFuzzer.cmake.
foreach(_var FUZZER CORPUS REGRESSIONS SCRATCH RUNS MAX_LEN SEED)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "PevFuzzRepeat: ${_var} is not set")
  endif()
endforeach()
# The runs of this check are its own, whatever a hand run asks of the others.
unset(ENV{PEV_FUZZ_RUNS})
unset(ENV{PEV_FUZZ_SEED})

set(_run_args -DFUZZER=${FUZZER} -DCORPUS=${CORPUS} -DREGRESSIONS=${REGRESSIONS} -DRUNS=${RUNS} -DMAX_LEN=${MAX_LEN}
              -DSEED=${SEED} -P ${CMAKE_CURRENT_LIST_DIR}/PevRunFuzzer.cmake)
# The loaded run: the first core this process may use, shared with a busy
# loop that ends with the run.
string(JOIN " " _loaded_run "${CMAKE_COMMAND}" -DSCRATCH=${SCRATCH}/loaded ${_run_args})
file(MAKE_DIRECTORY ${SCRATCH})
file(WRITE ${SCRATCH}/loaded_run.sh
     "core=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')\n"
     "taskset -c \"$core\" sh -c 'while :; do :; done' &\n"
     "spin=$!\n"
     "taskset -c \"$core\" ${_loaded_run}\n"
     "rc=$?\n"
     "kill $spin\n"
     "exit $rc\n")

file(GLOB _seeds LIST_DIRECTORIES false ${CORPUS}/*)
list(LENGTH _seeds _seed_count)
foreach(_run quiet loaded)
  if(_run STREQUAL "quiet")
    execute_process(COMMAND ${CMAKE_COMMAND} -DSCRATCH=${SCRATCH}/quiet ${_run_args} RESULT_VARIABLE _rc)
  else()
    execute_process(COMMAND sh ${SCRATCH}/loaded_run.sh RESULT_VARIABLE _rc)
  endif()
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "PevFuzzRepeat: the ${_run} run failed")
  endif()
  file(GLOB _inputs LIST_DIRECTORIES false ${SCRATCH}/${_run}/corpus/*)
  list(LENGTH _inputs _count)
  if(NOT _count GREATER _seed_count)
    message(FATAL_ERROR "PevFuzzRepeat: the ${_run} run found no new input (${_count} inputs, ${_seed_count} seeds)")
  endif()
  message(STATUS "PevFuzzRepeat: the ${_run} run tried ${RUNS} inputs and kept ${_count}")
endforeach()

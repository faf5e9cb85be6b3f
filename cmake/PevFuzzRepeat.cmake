# Runs one libFuzzer target twice as CTest runs it (cmake/PevRunFuzzer.cmake,
# the same seed and number of inputs) into two scratch folders and checks
# that both runs found the same new inputs (libFuzzer names each by the hash
# of its content), and at least one. FUZZER, CORPUS, REGRESSIONS, SCRATCH,
# RUNS, MAX_LEN and SEED as for PevRunFuzzer.cmake.
foreach(_var FUZZER CORPUS REGRESSIONS SCRATCH RUNS MAX_LEN SEED)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "PevFuzzRepeat: ${_var} is not set")
  endif()
endforeach()
# The runs of this check are its own, whatever a hand run asks of the others.
unset(ENV{PEV_FUZZ_RUNS})
unset(ENV{PEV_FUZZ_SEED})
if(SEED EQUAL 0)
  set(SEED 1)  # a random seed would make the two runs differ
endif()

set(_found "")
foreach(_run first second)
  execute_process(COMMAND ${CMAKE_COMMAND} -DFUZZER=${FUZZER} -DCORPUS=${CORPUS} -DREGRESSIONS=${REGRESSIONS}
                          -DSCRATCH=${SCRATCH}/${_run} -DRUNS=${RUNS} -DMAX_LEN=${MAX_LEN} -DSEED=${SEED}
                          -P ${CMAKE_CURRENT_LIST_DIR}/PevRunFuzzer.cmake
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "PevFuzzRepeat: the ${_run} run failed")
  endif()
  file(GLOB _inputs RELATIVE ${SCRATCH}/${_run}/corpus ${SCRATCH}/${_run}/corpus/*)
  list(SORT _inputs)
  list(APPEND _found "${_inputs}")
  set(_inputs_${_run} "${_inputs}")
endforeach()

file(GLOB _seeds LIST_DIRECTORIES false RELATIVE ${CORPUS} ${CORPUS}/*)
list(LENGTH _seeds _seed_count)
list(LENGTH _inputs_first _first_count)
if(NOT _inputs_first STREQUAL _inputs_second)
  message(FATAL_ERROR "PevFuzzRepeat: two runs of ${RUNS} inputs from seed ${SEED} found different inputs")
endif()
if(NOT _first_count GREATER _seed_count)
  message(FATAL_ERROR "PevFuzzRepeat: the runs found no new input (${_first_count} inputs, ${_seed_count} seeds)")
endif()
message(STATUS "PevFuzzRepeat: both runs found the same ${_first_count} inputs")

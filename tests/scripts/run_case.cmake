# Runs the exerciser once against a chosen libgpio and checks what it did.
#
#   -DEXE=<exerciser>      the program under test
#   -DLIBDIR=<dir>         optional: the folder whose libgpio the loader takes first
#   -DEXPECTED=<file>      the exact standard output, with LF line ends
#   -DSCRIPT=<file>        optional: answers for the test double
#   -DCALLS=<file>         optional: the exact calls the double must record
#   -DWORK=<dir>           where the run's files go
#   -DEMULATOR=<cmd;...>   optional: runs EXE (a cross-compiled one)
#   -DEOL=CRLF             optional: the platform ends report lines with CR LF
#   -DDEBUG_LOG=<file>     optional: run with GPIO_DEBUG=all to a file, whose
#                          lines must be these; the report must not change
#
# It passes when the exit status is 0, standard error is empty, and standard
# output (and the call log, where given) match byte for byte.
foreach(var EXE EXPECTED WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_case: ${var} is not set")
  endif()
endforeach()

file(MAKE_DIRECTORY ${WORK})
set(out ${WORK}/stdout)
set(err ${WORK}/stderr)
set(log ${WORK}/calls)
set(debug ${WORK}/debug.log)
file(REMOVE ${out} ${err} ${log} ${debug})

set(env GPIO_DOUBLE_LOG=${log})
if(DEFINED LIBDIR)
  list(APPEND env LD_LIBRARY_PATH=${LIBDIR})
endif()
if(DEFINED SCRIPT)
  list(APPEND env GPIO_DOUBLE_SCRIPT=${SCRIPT})
endif()
if(DEFINED DEBUG_LOG)
  list(APPEND env GPIO_DEBUG=all:${debug})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${env} ${EMULATOR} ${EXE}
  OUTPUT_FILE ${out}
  ERROR_FILE ${err}
  RESULT_VARIABLE rc)

include(${CMAKE_CURRENT_LIST_DIR}/run_checks.cmake)
set(failures "")
check_clean_exit("${rc}" ${err})
set(crlf OFF)
if(EOL STREQUAL "CRLF")
  set(crlf ON)
endif()
expected_output(${EXPECTED} ${crlf} ${WORK} want_out)
check_same("standard output" ${want_out} ${out})

if(DEFINED CALLS)
  check_same_log("the calls the library saw" ${CALLS} ${log})
endif()
if(DEFINED DEBUG_LOG)
  check_same_log("GPIO_DEBUG's lines" ${DEBUG_LOG} ${debug})
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()

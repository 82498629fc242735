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
file(REMOVE ${out} ${err} ${log})

set(env GPIO_DOUBLE_LOG=${log})
if(DEFINED LIBDIR)
  list(APPEND env LD_LIBRARY_PATH=${LIBDIR})
endif()
if(DEFINED SCRIPT)
  list(APPEND env GPIO_DOUBLE_SCRIPT=${SCRIPT})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${env} ${EMULATOR} ${EXE}
  OUTPUT_FILE ${out}
  ERROR_FILE ${err}
  RESULT_VARIABLE rc)

set(failures "")

if(NOT rc STREQUAL "0")
  string(APPEND failures "exit status: ${rc}, expected 0\n")
endif()

file(SIZE ${err} err_size)
if(NOT err_size EQUAL 0)
  file(READ ${err} err_text)
  string(APPEND failures "standard error is not empty:\n${err_text}\n")
endif()

# Compares two files byte for byte and says how they differ.
function(check_same what expected actual)
  file(READ ${expected} want HEX)
  file(READ ${actual} got HEX)
  if(NOT want STREQUAL got)
    file(READ ${expected} want_text)
    file(READ ${actual} got_text)
    set(failures "${failures}${what} differs.\n--- expected\n${want_text}--- actual\n${got_text}--- end\n" PARENT_SCOPE)
  endif()
endfunction()

set(want_out ${EXPECTED})
if(EOL STREQUAL "CRLF")
  file(READ ${EXPECTED} text)
  string(REPLACE "\n" "\r\n" text "${text}")
  set(want_out ${WORK}/expected-stdout)
  file(WRITE ${want_out} "${text}")
endif()
check_same("standard output" ${want_out} ${out})

if(DEFINED CALLS)
  if(NOT EXISTS ${log})
    file(WRITE ${log} "")
  endif()
  check_same("the calls the library saw" ${CALLS} ${log})
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()

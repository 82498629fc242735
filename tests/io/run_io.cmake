# Runs gpio-io once against a chosen libgpio and checks what it did.
#
#   -DEXE=<gpio-io>        the program under test
#   -DARGS=<a|b|...>       its arguments, apart by '|'
#   -DLIBDIR=<dir>         optional: the folder whose libgpio the loader takes first
#   -DFAULTS=<text>        optional: the double's faults (GPIO_IO_DOUBLE)
#   -DEXIT=<n>             the exit status it must end with
#   -DOUT=<file> -DERR=<file>   the exact standard output and error, LF line ends
#   -DCALLS=<file>         optional: the exact calls the double must log
#   -DWORK=<dir>           where the run's files go
#   -DEMULATOR=<cmd;...>   optional: runs EXE (a cross-compiled one)
#   -DEOL=CRLF             optional: the platform ends lines with CR LF
#
# watch's time stamps differ from run to run: each becomes "T" before the
# comparison.
foreach(var EXE EXIT OUT ERR WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_io: ${var} is not set")
  endif()
endforeach()

file(MAKE_DIRECTORY ${WORK})
set(out ${WORK}/stdout)
set(err ${WORK}/stderr)
set(log ${WORK}/calls)
file(REMOVE ${out} ${err} ${log})
string(REPLACE "|" ";" args "${ARGS}")

set(env GPIO_DOUBLE_LOG=${log} "GPIO_IO_DOUBLE=${FAULTS}")
if(DEFINED LIBDIR)
  list(APPEND env LD_LIBRARY_PATH=${LIBDIR})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${env} ${EMULATOR} ${EXE} ${args}
  OUTPUT_FILE ${out}
  ERROR_FILE ${err}
  RESULT_VARIABLE rc)

include(${CMAKE_CURRENT_LIST_DIR}/../scripts/run_checks.cmake)
set(failures "")
if(NOT rc STREQUAL EXIT)
  string(APPEND failures "exit status: ${rc}, expected ${EXIT}\n")
endif()
set(crlf OFF)
if(EOL STREQUAL "CRLF")
  set(crlf ON)
  # Every line of standard output ends in CR LF; the text is compared with
  # LF ends below, once the time stamps are replaced.
  file(READ ${out} hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  string(REPLACE "0d 0a " "" bare "${bytes}")
  if(bare MATCHES "(^| )0a ")
    string(APPEND failures "standard output has a line that does not end in CR LF\n")
  endif()
endif()
file(READ ${out} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REGEX REPLACE "(^|\n)[0-9]+\\.[0-9][0-9][0-9] " "\\1T " text "${text}")
string(REGEX REPLACE "\"time\": [0-9]+\\.[0-9][0-9][0-9]," "\"time\": T," text "${text}")
file(WRITE ${out}.stamped "${text}")
expected_output(${ERR} ${crlf} ${WORK}/err want_err)
check_same("standard output" ${OUT} ${out}.stamped)
check_same("standard error" ${want_err} ${err})
if(DEFINED CALLS)
  check_same_log("the calls the library saw" ${CALLS} ${log})
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()

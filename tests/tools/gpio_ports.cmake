# Runs gpio-ports once, in the folder of its fixtures, and checks its exit
# status and, byte for byte, what it printed.
#   -DEXE=<gpio-ports> -DDIR=<fixtures> -DARGS=<arguments|...> -DSTATUS=<n>
#   -DOUT=<file> -DERR=<file>  optional: the exact output and errors (none: empty)
#   -DMAP=<file>               optional: GPIO_PORTS
#   -DHELP=1                   optional: the output is the help (starts with "Usage:")
#   -DSTDOUT=<file>            optional: standard output goes there (a device such
#                              as /dev/full), and is not compared
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" ARGS "${ARGS}")
set(env)
if(DEFINED MAP)
  set(env GPIO_PORTS=${MAP})
endif()
set(output OUTPUT_VARIABLE out)
if(DEFINED STDOUT)
  set(output OUTPUT_FILE ${STDOUT})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=GPIO_PORTS ${env} ${EXE} ${ARGS}
  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc ${output} ERROR_VARIABLE err)
if(NOT rc EQUAL STATUS)
  message(FATAL_ERROR "exit status ${rc}, expected ${STATUS}\nout:\n${out}\nerr:\n${err}")
endif()
foreach(stream out err)
  string(TOUPPER ${stream} var)
  set(want "")
  if(DEFINED ${var})
    file(READ ${DIR}/${${var}} want)
  endif()
  if(stream STREQUAL "out" AND DEFINED STDOUT)
    continue()
  elseif(stream STREQUAL "out" AND HELP)
    if(NOT out MATCHES "^Usage: gpio-ports ")
      message(FATAL_ERROR "not the help:\n${out}")
    endif()
  elseif(NOT "${${stream}}" STREQUAL "${want}")
    message(FATAL_ERROR "standard ${stream} differs:\n--- expected\n${want}--- got\n${${stream}}")
  endif()
endforeach()

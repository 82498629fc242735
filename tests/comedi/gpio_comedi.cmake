# Runs gpio-comedi once, in the folder of its fixtures, and checks its exit
# status and, byte for byte, what it printed.
#   -DEXE=<program> -DDIR=<fixtures> -DARGS=<arguments|...> -DSTATUS=<n>
#   -DMAP_FILE=<path>          the build's default map, which stands for
#                              @GPIO_COMEDI_PORTS_FILE@ in the expected texts
#   -DBOARDS=<boards>          optional: the fake boards (tests/comedi/fake_boards.cpp)
#   -DOUT=<file> -DERR=<file>  optional: the exact output and errors (none: empty)
#   -DMAP=<file>               optional: GPIO_COMEDI_PORTS
#   -DSTDOUT=<file>            optional: standard output goes there (/dev/full),
#                              and is not compared
#   -DRUN_IN=<folder>          optional: runs there instead; OUT and ERR are
#                              still fixtures
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" ARGS "${ARGS}")
set(env --unset=GPIO_COMEDI_PORTS --unset=GPIO_DEBUG "GPIO_FAKE_BOARDS=${BOARDS}")
if(DEFINED MAP)
  list(APPEND env GPIO_COMEDI_PORTS=${MAP})
endif()
set(output OUTPUT_VARIABLE out)
if(DEFINED STDOUT)
  set(output OUTPUT_FILE ${STDOUT})
endif()
set(in ${DIR})
if(DEFINED RUN_IN)
  set(in ${RUN_IN})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${EXE} ${ARGS}
  WORKING_DIRECTORY ${in} RESULT_VARIABLE rc ${output} ERROR_VARIABLE err)
if(NOT rc EQUAL STATUS)
  message(FATAL_ERROR "exit status ${rc}, expected ${STATUS}\nout:\n${out}\nerr:\n${err}")
endif()
foreach(stream out err)
  string(TOUPPER ${stream} var)
  set(want "")
  if(DEFINED ${var})
    file(READ ${DIR}/${${var}} want)
    string(REPLACE "@GPIO_COMEDI_PORTS_FILE@" "${MAP_FILE}" want "${want}")
  endif()
  if(stream STREQUAL "out" AND DEFINED STDOUT)
    continue()
  elseif(NOT "${${stream}}" STREQUAL "${want}")
    message(FATAL_ERROR "standard ${stream} differs:\n--- expected\n${want}--- got\n${${stream}}")
  endif()
endforeach()

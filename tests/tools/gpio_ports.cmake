# Runs gpio-ports once, in the folder of its fixtures, and checks its exit
# status and, byte for byte, what it printed.
#   -DEXE=<gpio-ports> -DDIR=<fixtures> -DARGS=<arguments|...> -DSTATUS=<n>
#   -DPORTS_FILE=<path>        the build's default map, which stands for
#                              @GPIO_PORTS_FILE@ in the expected texts
#   -DOUT=<file> -DERR=<file>  optional: the exact output and errors (none: empty)
#   -DMAP=<file>               optional: GPIO_PORTS
#   -DSTDOUT=<file>            optional: standard output goes there (a device such
#                              as /dev/full), and is not compared
#   -DNO_DEFAULT_MAP=1         optional: the case needs the default map to be
#                              absent; where it is there, the case is skipped
#   -DRUN_IN=<folder>          optional: runs there instead (maps made in the
#                              build tree); OUT and ERR are still fixtures
#   -DNO_CHIPS=1               optional: the case needs a machine without GPIO
#                              chips; where it has one, the case is skipped
#   -DCHIPS=<chips>            optional: fake chips (EXE is then the build of
#                              gpio-ports on them, tests/tools/fake_chips.cpp)
cmake_minimum_required(VERSION 3.25)
if(NO_DEFAULT_MAP AND EXISTS "${PORTS_FILE}")
  message("skipped: this machine has a map at ${PORTS_FILE}")
  return()
endif()
if(NO_CHIPS)
  file(GLOB chips /dev/gpiochip*)
  if(chips)
    message("skipped: this machine has GPIO chips")
    return()
  endif()
endif()
string(REPLACE "|" ";" ARGS "${ARGS}")
set(env)
if(DEFINED MAP)
  set(env GPIO_PORTS=${MAP})
endif()
if(DEFINED CHIPS)
  list(APPEND env "GPIO_FAKE_CHIPS=${CHIPS}")
endif()
set(output OUTPUT_VARIABLE out)
if(DEFINED STDOUT)
  set(output OUTPUT_FILE ${STDOUT})
endif()
set(in ${DIR})
if(DEFINED RUN_IN)
  set(in ${RUN_IN})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=GPIO_PORTS ${env} ${EXE} ${ARGS}
  WORKING_DIRECTORY ${in} RESULT_VARIABLE rc ${output} ERROR_VARIABLE err)
if(NOT rc EQUAL STATUS)
  message(FATAL_ERROR "exit status ${rc}, expected ${STATUS}\nout:\n${out}\nerr:\n${err}")
endif()
foreach(stream out err)
  string(TOUPPER ${stream} var)
  set(want "")
  if(DEFINED ${var})
    file(READ ${DIR}/${${var}} want)
    string(REPLACE "@GPIO_PORTS_FILE@" "${PORTS_FILE}" want "${want}")
  endif()
  if(stream STREQUAL "out" AND DEFINED STDOUT)
    continue()
  elseif(NOT "${${stream}}" STREQUAL "${want}")
    message(FATAL_ERROR "standard ${stream} differs:\n--- expected\n${want}--- got\n${${stream}}")
  endif()
endforeach()

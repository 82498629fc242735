# Runs one tool once with an output that can be read, and checks its exit
# status and, byte for byte, its standard output and standard error.
#   -DCOMMAND=<tool's command line> -DARGS=<arguments|...> -DSTATUS=<n>
#   -DOUT=<file> -DERR=<file>  the exact texts
#   -DENV=<NAME=VALUE|...>     optional: put in its environment
#   -DRUN_IN=<folder>          where it runs
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" ARGS "${ARGS}")
string(REPLACE "|" ";" ENV "${ENV}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ENV} ${COMMAND} ${ARGS}
  WORKING_DIRECTORY ${RUN_IN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(failures "")
if(NOT rc STREQUAL STATUS)
  string(APPEND failures "exit status ${rc}, expected ${STATUS}\n")
endif()
foreach(stream out err)
  string(TOUPPER ${stream} var)
  file(READ ${${var}} want)
  if(NOT "${${stream}}" STREQUAL "${want}")
    string(APPEND failures "standard ${stream} differs:\n--- expected\n${want}--- got\n${${stream}}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()

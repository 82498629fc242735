# Checks what scripts/dll-convention says about a gpio.dll.
#
#   -DSCRIPT=<scripts/dll-convention>  -DOBJDUMP=<objdump>  -DDLL=<gpio.dll>
#   -DCONVENTION=cdecl|stdcall
#
# Each of the eight exports must be read as that convention; a stdcall one
# must remove the bytes its name would be decorated with (4 per argument).
cmake_minimum_required(VERSION 3.25)
# GPIO_STDCALL_NAMES and gpio_dll_names().
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/GpioDllAbi.cmake)

execute_process(COMMAND ${CMAKE_COMMAND} -E env OBJDUMP=${OBJDUMP} ${SCRIPT} ${DLL}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "${SCRIPT} ${DLL}: exit ${rc}\n${err}")
endif()

set(failures "")
set(seen "")
string(REGEX MATCHALL "[^\n]+" lines "${out}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^_?(GPIO_[A-Za-z]+)(@[0-9]+)?  ([a-z]+) +(.*)$")
    string(APPEND failures "unexpected line: ${line}\n")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(said ${CMAKE_MATCH_3})
  set(why "${CMAKE_MATCH_4}")
  list(APPEND seen ${name})
  foreach(stdcall IN LISTS GPIO_STDCALL_NAMES)
    if(stdcall MATCHES "^${name}@([0-9]+)$")
      set(want "removes ${CMAKE_MATCH_1} bytes of arguments")
    endif()
  endforeach()
  if(NOT said STREQUAL CONVENTION)
    string(APPEND failures "${line}\n  expected: ${CONVENTION}\n")
  elseif(CONVENTION STREQUAL "stdcall" AND NOT why MATCHES "${want}$")
    string(APPEND failures "${line}\n  expected: ${want}\n")
  endif()
endforeach()
list(SORT seen)
gpio_dll_names(plain all)
if(NOT seen STREQUAL "${all}")
  string(APPEND failures "exports read: [${seen}]\n")
endif()
if(failures)
  message(FATAL_ERROR "${DLL}:\n${out}${failures}")
endif()

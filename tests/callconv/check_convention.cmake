# Checks what dll-convention, built for the build machine, says about a
# gpio.dll.
#
#   -DPROGRAM=<dll-convention>  -DDLL=<gpio.dll>
#   -DCONVENTION=cdecl|stdcall  for an i386 DLL, or
#   -DCONVENTION=x86-64 [-DLACKS=<names>]  for an x86-64 one
#
# First of all it must name the DLL's machine and the exe that loads it.
# i386: then the naming of its exports, and each of the eight exports must
# be read as that convention; a
# stdcall one must remove the bytes its name would be decorated with (4 per
# argument). GPIO_DescribeInterface, where our libraries export it, must
# follow the same convention. x86-64: one convention, and each of the eight names exported,
# but for those in LACKS, which must be said to be missing, with exit status 1.
#
#   -DREFUSED=<why>  instead: a file that is no DLL, refused with exit
#                    status 2, nothing on standard output, and <why> in
#                    the message on standard error
#   -DDAMAGE=fifo|coff|sections|code -DWORK=<dir>  with REFUSED: the file
#                    given is, instead of DLL, a FIFO made in WORK, or a copy
#                    of DLL there cut short in its COFF header, in its section
#                    table, or halfway through
cmake_minimum_required(VERSION 3.25)
# GPIO_STDCALL_NAMES and gpio_dll_names().
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/GpioDllAbi.cmake)

# The little-endian number of <count> bytes at <offset> of DLL.
function(dll_number offset count out)
  file(READ ${DLL} bytes OFFSET ${offset} LIMIT ${count} HEX)
  string(REGEX MATCHALL ".." bytes "${bytes}")
  list(REVERSE bytes)
  list(JOIN bytes "" hex)
  math(EXPR number "0x${hex}")
  set(${out} ${number} PARENT_SCOPE)
endfunction()
if(DEFINED DAMAGE)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  set(damaged ${WORK}/gpio.dll)
  if(DAMAGE STREQUAL "fifo")
    execute_process(COMMAND mkfifo ${damaged} COMMAND_ERROR_IS_FATAL ANY)
  else()
    dll_number(60 4 pe)
    math(EXPR at "${pe} + 20")
    dll_number(${at} 2 optional)
    file(SIZE ${DLL} size)
    if(DAMAGE STREQUAL "coff")
      math(EXPR cut "${pe} + 8")
    elseif(DAMAGE STREQUAL "sections")
      math(EXPR cut "${pe} + 24 + ${optional} + 20")
    else()
      math(EXPR cut "${size} / 2")
    endif()
    execute_process(COMMAND head -c ${cut} ${DLL} OUTPUT_FILE ${damaged} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(DLL ${damaged})
endif()

# Bounded, so that a script that waits for ever fails here.
execute_process(COMMAND ${PROGRAM} ${DLL}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
if(DEFINED REFUSED)
  if(NOT rc EQUAL 2 OR NOT out STREQUAL "" OR NOT err MATCHES " ${REFUSED}\n$")
    message(FATAL_ERROR "${PROGRAM} ${DLL}: exit ${rc}, expected 2\n--- stdout\n${out}--- stderr\n${err}"
      "--- expected on stderr: ${REFUSED}")
  endif()
  return()
endif()
set(status 0)
if(LACKS)
  set(status 1)
endif()
if(NOT rc EQUAL status OR NOT err STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} ${DLL}: exit ${rc}, expected ${status}\n${err}")
endif()

set(failures "")
set(seen "")
string(REGEX MATCHALL "[^\n]+" lines "${out}")
if(CONVENTION STREQUAL "x86-64")
  set(first "machine: x86-64 (64-bit): needs the 64-bit gpio-exerciser.exe (win64)"
    "convention: x86-64 has one, so only the names matter")
else()
  set(first "machine: i386 (32-bit): needs the 32-bit gpio-exerciser.exe (win32)")
endif()
foreach(want IN LISTS first)
  list(POP_FRONT lines line)
  if(NOT line STREQUAL want)
    string(APPEND failures "said: ${line}\n  expected: ${want}\n")
  endif()
endforeach()
if(NOT CONVENTION STREQUAL "x86-64")
  list(POP_FRONT lines line)
  if(NOT line MATCHES "^names: (plain|decorated) \\(_?GPIO_Output(@12)?\\): ")
    string(APPEND failures "said: ${line}\n  expected: the names of one build\n")
  endif()
endif()
foreach(line IN LISTS lines)
  if(CONVENTION STREQUAL "x86-64")
    if(NOT line MATCHES "^(GPIO_[A-Za-z]+)  (exported|missing)$")
      string(APPEND failures "unexpected line: ${line}\n")
      continue()
    endif()
    list(APPEND seen ${CMAKE_MATCH_1})
    set(want exported)
    if(CMAKE_MATCH_1 IN_LIST LACKS)
      set(want missing)
    endif()
    if(NOT CMAKE_MATCH_2 STREQUAL want)
      string(APPEND failures "${line}\n  expected: ${want}\n")
    endif()
    continue()
  endif()
  if(NOT line MATCHES "^_?(GPIO_[A-Za-z]+)(@[0-9]+)?  ([a-z]+) +(.*)$")
    string(APPEND failures "unexpected line: ${line}\n")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(said ${CMAKE_MATCH_3})
  set(why "${CMAKE_MATCH_4}")
  list(APPEND seen ${name})
  foreach(stdcall IN LISTS GPIO_STDCALL_NAMES GPIO_DESCRIBE_STDCALL_NAME)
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
gpio_dll_names(plain ours DESCRIBE)
if(NOT seen STREQUAL "${all}" AND NOT seen STREQUAL "${ours}")
  string(APPEND failures "exports read: [${seen}]\n")
endif()
if(failures)
  message(FATAL_ERROR "${DLL}:\n${out}${failures}")
endif()

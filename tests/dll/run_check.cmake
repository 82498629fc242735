# Runs dll-convention once and compares what it says with what it must.
#
#   -DPROGRAM=<dll-convention or dll-convention.exe>
#   -DEMULATOR=<cmd;...>  optional: runs PROGRAM (a cross-compiled one)
#   -DWORK=<dir>          the run's folder: the file read is made here, and
#                         the program runs here, so that the name it prints
#                         is the same on every machine
#   -DARGS=<arg;...>      the command line; FILE in it is the file made
#   -DDLL=<file>          optional: FILE is a copy of this one ...
#   -DDAMAGE=<how>        optional: ... damaged: "half" (cut halfway), "coff"
#                         (cut inside its COFF header), "sections" (its header
#                         claiming 0xffff sections), "exports" (its exports at
#                         an address past any section), "fifo" (FILE is a FIFO)
#   -DEXPECTED=<file>     the exact standard output with LF line ends, or "-"
#                         for none
#   -DSTATUS=<n>          the exit status
#   -DERROR=<text>        the exact standard error, a line ("\n" in it a line
#                         break), or "-" for none
#   -DERROR_FILE=<file>   instead: the exact standard error, with LF line ends
#   -DFULL=ON             optional: standard output is /dev/full
#   -DEOL=CRLF            optional: the program ends its lines with CR LF
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../scripts/run_checks.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(file gpio.dll)
set(made ${WORK}/${file})

# The little-endian number of <count> bytes at <offset> of DLL.
function(dll_number offset count out)
  file(READ ${DLL} bytes OFFSET ${offset} LIMIT ${count} HEX)
  string(REGEX MATCHALL ".." bytes "${bytes}")
  list(REVERSE bytes)
  list(JOIN bytes "" hex)
  math(EXPR number "0x${hex}")
  set(${out} ${number} PARENT_SCOPE)
endfunction()

if(DAMAGE STREQUAL "fifo")
  execute_process(COMMAND mkfifo ${made} COMMAND_ERROR_IS_FATAL ANY)
elseif(DEFINED DLL)
  # CMake's strings hold no NUL: the bytes are cut and patched by coreutils.
  dll_number(60 4 pe)
  file(SIZE ${DLL} size)
  if(DAMAGE STREQUAL "half")
    math(EXPR cut "${size} / 2")
    execute_process(COMMAND head -c ${cut} ${DLL} OUTPUT_FILE ${made} COMMAND_ERROR_IS_FATAL ANY)
  elseif(DAMAGE STREQUAL "coff")
    math(EXPR cut "${pe} + 8")
    execute_process(COMMAND head -c ${cut} ${DLL} OUTPUT_FILE ${made} COMMAND_ERROR_IS_FATAL ANY)
  elseif(DAMAGE STREQUAL "sections")
    # NumberOfSections: the two bytes after "PE\0\0" and the machine.
    math(EXPR at "${pe} + 6")
    file(COPY_FILE ${DLL} ${made})
    execute_process(COMMAND sh -c [[printf '\377\377' | dd of="$0" bs=1 seek="$1" conv=notrunc status=none]]
      ${made} ${at} COMMAND_ERROR_IS_FATAL ANY)
  elseif(DAMAGE STREQUAL "exports")
    # The export directory's address, the first data directory: after 96
    # bytes of the optional header in PE32, 112 in PE32+.
    math(EXPR at "${pe} + 24")
    dll_number(${at} 2 format)
    if(format EQUAL 0x10b)
      math(EXPR at "${at} + 96")
    else()
      math(EXPR at "${at} + 112")
    endif()
    file(COPY_FILE ${DLL} ${made})
    execute_process(COMMAND sh -c [[printf '\000\377\377\177' | dd of="$0" bs=1 seek="$1" conv=notrunc status=none]]
      ${made} ${at} COMMAND_ERROR_IS_FATAL ANY)
  elseif(DEFINED DAMAGE)
    message(FATAL_ERROR "DAMAGE=${DAMAGE}: half, coff, sections, exports or fifo")
  else()
    file(COPY_FILE ${DLL} ${made})
  endif()
endif()

string(REPLACE "FILE" "${file}" args "${ARGS}")
set(out ${WORK}/stdout)
set(err ${WORK}/stderr)
if(FULL)
  set(out /dev/full)
endif()
# Bounded, so that a program that waits on a FIFO fails here.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args}
  WORKING_DIRECTORY ${WORK} OUTPUT_FILE ${out} ERROR_FILE ${err} RESULT_VARIABLE rc TIMEOUT 60)

set(failures "")
if(NOT rc STREQUAL "${STATUS}")
  string(APPEND failures "exit status: ${rc}, expected ${STATUS}\n")
endif()
set(crlf OFF)
if(EOL STREQUAL "CRLF")
  set(crlf ON)
endif()
if(NOT FULL)
  if(EXPECTED STREQUAL "-")
    file(WRITE ${WORK}/expected-none "")
    set(EXPECTED ${WORK}/expected-none)
  endif()
  expected_output(${EXPECTED} ${crlf} ${WORK} want_out)
  check_same("standard output" ${want_out} ${out})
endif()
set(want_err ${WORK}/expected-stderr)
if(DEFINED ERROR_FILE)
  set(want_err ${ERROR_FILE})
elseif(ERROR STREQUAL "-")
  file(WRITE ${want_err} "")
else()
  string(REPLACE "\\n" "\n" ERROR "${ERROR}")
  file(WRITE ${want_err} "${ERROR}\n")
endif()
expected_output(${want_err} ${crlf} ${WORK} want_err)
check_same("standard error" ${want_err} ${err})
if(failures)
  message(FATAL_ERROR "${PROGRAM} ${args}:\n${failures}")
endif()

# Checks a Windows binary's tables as objdump -p prints them.
#
#   -DOBJDUMP=<objdump>   -DFILE=<exe or dll>
#   -DMACHINE=i386|x86-64 optional: the machine it is built for (i386: PE32,
#                         x86-64: PE32+); i386 if not given
#   -DEXPORTS=<file>      optional: it exports exactly these names
#   -DFROM_GPIO=<file>    optional: it imports exactly these names from
#                         gpio.dll; without it, it imports nothing from there
#   -DCONSOLE=ON          optional: it is a console program
#
# Name lists have one name a line, sorted. Whatever else it imports must
# come from DLLs that every Windows has: the C and C++ runtimes go inside.
cmake_minimum_required(VERSION 3.25)
set(system_dlls advapi32.dll kernel32.dll msvcrt.dll ntdll.dll user32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${FILE}")
endif()
string(REGEX MATCHALL "[^\n]*\n" lines "${dump}")

set(failures "")
if(NOT DEFINED MACHINE)
  set(MACHINE i386)
endif()
if(MACHINE STREQUAL "i386")
  set(magic "010b[ \t]+\\(PE32\\)")
elseif(MACHINE STREQUAL "x86-64")
  set(magic "020b[ \t]+\\(PE32\\+\\)")
else()
  message(FATAL_ERROR "MACHINE=${MACHINE}: i386 or x86-64")
endif()
if(NOT dump MATCHES "file format pei-${MACHINE}\n" OR NOT dump MATCHES "\nMagic[ \t]+${magic}\n")
  string(APPEND failures "not a PE file for ${MACHINE}\n")
endif()
if(CONSOLE AND NOT dump MATCHES "\nSubsystem[ \t]+00000003[ \t]+\\(Windows CUI\\)\n")
  string(APPEND failures "not a console program\n")
endif()

# Walks the dump once: the export name table is "[Ordinal/Name Pointer]
# Table" and its "[   n] <name>" rows; each import table starts with
# "DLL Name: <dll>" followed by "<vma> <hint> <name>" rows. A blank line
# ends a table.
set(exports "")
set(dlls "")
set(section "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    set(section "")
  elseif(line STREQUAL "[Ordinal/Name Pointer] Table")
    set(section exports)
  elseif(line MATCHES "^DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    list(APPEND dlls ${dll})
    set(section "imports.${dll}")
    set(${section} "")
  elseif(section STREQUAL "exports" AND line MATCHES "^\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(section MATCHES "^imports\\." AND line MATCHES "^[0-9a-f]+[ \t]+[0-9]+[ \t]+(.+)$")
    list(APPEND ${section} "${CMAKE_MATCH_1}")
  endif()
endforeach()

function(expect_names what actual list_file)
  file(STRINGS ${list_file} wanted)
  list(SORT actual)
  if(NOT actual STREQUAL wanted)
    set(failures "${failures}${what}: [${actual}]\n  expected: [${wanted}]\n" PARENT_SCOPE)
  endif()
endfunction()

if(DEFINED EXPORTS)
  expect_names("exports" "${exports}" ${EXPORTS})
endif()
if(DEFINED FROM_GPIO)
  expect_names("imports from gpio.dll" "${imports.gpio.dll}" ${FROM_GPIO})
elseif("gpio.dll" IN_LIST dlls)
  string(APPEND failures "imports from gpio.dll: [${imports.gpio.dll}]\n  expected: none\n")
endif()

foreach(dll IN LISTS dlls)
  if(NOT dll STREQUAL "gpio.dll" AND NOT dll IN_LIST system_dlls)
    string(APPEND failures "imports from ${dll}, which is not part of Windows\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${FILE}:\n${failures}")
endif()

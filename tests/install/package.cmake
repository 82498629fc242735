# Makes the Windows zip with CPack, unpacks it, checks what it holds, and
# runs the exerciser where it was unpacked: beside the zip's own gpio.dll
# and nothing else.
#
#   -DCPACK=<cpack>  -DCONFIG=<CPackConfig.cmake>  -DWORK=<dir>
#   -DRUN_CASE=<run_case.cmake> and its -DEXPECTED, -DEOL, -DEMULATOR
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)

execute_process(COMMAND ${CPACK} -G ZIP --config ${CONFIG} -B ${WORK}
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE rc)
file(GLOB zip ${WORK}/*.zip)
list(LENGTH zip count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made no zip:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${WORK}/unpacked
  RESULT_VARIABLE rc)
file(GLOB top LIST_DIRECTORIES true ${WORK}/unpacked/*)
list(LENGTH top count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 1 OR NOT IS_DIRECTORY "${top}")
  message(FATAL_ERROR "${zip} does not unpack into one folder")
endif()

# bin/ and include/ are what a user takes: nothing may be missing there,
# and nothing else may have slipped in (a runtime DLL, the test framework).
set(failures "")
foreach(dir_and_files "bin;gpio-exerciser.exe;gpio.dll" "include;gpio.h;gpio_status.h")
  list(POP_FRONT dir_and_files dir)
  file(GLOB_RECURSE found RELATIVE ${top}/${dir} ${top}/${dir}/*)
  list(SORT found)
  if(NOT found STREQUAL dir_and_files)
    string(APPEND failures "${dir}/ holds [${found}], expected [${dir_and_files}]\n")
  endif()
endforeach()
if(NOT EXISTS ${top}/lib/libgpio.dll.a)
  string(APPEND failures "lib/libgpio.dll.a, the import library, is missing\n")
endif()
if(failures)
  message(FATAL_ERROR "${zip}:\n${failures}")
endif()

set(EXE ${top}/bin/gpio-exerciser.exe)
set(WORK ${WORK}/run)
include(${RUN_CASE})

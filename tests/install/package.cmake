# Makes the Windows zip with CPack, unpacks it, checks what it holds, and
# runs the exerciser and gpio-io where it was unpacked: beside the zip's own gpio.dll
# and nothing else, then through the zip's tracing proxy in front of it.
#
#   -DCPACK=<cpack>  -DCONFIG=<CPackConfig.cmake>  -DWORK=<dir>
#   -DMACHINE=i386|x86-64  the folder of the exe and its DLLs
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
foreach(dir_and_files "${MACHINE};dll-convention.exe;gpio-exerciser.exe;gpio-io.exe;gpio.dll;trace/gpio.dll" "include;gpio.h;gpio_describe.h;gpio_status.h")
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
# The text that says which exe to use names this one's machine, with
# Windows' line ends.
set(readme ${top}/README.txt)
if(NOT EXISTS ${readme})
  string(APPEND failures "README.txt is missing\n")
else()
  # file(READ) drops CRs: look for them in the bytes.
  file(READ ${readme} hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  string(REPLACE "0d 0a " "" bare "${bytes}")
  file(READ ${readme} text)
  if(bytes STREQUAL bare OR bare MATCHES "(^| )0a "
     OR NOT text MATCHES "^gpio [0-9.]+ for [0-9]+-bit \\(${MACHINE}\\) Windows\n"
     OR NOT text MATCHES "\n  - [^\n]*\\(${MACHINE}\\) gpio.dll needs ${MACHINE}\\\\gpio-exerciser.exe of this zip")
    string(APPEND failures "README.txt does not say, in CR LF lines, which exe a ${MACHINE} gpio.dll needs:\n${text}\n")
  endif()
endif()
if(failures)
  message(FATAL_ERROR "${zip}:\n${failures}")
endif()

# The zip's check, on the zip's own board, where a user unpacked them.
execute_process(COMMAND ${EMULATOR} dll-convention.exe gpio.dll WORKING_DIRECTORY ${top}/${MACHINE}
  OUTPUT_FILE ${WORK}/dll-convention.out ERROR_FILE ${WORK}/dll-convention.err RESULT_VARIABLE rc)
file(READ ${WORK}/dll-convention.out said)
if(NOT rc EQUAL 0 OR NOT said MATCHES "^machine: ${MACHINE} ")
  file(READ ${WORK}/dll-convention.err err)
  message(FATAL_ERROR "dll-convention.exe gpio.dll in the zip: exit ${rc}\n${said}${err}")
endif()

set(run_dir ${WORK})
set(EXE ${top}/${MACHINE}/gpio-exerciser.exe)
set(WORK ${run_dir}/run)
include(${RUN_CASE})

# gpio-io beside the same gpio.dll: the board's cable C to A, every bit ok.
execute_process(COMMAND ${EMULATOR} ${top}/${MACHINE}/gpio-io.exe loopback C A
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(REGEX MATCHALL ": ok\r?\n" oks "${out}")
list(LENGTH oks count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 8 OR NOT err STREQUAL "")
  message(FATAL_ERROR "${zip}: gpio-io.exe loopback C A (exit ${rc}) printed:\n${out}${err}")
endif()

# As README.txt tells a user to run the proxy: the real DLL renamed to
# gpio-real.dll, the proxy and the exe beside it. The report is the
# board's, and the log holds the run's calls to the end.
set(traced ${run_dir}/traced)
file(MAKE_DIRECTORY ${traced})
file(COPY ${top}/${MACHINE}/gpio-exerciser.exe ${top}/${MACHINE}/trace/gpio.dll DESTINATION ${traced})
file(COPY_FILE ${top}/${MACHINE}/gpio.dll ${traced}/gpio-real.dll)
string(REPLACE "/" "\\" trace_log "Z:${traced}/run.log")
set(ENV{GPIO_TRACE_FILE} "${trace_log}")
set(EXE ${traced}/gpio-exerciser.exe)
set(WORK ${traced}/run)
include(${RUN_CASE})
file(STRINGS ${traced}/run.log last REGEX "GPIO_CloseInterface")
if(NOT last MATCHES "GPIO_CloseInterface handle=0x1 -> 0$")
  message(FATAL_ERROR "${zip}: the proxy's log has no close of handle 1: ${last}")
endif()

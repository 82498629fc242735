# Runs the exerciser once with the tracing libgpio in front of another one,
# and checks what came through and what was recorded.
#
#   -DEXE=<exerciser>        the program under test
#   -DREAL=<library>         what GPIO_TRACE_LIBRARY names ("" leaves it unset)
#   -DDEFAULT_REAL=<file>    with REAL "": the library the log must name
#   -DLIBDIR=<dir>           Linux: the folder of the tracing libgpio
#   -DWORK=<dir>             where the run's files go
#   -DEXPECTED=<file>        the exact standard output, with LF line ends
#   -DSCRIPT=<file>          optional: answers for the test double
#   -DCALLS=<file>           optional: the exact calls the double must log
#   -DDOUBLE=ON              optional: the log's calls, without their times
#                            and answers, must be the double's own call log
#   -DLOG=<file>             optional: the exact log, every time shown as T
#   -DDEBUG=<level>          optional: GPIO_DEBUG=<level> into the trace's own
#                            log, where the lines stand among the records
#   -DDEBUG_LOG=<file>       optional: GPIO_DEBUG=1 into a file of its own,
#                            which must hold these lines (the real library's
#                            path as REAL)
#   -DLEVELS=<file>          optional: the port levels at each call, as
#                            sigrok-cli reads them from the waveform
#   -DSIGROK=<sigrok-cli>    with LEVELS
#   -DTRACE_FILE=<path>      optional: GPIO_TRACE_FILE, instead of one in WORK
#   -DNO_TRACE=ON            optional: nothing may be recorded
#   -DLOG_ON_STDOUT=ON       optional: TRACE_FILE leads to standard output,
#                            where the log's lines go among the report's:
#                            the report is what is left without them, the
#                            log those lines; no waveform may appear
#   -DMAKE=fifo|folder|link  optional: TRACE_FILE is made a FIFO, a folder, or
#                            a link to LINK_TO first
#   -DLINK_TO=<path>         with MAKE=link: a device; no waveform may appear
#   -DCOPY_OF=<file>         optional: REAL is a copy of this file in WORK
#   -DALTERED=ON             with COPY_OF: bytes added to the copy's end, as
#                            another build would differ
#   -DSEARCH=<dir>           optional, under Wine: a folder added to the
#                            program's search path (WINEPATH), where the
#                            tracing DLL is when it is not beside EXE
#   -DEMULATOR=<cmd;...>     optional: runs EXE (a cross-compiled one)
#   -DWINDOWS=ON             optional: CR LF report lines, Windows paths
foreach(var EXE WORK EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_traced: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(out ${WORK}/stdout)
set(err ${WORK}/stderr)
set(calls ${WORK}/calls)
if(NOT DEFINED TRACE_FILE)
  set(TRACE_FILE ${WORK}/trace.log)
endif()
set(log ${TRACE_FILE})
set(vcd ${TRACE_FILE}.vcd)
set(vcd_before FALSE)
if(EXISTS ${vcd} AND NOT IS_DIRECTORY ${vcd})
  set(vcd_before TRUE)
endif()
if(MAKE STREQUAL "fifo")
  execute_process(COMMAND mkfifo ${TRACE_FILE} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not make a FIFO")
  endif()
elseif(MAKE STREQUAL "folder")
  file(MAKE_DIRECTORY ${TRACE_FILE})
elseif(MAKE STREQUAL "link")
  file(CREATE_LINK ${LINK_TO} ${TRACE_FILE} SYMBOLIC)
endif()
if(DEFINED COPY_OF)
  get_filename_component(name ${COPY_OF} NAME)
  file(COPY_FILE ${COPY_OF} ${WORK}/copy-of-${name})
  if(ALTERED)
    # The loader reads what the headers point at, not the file's end.
    file(APPEND ${WORK}/copy-of-${name} "another build")
  endif()
  set(REAL ${WORK}/copy-of-${name})
endif()

# Wine sees the machine's root as drive Z:.
function(native path var)
  if(WINDOWS AND path MATCHES "^/")
    string(REPLACE "/" "\\" path "Z:${path}")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

native("${TRACE_FILE}" trace_file)
native("${calls}" calls_file)
set(env GPIO_TRACE_FILE=${trace_file} GPIO_DOUBLE_LOG=${calls_file})
set(real "")
if(NOT REAL STREQUAL "")
  native("${REAL}" real)
  list(APPEND env "GPIO_TRACE_LIBRARY=${real}")
elseif(DEFINED DEFAULT_REAL)
  native("${DEFAULT_REAL}" real)
endif()
if(DEFINED LIBDIR)
  list(APPEND env LD_LIBRARY_PATH=${LIBDIR})
endif()
if(DEFINED SEARCH)
  native("${SEARCH}" search)
  list(APPEND env "WINEPATH=${search}")
endif()
if(DEFINED DEBUG)
  list(APPEND env "GPIO_DEBUG=${DEBUG}:${trace_file}")
endif()
set(debug_file ${WORK}/debug.log)
if(DEFINED DEBUG_LOG)
  native("${debug_file}" native_debug_file)
  list(APPEND env "GPIO_DEBUG=1:${native_debug_file}")
endif()
if(DEFINED SCRIPT)
  native("${SCRIPT}" script)
  list(APPEND env GPIO_DOUBLE_SCRIPT=${script})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${env} ${EMULATOR} ${EXE}
  OUTPUT_FILE ${out}
  ERROR_FILE ${err}
  RESULT_VARIABLE rc
  TIMEOUT 60)

include(${CMAKE_CURRENT_LIST_DIR}/../scripts/run_checks.cmake)
set(failures "")
check_clean_exit("${rc}" ${err})
if(LOG_ON_STDOUT)
  if(EXISTS ${vcd} AND NOT vcd_before)
    file(REMOVE ${vcd})
    string(APPEND failures "a waveform was made: ${vcd}\n")
  endif()
  # The report's lines never hold "GPIO_" or "# real library".
  set(log_line "(# real library: [^\n]*|[ ]*[0-9]+ GPIO_[^\n]*)\n")
  file(READ ${out} text)
  string(REGEX MATCHALL "${log_line}" log_lines "${text}")
  string(REGEX REPLACE "${log_line}" "" report "${text}")
  string(REPLACE ";" "" log_lines "${log_lines}")
  set(out ${WORK}/report)
  set(log ${WORK}/log-from-stdout)
  file(WRITE ${out} "${report}")
  file(WRITE ${log} "${log_lines}")
endif()
expected_output(${EXPECTED} "${WINDOWS}" ${WORK} want_out)
check_same("standard output" ${want_out} ${out})

if(DEFINED CALLS)
  check_same_log("the calls the double saw" ${CALLS} ${calls})
endif()

if(NO_TRACE)
  if(EXISTS ${log} OR EXISTS ${vcd})
    string(APPEND failures "a trace was recorded where none can be\n")
  endif()
endif()

if(MAKE STREQUAL "link" AND EXISTS ${vcd})
  string(APPEND failures "a waveform beside a log on a device\n")
endif()

# The log without its times, and the real library's path as REAL, for
# comparing with a fixture.
if(DEFINED LOG)
  if(NOT EXISTS ${log})
    string(APPEND failures "no log was written\n")
  else()
    file(READ ${log} text)
    string(REGEX REPLACE "(^|\n) *[0-9]+ " "\\1T " text "${text}")
    if(NOT real STREQUAL "")
      string(REPLACE "# real library: ${real}" "# real library: REAL" text "${text}")
      # GPIO_DEBUG's lines name it too.
      string(REPLACE " ${real} " " REAL " text "${text}")
    endif()
    file(WRITE ${WORK}/log-without-times "${text}")
    check_same("the log (times as T)" ${LOG} ${WORK}/log-without-times)
  endif()
endif()

if(DEFINED DEBUG_LOG)
  set(text "")
  if(EXISTS ${debug_file})
    file(READ ${debug_file} text)
  endif()
  if(NOT real STREQUAL "")
    string(REPLACE " ${real} " " REAL " text "${text}")
  endif()
  file(WRITE ${WORK}/debug-as-real "${text}")
  check_same("GPIO_DEBUG's lines" ${DEBUG_LOG} ${WORK}/debug-as-real)
endif()

# The log against the double's own call log, which is in the log's format
# without the times and the answers: the same calls, with the same
# arguments. (The answers came through unchanged if the report is right.)
if(DOUBLE)
  if(NOT EXISTS ${log})
    string(APPEND failures "no log was written\n")
  else()
    file(READ ${log} text)
    string(REGEX REPLACE "^# [^\n]*\n" "" text "${text}")
    string(REGEX REPLACE "(^|\n) *[0-9]+ ([^\n]*) -> [^\n]*" "\\1\\2" text "${text}")
    file(WRITE ${WORK}/log-calls "${text}")
    check_same_log("the log's calls against the double's" ${WORK}/log-calls ${calls})
  endif()
endif()

if(DEFINED LEVELS)
  include(${CMAKE_CURRENT_LIST_DIR}/levels.cmake)
  levels_from_sigrok(${SIGROK} ${vcd} ${WORK}/levels)
  check_same("the levels sigrok-cli reads from the waveform" ${LEVELS} ${WORK}/levels)
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()

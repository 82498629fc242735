# Runs a GoogleTest program and passes only on all three: exit status 0, a
# closing PASSED line that counts at least one test, and no FAILED line. A
# crash after the summary, a filter that selects nothing, or a Wine that ran
# nothing would each pass on one of them alone.
#   -DEXE=<program> [-DEMULATOR=<command;...>] -DOUTPUT=<file>
#
# The output goes to a file rather than a pipe: under Wine the services that
# a prefix's first program starts inherit its standard streams, and a pipe
# would stay open, and the run wait, until they stop a minute later.
execute_process(COMMAND ${EMULATOR} ${EXE} RESULT_VARIABLE rc OUTPUT_FILE ${OUTPUT} ERROR_FILE ${OUTPUT})
file(READ ${OUTPUT} out)
set(failures "")
if(NOT rc STREQUAL "0")
  string(APPEND failures "exit status ${rc}, expected 0\n")
endif()
if(NOT out MATCHES "\\[  PASSED  \\] ([0-9]+) tests?\\." OR CMAKE_MATCH_1 EQUAL 0)
  string(APPEND failures "no PASSED line counting at least one test\n")
endif()
if(out MATCHES "\\[  FAILED  \\]")
  string(APPEND failures "a FAILED line\n")
endif()
if(failures)
  message(FATAL_ERROR "${failures}--- output\n${out}")
endif()
message("${out}")

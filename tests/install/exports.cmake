# Checks that a library's dynamic symbol table defines exactly the names in
# EXPECTED (one a line, sorted).
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIB}
  OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" rows "${table}")
set(names "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE " .*" "" name "${row}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
file(STRINGS ${EXPECTED} wanted)
if(NOT names STREQUAL wanted)
  message(FATAL_ERROR "${LIB} exports:\n${names}\nexpected:\n${wanted}")
endif()

# Fails when the library LIB needs the C++ runtime at load time: its
# dynamic section may name the C library (or a sanitizer's runtime), not
# libstdc++ or libgcc_s.
execute_process(COMMAND ${READELF} -d ${LIB} OUTPUT_VARIABLE section RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIB}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${section}")
if(needed MATCHES "libstdc\\+\\+|libgcc_s")
  message(FATAL_ERROR "${LIB} loads the C++ runtime:\n${needed}")
endif()
if(NOT needed)
  message(FATAL_ERROR "${LIB} needs no library at all; is this the right file?\n${section}")
endif()

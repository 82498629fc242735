# What the scripts that run the exerciser once check alike. Each function
# adds what it finds wrong to the caller's `failures`.

# The run exited with status 0 and wrote nothing to standard error.
function(check_clean_exit rc err)
  if(NOT rc STREQUAL "0")
    string(APPEND failures "exit status: ${rc}, expected 0\n")
  endif()
  file(SIZE ${err} err_size)
  if(NOT err_size EQUAL 0)
    file(READ ${err} err_text)
    string(APPEND failures "standard error is not empty:\n${err_text}\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Compares two files byte for byte and says how they differ.
function(check_same what expected actual)
  file(READ ${expected} want HEX)
  file(READ ${actual} got HEX)
  if(NOT want STREQUAL got)
    file(READ ${expected} want_text)
    file(READ ${actual} got_text)
    set(failures "${failures}${what} differs.\n--- expected\n${want_text}--- actual\n${got_text}--- end\n" PARENT_SCOPE)
  endif()
endfunction()

# check_same for a log that the run may not have written at all: a missing
# one counts as empty.
function(check_same_log what expected actual)
  if(NOT EXISTS ${actual})
    file(WRITE ${actual} "")
  endif()
  check_same("${what}" ${expected} ${actual})
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# The expected standard output as the platform writes it: `expected` itself
# for LF line ends, else a copy in `work` with CR LF.
function(expected_output expected crlf work var)
  set(path ${expected})
  if(crlf)
    file(READ ${expected} text)
    string(REPLACE "\n" "\r\n" text "${text}")
    set(path ${work}/expected-stdout)
    file(WRITE ${path} "${text}")
  endif()
  set(${var} ${path} PARENT_SCOPE)
endfunction()

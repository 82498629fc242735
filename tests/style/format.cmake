# Fails when a source file differs from what clang-format makes of it.
#   -DCLANG_FORMAT=<program> -DSOURCE=<repository>
# Every C and C++ source of the repository, wherever a new folder puts it.
# Build trees inside the repository (build/, with a whole kernel's headers
# in it) and hidden folders are not sources, and are not even walked.
file(GLOB tops LIST_DIRECTORIES true RELATIVE ${SOURCE} ${SOURCE}/*)
set(files "")
foreach(top IN LISTS tops)
  if(top STREQUAL "build" OR top MATCHES "^\\." OR NOT IS_DIRECTORY ${SOURCE}/${top})
    continue()
  endif()
  file(GLOB_RECURSE found LIST_DIRECTORIES false ${SOURCE}/${top}/*.h ${SOURCE}/${top}/*.c ${SOURCE}/${top}/*.cpp)
  list(APPEND files ${found})
endforeach()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files} RESULT_VARIABLE rc ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "not formatted (run clang-format -i on these):\n${out}")
endif()

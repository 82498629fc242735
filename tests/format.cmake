# Fails when a source file differs from what clang-format makes of it.
#   -DCLANG_FORMAT=<program> -DSOURCE=<repository>
file(GLOB_RECURSE files LIST_DIRECTORIES false
  ${SOURCE}/include/*.h ${SOURCE}/src/*.cpp ${SOURCE}/sim/*.cpp ${SOURCE}/chardev/*.cpp ${SOURCE}/chardev/*.h
  ${SOURCE}/tests/*.cpp ${SOURCE}/tests/*.h ${SOURCE}/tests/*.c ${SOURCE}/fuzz/*.cpp ${SOURCE}/fuzz/*.h
  ${SOURCE}/bench/*.cpp ${SOURCE}/bench/*.c)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files} RESULT_VARIABLE rc ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "not formatted (run clang-format -i on these):\n${out}")
endif()

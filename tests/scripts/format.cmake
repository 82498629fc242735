# Fails when a source file differs from what clang-format makes of it.
#   -DCLANG_FORMAT=<program> -DSOURCE=<repository>
# Every C and C++ source of the repository, wherever a new folder puts it;
# build trees inside the repository are not sources.
file(GLOB_RECURSE files LIST_DIRECTORIES false ${SOURCE}/*.h ${SOURCE}/*.c ${SOURCE}/*.cpp)
list(FILTER files EXCLUDE REGEX "^${SOURCE}/build/")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files} RESULT_VARIABLE rc ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "not formatted (run clang-format -i on these):\n${out}")
endif()

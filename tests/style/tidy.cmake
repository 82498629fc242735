# Fails when clang-tidy (the repository's .clang-tidy) finds anything in the
# project's own sources of a build tree.
#   -DRUN_CLANG_TIDY=<run-clang-tidy> -DCLANG_TIDY=<clang-tidy> -DBUILD=<build tree>
#   -DSOURCE=<repository>
# The build tree's compile_commands.json says which files there are and how
# each is compiled; files outside the repository (GoogleTest's, built with a
# cross compiler) are not ours.
execute_process(
  COMMAND ${RUN_CLANG_TIDY} -quiet -p ${BUILD} -clang-tidy-binary ${CLANG_TIDY}
    -j 4 -header-filter=^${SOURCE}/ ^${SOURCE}/
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR out MATCHES "warning:|error:")
  message(FATAL_ERROR "clang-tidy found something (exit ${rc}):\n${out}\n${err}")
endif()

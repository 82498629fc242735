# Fails unless debian/changelog's newest entry is the project's version,
# the one CMake's project() gives and the tools print.
#   -DSOURCE=<repository> -DVERSION=<CMake's PROJECT_VERSION>
file(STRINGS ${SOURCE}/debian/changelog top LIMIT_COUNT 1)
# package (version) distribution; urgency=...: the version without an
# epoch, and without a Debian revision (none in a native package).
if(NOT top MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([0-9]+:)?([^)]+)\\) ")
  message(FATAL_ERROR "debian/changelog: its first line is no entry's: ${top}")
endif()
set(debian ${CMAKE_MATCH_2})
string(REGEX REPLACE "-[^-]*$" "" upstream "${debian}")
if(NOT upstream STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog's newest entry is ${debian}, CMake's project() version ${VERSION}: \
one version for both (and for the tools' --version)")
endif()

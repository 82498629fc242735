# Fails when docs/architecture.md names a file, folder or target that the
# tree does not have, so that the map stays true as code moves.
#   -DSOURCE=<repository>
# A name with a slash in backticks is a path of the repository (a folder
# ends in '/'); a name in the first column of the table of targets is a
# target that some CMakeLists.txt or cmake/*.cmake defines.
file(READ ${SOURCE}/docs/architecture.md text)
set(missing "")

string(REGEX MATCHALL "`[A-Za-z0-9_./-]+/[A-Za-z0-9_./-]*`" paths "${text}")
foreach(quoted IN LISTS paths)
  string(REGEX REPLACE "^`(.*)`$" "\\1" path "${quoted}")
  # Only the repository's own paths: the system's (/dev/gpiochipN) are not.
  if(NOT path MATCHES "^/" AND NOT EXISTS ${SOURCE}/${path})
    list(APPEND missing "no such path: ${path}")
  endif()
endforeach()

# Build trees inside the repository and hidden folders are not walked.
file(GLOB tops LIST_DIRECTORIES true RELATIVE ${SOURCE} ${SOURCE}/*)
set(lists ${SOURCE}/CMakeLists.txt)
foreach(top IN LISTS tops)
  if(top STREQUAL "build" OR top MATCHES "^\\." OR NOT IS_DIRECTORY ${SOURCE}/${top})
    continue()
  endif()
  file(GLOB_RECURSE found ${SOURCE}/${top}/CMakeLists.txt ${SOURCE}/${top}/*.cmake)
  list(APPEND lists ${found})
endforeach()
set(build "")
foreach(list IN LISTS lists)
  file(READ ${list} content)
  string(APPEND build "${content}\n")
endforeach()

# The section of the targets, up to the next one.
string(FIND "${text}" "\n## The targets\n" start)
string(SUBSTRING "${text}" ${start} -1 targets)
string(SUBSTRING "${targets}" 1 -1 after)
string(FIND "${after}" "\n## " end)
if(end GREATER -1)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${targets}" 0 ${end} targets)
endif()
string(REGEX MATCHALL "\n\\| [^|]*\\|" rows "${targets}")
foreach(row IN LISTS rows)
  string(REGEX MATCHALL "`[A-Za-z0-9_:.-]+`" names "${row}")
  foreach(quoted IN LISTS names)
    string(REGEX REPLACE "^`(.*)`$" "\\1" name "${quoted}")
    string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${name}")
    if(NOT build MATCHES "(add_library|add_executable|gpio_add_library|gpio_sim_library|gpio_core_objects|gpio_core_for_tests)\\(${pattern}[ \n)]")
      list(APPEND missing "no target defined as ${name}")
    endif()
  endforeach()
endforeach()

if(missing)
  list(JOIN missing "\n" shown)
  message(FATAL_ERROR "docs/architecture.md:\n${shown}")
endif()

# Runs the tests of a Windows build under Wine, the way CTest runs native
# ones: <build>/wine/env is the cross-compiling emulator, so a test whose
# command is an exe target runs it under Wine. Include it from the directory
# whose tests need it, before the executables that they run are added.
#
# Wine's prefix lives in <build>/wine. The fixture "wine" makes it before the
# first test and waits for Wine to stop after the last; every test of the
# including directory requires that fixture.
#
# A 64-bit exe needs 64-bit Wine and a 64-bit prefix: Debian's wine64, whose
# loader is not on the PATH, beside the 32-bit one that plain wine runs.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_program(GPIO_WINE wine64 PATHS /usr/lib/wine REQUIRED)
  set(wine_arch win64)
else()
  find_program(GPIO_WINE wine REQUIRED)
  set(wine_arch win32)
endif()
get_filename_component(_wine_bin ${GPIO_WINE} DIRECTORY)
find_program(GPIO_WINESERVER wineserver HINTS ${_wine_bin} REQUIRED)

set(wine_dir ${PROJECT_BINARY_DIR}/wine)
set(GPIO_WINE_ENV ${wine_dir}/env)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-env.in ${GPIO_WINE_ENV} @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${GPIO_WINE_ENV} ${GPIO_WINE})

# A fresh prefix is set up by its first program and says so on standard
# error: do that once here, and let it finish, before any test looks. Then
# one server stays up for the whole run: left to stop after 3 s without a
# program, it would stop in a lull, and the programs that start together
# next would race to start it again, one of them losing and not running at
# all. It stops at the end, or a minute after a run that was cut short;
# it keeps no descriptor of the test, which would wait for it otherwise.
add_test(NAME wine.prefix
  COMMAND ${GPIO_WINE_ENV} sh -c [["$0" wineboot -i && "$1" -w && "$1" -p60 </dev/null >/dev/null 2>&1]] ${GPIO_WINE} ${GPIO_WINESERVER})
add_test(NAME wine.stop COMMAND ${GPIO_WINE_ENV} sh -c [["$0" -k; "$0" -w]] ${GPIO_WINESERVER})
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)

function(_gpio_tests_need_wine)
  get_property(tests DIRECTORY PROPERTY TESTS)
  list(REMOVE_ITEM tests wine.prefix wine.stop)
  set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED wine)
endfunction()
# At the end of the including directory, so that it covers every test added
# there, whoever adds it.
cmake_language(DEFER CALL _gpio_tests_need_wine)

# What the mingw-w64 toolchain files share: Debian's cross compilers for
# the triplet in _mingw, set by the toolchain file that includes this one.
#
# The posix threading variant is taken because GCC 12's win32 variant has no
# std::thread, which the tests use. Its libwinpthread is linked in
# statically along with the C and C++ runtimes (see the top CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

# Headers, libraries and packages come from the Windows side only; programs
# such as Wine and objdump from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

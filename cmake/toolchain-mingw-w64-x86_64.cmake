# Cross-compiles for 64-bit (x86-64) Windows with Debian's mingw-w64 compilers.
#
#   cmake -S . -B build/win64 --toolchain cmake/toolchain-mingw-w64-x86_64.cmake
#
# The posix threading variant is taken because GCC 12's win32 variant has no
# std::thread, which the tests use. Its libwinpthread is linked in
# statically along with the C and C++ runtimes (see the top CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_mingw x86_64-w64-mingw32)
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

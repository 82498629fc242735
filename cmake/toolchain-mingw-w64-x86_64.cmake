# Cross-compiles for 64-bit (x86-64) Windows with Debian's mingw-w64 x86-64
# compilers.
#
#   cmake -S . -B build/win64 --toolchain cmake/toolchain-mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(_mingw x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

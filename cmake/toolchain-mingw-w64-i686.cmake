# Cross-compiles for 32-bit Windows with Debian's mingw-w64 i686 compilers.
#
#   cmake -S . -B build/win32 --toolchain cmake/toolchain-mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(_mingw i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

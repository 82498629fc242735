# The distributable: `cpack` in a build tree packs what `cmake --install`
# puts in place (see GpioInstall.cmake), as a zip for Windows and a tarball
# elsewhere, named gpio-<version>-<system>.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
# The symbol tables are most of each binary's size and no use to a user.
set(CPACK_STRIP_FILES ON)
include(CPack)

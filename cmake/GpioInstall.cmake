# Installs the exerciser and gpio-io, libgpio with its headers, a CMake package
# (find_package(gpio) gives gpio::gpio) and gpio.pc.
#
# By default the library is the one GPIO_LIBRARY chooses, as lib/libgpio.so.1.
# With GPIO_INSTALL_SIDE_BY_SIDE every library built goes to a folder of its
# own, lib/libgpio/<name>/libgpio.so.1, and lib/libgpio.so.1 is left to the
# system to point at one of them (Debian: update-alternatives); the package
# and gpio.pc then link against lib/libgpio.so, the link to that.
include(CMakePackageConfigHelpers)

set(gpio_bindir ${CMAKE_INSTALL_BINDIR})
# On Windows an exe loads only a gpio.dll of its own machine: the exe and
# the DLLs go into a folder named after it (i386, x86-64), the tracing proxy
# into its trace folder, and README.txt says which exe a DLL needs.
if(WIN32)
  set(gpio_bindir ${GPIO_PE_MACHINE})
  # The proxy's import library would have the board's name; a user links
  # against the board's.
  install(TARGETS gpio_trace RUNTIME DESTINATION ${gpio_bindir}/trace
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/trace EXCLUDE_FROM_ALL)
  if(GPIO_PE_MACHINE STREQUAL "x86-64")
    set(gpio_bits 64)
    set(gpio_other_bits 32)
    set(gpio_other_machine i386)
    set(gpio_other_system win32)
  else()
    set(gpio_bits 32)
    set(gpio_other_bits 64)
    set(gpio_other_machine x86-64)
    set(gpio_other_system win64)
  endif()
  configure_file(cmake/windows-readme.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
endif()

# On ELF systems the exerciser installed is its own build (src/CMakeLists.txt).
set(gpio_exerciser gpio-exerciser)
if(TARGET gpio-exerciser-installed)
  set(gpio_exerciser gpio-exerciser-installed)
endif()
install(TARGETS ${gpio_exerciser} RUNTIME DESTINATION ${gpio_bindir})
install(TARGETS dll-convention RUNTIME DESTINATION ${gpio_bindir})
set(gpio_io gpio-io)
if(TARGET gpio-io-installed)
  set(gpio_io gpio-io-installed)
endif()
install(TARGETS ${gpio_io} RUNTIME DESTINATION ${gpio_bindir})
install(FILES include/gpio.h include/gpio_status.h include/gpio_describe.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set(cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/gpio)

if(GPIO_INSTALL_SIDE_BY_SIDE)
  foreach(name sim chardev ftdi comedi trace)
    if(TARGET gpio_${name})
      # The runtime file and its soname link only: the link a linker looks
      # for belongs to the system's choice.
      install(TARGETS gpio_${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/libgpio/${name} NAMELINK_SKIP)
    endif()
  endforeach()
  configure_file(cmake/gpioSystemTargets.cmake.in ${PROJECT_BINARY_DIR}/gpioTargets.cmake @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/gpioTargets.cmake DESTINATION ${cmakedir})
else()
  set(GPIO_INSTALLED gpio_${GPIO_LIBRARY})
  set_target_properties(${GPIO_INSTALLED} PROPERTIES EXPORT_NAME gpio)
  install(TARGETS ${GPIO_INSTALLED} EXPORT gpioTargets
    RUNTIME DESTINATION ${gpio_bindir}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT gpioTargets NAMESPACE gpio:: DESTINATION ${cmakedir})
endif()

configure_package_config_file(cmake/gpioConfig.cmake.in
  ${PROJECT_BINARY_DIR}/gpioConfig.cmake INSTALL_DESTINATION ${cmakedir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/gpioConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/gpioConfig.cmake ${PROJECT_BINARY_DIR}/gpioConfigVersion.cmake
  DESTINATION ${cmakedir})

file(RELATIVE_PATH GPIO_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" GPIO_PC_TO_PREFIX "${GPIO_PC_TO_PREFIX}")
configure_file(cmake/gpio.pc.in ${PROJECT_BINARY_DIR}/gpio.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/gpio.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

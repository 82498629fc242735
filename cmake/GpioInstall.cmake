# Installs the exerciser, the chosen libgpio with its headers, a CMake
# package (find_package(gpio) gives gpio::gpio) and gpio.pc.
include(CMakePackageConfigHelpers)

set(GPIO_INSTALLED gpio_${GPIO_LIBRARY})
set_target_properties(${GPIO_INSTALLED} PROPERTIES EXPORT_NAME gpio)

# On Windows an exe loads only a gpio.dll of its own machine: the exe and
# the DLLs go into a folder named after it (i386, x86-64), the tracing proxy
# into its trace folder, and README.txt says which exe a DLL needs.
set(gpio_bindir ${CMAKE_INSTALL_BINDIR})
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

install(TARGETS gpio-exerciser RUNTIME DESTINATION ${gpio_bindir})
install(TARGETS ${GPIO_INSTALLED} EXPORT gpioTargets
  RUNTIME DESTINATION ${gpio_bindir}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/gpio.h include/gpio_status.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/gpio)
install(EXPORT gpioTargets NAMESPACE gpio:: DESTINATION ${cmakedir})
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

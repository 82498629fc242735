# Installs the exerciser, the chosen libgpio with its headers, a CMake
# package (find_package(gpio) gives gpio::gpio) and gpio.pc.
include(CMakePackageConfigHelpers)

set(GPIO_INSTALLED gpio_${GPIO_LIBRARY})
set_target_properties(${GPIO_INSTALLED} PROPERTIES EXPORT_NAME gpio)

install(TARGETS gpio-exerciser RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${GPIO_INSTALLED} EXPORT gpioTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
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

# Nothing in a library throws or asks for a type at run time; without
# unwinding tables and RTTI a library needs no part of the C++ runtime, so
# loading it costs no more than the C library. Every library links this, and
# so does every static part built into one.
add_library(gpio_no_cxx_runtime INTERFACE)
if(NOT MSVC)
  target_compile_options(gpio_no_cxx_runtime INTERFACE -fno-exceptions -fno-rtti)
endif()

# gpio_add_library(<target> <sources>...)
#
# Builds one implementation of the GPIO interface library: a shared library
# named gpio (libgpio.so.1, gpio.dll) that exports the eight entry points and
# nothing else.
#
#   gpio_add_library(<target> [NO_CORE] <sources>...)
#
# The sources are a device for the core (core/gpio_core.h), which brings the
# entry points; NO_CORE where the sources define the entry points themselves
# (the test double). The core linked is the one named by the library's
# GPIO_CORE property (gpio_dll_abi sets another).
function(gpio_add_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_CORE" "" "")
  add_library(${target} SHARED ${arg_UNPARSED_ARGUMENTS})
  if(NOT arg_NO_CORE)
    set_target_properties(${target} PROPERTIES GPIO_CORE gpio_core)
    target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:$<TARGET_PROPERTY:GPIO_CORE>>)
  endif()
  target_link_libraries(${target} PUBLIC $<BUILD_INTERFACE:gpio_headers>)
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_definitions(${target} PRIVATE GPIO_BUILD_LIBRARY)
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:gpio_no_cxx_runtime>)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME gpio
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  if(WIN32)
    # gpio.dll, as the exerciser imports it.
    set_target_properties(${target} PROPERTIES PREFIX "")
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(map ${PROJECT_SOURCE_DIR}/cmake/libgpio.map)
    target_link_options(${target} PRIVATE LINKER:--version-script=${map} LINKER:--no-undefined)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()

# gpio_copy_beside(<target> <file>...)
#
# Copies files into the folder of <target> on every build. Windows looks for
# a program's DLLs in the program's own folder first, so this is how a build
# puts a gpio.dll beside an exe (or an exe beside a gpio.dll). A target named
# in a file's $<TARGET_FILE:...> is built first, as <target> is.
function(gpio_copy_beside target)
  add_custom_target(${target}_beside ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ARGN} $<TARGET_FILE_DIR:${target}>
    COMMAND_EXPAND_LISTS VERBATIM)
  add_dependencies(${target}_beside ${target})
endfunction()

# How a 32-bit Windows gpio.dll is called: its calling convention and the
# names it exports the eight functions under.
#
#   names         GPIO_Output is exported as   made by
#   plain         GPIO_Output                  cdecl, or stdcall with --kill-at or a .def file
#   decorated     GPIO_Output@12               stdcall, as mingw-w64 names it
#   decorated-ms  _GPIO_Output@12              stdcall, as Microsoft's tools name it
#
# A stdcall name ends in the bytes of arguments that the function removes;
# the names and the bytes come from entries/gpio_entries.h, sorted. Our
# libraries' ninth, GPIO_DescribeInterface, is named the same way
# (GPIO_DESCRIBE_STDCALL_NAME); a vendor's gpio.dll has only the eight.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../entries/gpio_entries.h _gpio_entries
  REGEX "^ *{\"GPIO_[A-Za-z]+\", [0-9]+},$")
set(GPIO_STDCALL_NAMES "")
foreach(_entry IN LISTS _gpio_entries)
  string(REGEX REPLACE "^ *{\"([A-Za-z_]+)\", ([0-9]+)},$" "\\1@\\2" _entry "${_entry}")
  list(APPEND GPIO_STDCALL_NAMES ${_entry})
endforeach()
list(SORT GPIO_STDCALL_NAMES)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../entries/gpio_entries.h _gpio_describe
  REGEX "kDescribeEntry = {\"GPIO_[A-Za-z]+\", [0-9]+}")
if(NOT _gpio_describe MATCHES "{\"(GPIO_DescribeInterface)\", ([0-9]+)}")
  message(FATAL_ERROR "entries/gpio_entries.h: GPIO_DescribeInterface's line not found")
endif()
set(GPIO_DESCRIBE_STDCALL_NAME ${CMAKE_MATCH_1}@${CMAKE_MATCH_2})
set(GPIO_DLL_NAME_STYLES plain decorated decorated-ms)

function(_gpio_check_names names)
  if(NOT names IN_LIST GPIO_DLL_NAME_STYLES)
    message(FATAL_ERROR "gpio.dll names '${names}': choose one of ${GPIO_DLL_NAME_STYLES}")
  endif()
endfunction()

# gpio_dll_names(<names> <out-var> [DESCRIBE])
#
# The eight names, sorted, as a gpio.dll of those names exports them; with
# DESCRIBE, GPIO_DescribeInterface's among them, as ours export it.
function(gpio_dll_names names out)
  _gpio_check_names(${names})
  set(list "")
  set(all ${GPIO_STDCALL_NAMES})
  if(ARGV2 STREQUAL "DESCRIBE")
    list(APPEND all ${GPIO_DESCRIBE_STDCALL_NAME})
  endif()
  foreach(name IN LISTS all)
    if(names STREQUAL "plain")
      string(REGEX REPLACE "@[0-9]+$" "" name ${name})
    elseif(names STREQUAL "decorated-ms")
      set(name _${name})
    endif()
    list(APPEND list ${name})
  endforeach()
  list(SORT list)
  set(${out} ${list} PARENT_SCOPE)
endfunction()

# gpio_dll_abi(<library> <cdecl|stdcall> <names>)
#
# Builds a library of gpio_add_library() with that convention and those
# export names. A program that calls a stdcall library directly, rather
# than through the exerciser's thunk, defines GPIO_STDCALL too.
function(gpio_dll_abi target convention names)
  _gpio_check_names(${names})
  # Every library of ours has the ninth entry point; the double, a vendor's
  # stand-in, says it has only the eight.
  get_target_property(eight_only ${target} GPIO_EIGHT_ONLY)
  if(convention STREQUAL "cdecl")
    if(NOT names STREQUAL "plain")
      message(FATAL_ERROR "${target}: only stdcall names are decorated")
    endif()
    return()
  elseif(NOT convention STREQUAL "stdcall")
    message(FATAL_ERROR "${target}: convention '${convention}': choose cdecl or stdcall")
  endif()
  target_compile_definitions(${target} PRIVATE GPIO_STDCALL)
  set_target_properties(${target} PROPERTIES GPIO_CORE gpio_core_stdcall)
  if(names STREQUAL "plain")
    target_link_options(${target} PRIVATE LINKER:--kill-at)
  elseif(names STREQUAL "decorated-ms")
    # The linker exports what GPIO_API marks under mingw's names: leave the
    # functions unmarked and let a .def file name them.
    set(def "LIBRARY gpio.dll\nEXPORTS\n")
    set(exported ${GPIO_STDCALL_NAMES})
    if(NOT eight_only)
      list(APPEND exported ${GPIO_DESCRIBE_STDCALL_NAME})
    endif()
    foreach(name IN LISTS exported)
      string(APPEND def "  _${name} = ${name}\n")
    endforeach()
    set(def_file ${CMAKE_CURRENT_BINARY_DIR}/${target}-exports.def)
    file(CONFIGURE OUTPUT ${def_file} CONTENT "${def}")
    target_sources(${target} PRIVATE ${def_file})
    target_compile_definitions(${target} PRIVATE GPIO_API=)
    set_target_properties(${target} PROPERTIES GPIO_CORE gpio_core_stdcall_unmarked)
  endif()
endfunction()

# gpio_exerciser_imports(<exe> <names>)
#
# On 32-bit x86 Windows, the exerciser calls gpio.dll through a thunk that
# is right for either convention (convention/either_convention.h). For names other
# than plain it links an import library made with dlltool from a .def
# file, so that it imports those names and no library of this build need
# match it. Call it before the exe is linked to any gpio library.
function(gpio_exerciser_imports target names)
  _gpio_check_names(${names})
  target_link_libraries(${target} PRIVATE gpio_either_convention)
  if(names STREQUAL "plain")
    return()
  endif()
  # "GPIO_Output == GPIO_Output@12": the exe's GPIO_Output, imported from
  # gpio.dll by the name after "==".
  gpio_dll_names(${names} imported)
  set(def "LIBRARY gpio.dll\nEXPORTS\n")
  foreach(name IN LISTS imported)
    string(REGEX REPLACE "^_?([A-Za-z]+_[A-Za-z]+).*$" "\\1" plain ${name})
    string(APPEND def "  ${plain} == ${name}\n")
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-imports)
  file(CONFIGURE OUTPUT ${dir}/gpio.def CONTENT "${def}")
  set(implib ${dir}/libgpio.dll.a)
  add_custom_command(OUTPUT ${implib}
    COMMAND ${CMAKE_DLLTOOL} --machine i386 --input-def ${dir}/gpio.def --output-lib ${implib}
    DEPENDS ${dir}/gpio.def VERBATIM)
  add_custom_target(${target}_imports DEPENDS ${implib})
  add_dependencies(${target} ${target}_imports)
  target_link_libraries(${target} PRIVATE ${implib} gpio_headers)
endfunction()

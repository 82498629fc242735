# The Windows side of the tests, included from tests/CMakeLists.txt.
#
# Windows takes gpio.dll from the exe's own folder before anywhere else, so
# every run has the exe beside the library it is to use: a copy of the
# exerciser goes into the double's folder, and the build has already put the
# board beside the exerciser and beside sim_test. Text-mode output ends each
# line with CR LF; apart from that the report is the same bytes as on Linux.
gpio_copy_beside(gpio_double $<TARGET_FILE:gpio-exerciser>)
add_dependencies(gpio_double_beside gpio-exerciser)
gpio_copy_beside(sim_test $<TARGET_RUNTIME_DLLS:sim_test>)

set(on_windows -DEOL=CRLF -DEMULATOR=${emulator})
set(with_double -DEXE=$<TARGET_FILE_DIR:gpio_double>/$<TARGET_FILE_NAME:gpio-exerciser> ${on_windows})
list(APPEND with_board ${on_windows})

# Each gpio.dll exports the eight entry points under their plain names and
# nothing else; the exe takes exactly those from gpio.dll, at load time.
# Neither needs any DLL but gpio.dll and Windows' own.
# The tracing proxy is one more such gpio.dll. All of them are built for
# the build's machine: PE32 on i386, PE32+ on x86-64.
set(pe_tables -DOBJDUMP=${CMAKE_OBJDUMP} -DMACHINE=${GPIO_PE_MACHINE} -P ${scripts}/pe_tables.cmake)
set(eight ${fixtures}/exports.txt)
foreach(lib gpio_sim gpio_double gpio_trace)
  add_test(NAME exports.${lib}
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${lib}> -DEXPORTS=${eight} ${pe_tables})
endforeach()
add_test(NAME imports.gpio-exerciser
  COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:gpio-exerciser> -DFROM_GPIO=${eight} -DCONSOLE=ON ${pe_tables})

# The zip that users get, unpacked and run.
add_test(NAME package
  COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DCONFIG=${PROJECT_BINARY_DIR}/CPackConfig.cmake
    -DWORK=${CMAKE_CURRENT_BINARY_DIR}/package -DMACHINE=${GPIO_PE_MACHINE} -DRUN_CASE=${run_case}
    -DEXPECTED=${default_report} ${on_windows}
    -P ${scripts}/package.cmake)

# scripts/dll-convention names an x86-64 DLL's machine and exe, and which of
# the eight names it exports: all of them from ours, and not the two that
# the tracing tests' partial library leaves out. (On i386 it reads the
# conventions too: tests/callconv.)
if(GPIO_PE_MACHINE STREQUAL "x86-64")
  set(convention_check -DSCRIPT=${PROJECT_SOURCE_DIR}/scripts/dll-convention -DOBJDUMP=${CMAKE_OBJDUMP}
    -DCONVENTION=x86-64 -P ${CMAKE_CURRENT_SOURCE_DIR}/callconv/check_convention.cmake)
  foreach(lib gpio_sim gpio_double gpio_trace)
    add_test(NAME convention.${lib} COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:${lib}> ${convention_check})
  endforeach()
  add_test(NAME convention.gpio_trace_partial
    COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:gpio_trace_partial> "-DLACKS=GPIO_BitTest;GPIO_Output"
      ${convention_check})
endif()

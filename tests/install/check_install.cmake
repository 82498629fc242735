# Installs the build into a fresh prefix, then checks it as a user would:
# the installed exerciser runs on the installed library, and another project
# finds the library through find_package(gpio) and through pkg-config.
#
#   -DBUILD=<build tree> -DPREFIX=<empty folder> -DSOURCE=<consumer project>
#   -DEXPECTED=<the exerciser's report> -DLIBDIR=<lib folder name>
#   -DFLAGS=<C and linker flags>: the consumer is built as the library was
#   (a sanitized library needs a sanitized program)
#   -DADAPTERS=ON|OFF: gpio-adapters is built (with the FTDI library)
#
# The lab's tools (docs/lab.md) are installed too, and gpio-usbip runs the
# usbip on the path with the installed library preloaded.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${PREFIX})
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX})

foreach(file bin/gpio-exerciser bin/gpio-io include/gpio.h include/gpio_describe.h include/gpio_status.h
    ${LIBDIR}/libgpio.so ${LIBDIR}/libgpio.so.1 ${LIBDIR}/pkgconfig/gpio.pc
    ${LIBDIR}/cmake/gpio/gpioConfig.cmake bin/gpio-ports bin/gpio-usbip
    ${LIBDIR}/gpio-usbip/libgpio-usbip-timeout.so)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The installed program must find the installed library by itself.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${PREFIX}/bin/gpio-exerciser
  OUTPUT_VARIABLE report RESULT_VARIABLE rc)
file(READ ${EXPECTED} wanted)
if(NOT rc EQUAL 0 OR NOT report STREQUAL wanted)
  message(FATAL_ERROR "installed exerciser (exit ${rc}) printed:\n${report}")
endif()
# And so must gpio-io, installed beside it.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${PREFIX}/bin/gpio-io loopback C A
  OUTPUT_VARIABLE report RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT report MATCHES "^interface 0 loopback C to A:\n")
  message(FATAL_ERROR "installed gpio-io (exit ${rc}) printed:\n${report}")
endif()

set(consumer ${PREFIX}-consumer)
file(REMOVE_RECURSE ${consumer})
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${consumer} -DCMAKE_PREFIX_PATH=${PREFIX}
  -DCMAKE_BUILD_RPATH=${PREFIX}/${LIBDIR} "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${consumer})
foreach(program consumer consumer_pc)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR} ${consumer}/${program}
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "5a\n")
    message(FATAL_ERROR "${program} (exit ${rc}) printed: ${out}")
  endif()
endforeach()

if(ADAPTERS)
  execute_process(COMMAND ${PREFIX}/bin/gpio-adapters --help OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^Usage: gpio-adapters \\[OPTION\\]\\.\\.\\.\n")
    message(FATAL_ERROR "installed gpio-adapters --help (exit ${rc}) printed:\n${out}")
  endif()
endif()

# gpio-usbip before a usbip and a usbipd that print their name, what is
# preloaded into them and their arguments. The installed script must find
# the installed library, which must load without a word from the loader.
set(tools ${PREFIX}-usbip)
file(REMOVE_RECURSE ${tools})
foreach(tool usbip usbipd)
  file(CONFIGURE OUTPUT ${tools}/${tool} CONTENT "#!/bin/sh\nprintf '%s\\n' ${tool} \"$LD_PRELOAD\" \"$@\"\n")
  file(CHMOD ${tools}/${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
file(REAL_PATH ${PREFIX}/${LIBDIR}/gpio-usbip/libgpio-usbip-timeout.so library)
# usbip_run(<script> <expected stdout> <expected status> <stderr regex> <arguments>...)
function(usbip_run script wanted_out wanted_rc wanted_err)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_PRELOAD "PATH=${tools}:$ENV{PATH}" ${script} ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL wanted_rc OR NOT out STREQUAL wanted_out OR NOT err MATCHES "${wanted_err}")
    message(FATAL_ERROR "${script} ${ARGN}: exit ${rc}, printed:\n${out}\nand on standard error:\n${err}")
  endif()
endfunction()
# Started as installed, and through links, as from /usr/local/bin: one to
# the script, one relative to that one from another folder, and one found on
# the path. The library is found from the folder of the script itself.
file(MAKE_DIRECTORY ${tools}/a ${tools}/b)
file(CREATE_LINK ${PREFIX}/bin/gpio-usbip ${tools}/a/gpio-usbip SYMBOLIC)
file(CREATE_LINK ../a/gpio-usbip ${tools}/b/gpio-usbip SYMBOLIC)
file(CREATE_LINK ${PREFIX}/bin/gpio-usbip ${tools}/gpio-usbip SYMBOLIC)
foreach(script ${PREFIX}/bin/gpio-usbip ${tools}/a/gpio-usbip ${tools}/b/gpio-usbip gpio-usbip)
  usbip_run(${script} "usbip\n${library}\nattach\n-r\nhost x\n-b\n1-1\n" 0 "^$" attach -r "host x" -b 1-1)
endforeach()
usbip_run(${PREFIX}/bin/gpio-usbip "usbipd\n${library}\n-D\n" 0 "^$" usbipd -D)
# Away from the library it refuses, and runs nothing unbounded.
file(COPY ${PREFIX}/bin/gpio-usbip DESTINATION ${tools}/bin)
usbip_run(${tools}/bin/gpio-usbip "" 1 "^gpio-usbip: [^\n]*/libgpio-usbip-timeout.so not found" attach -r x -b 1-1)

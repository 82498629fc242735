# Installs the build into a fresh prefix, then checks it as a user would:
# the installed exerciser runs on the installed library, and another project
# finds the library through find_package(gpio) and through pkg-config.
#
#   -DBUILD=<build tree> -DPREFIX=<empty folder> -DSOURCE=<consumer project>
#   -DEXPECTED=<the exerciser's report> -DLIBDIR=<lib folder name>
#   -DFLAGS=<C and linker flags>: the consumer is built as the library was
#   (a sanitized library needs a sanitized program)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${PREFIX})
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX})

foreach(file bin/gpio-exerciser include/gpio.h include/gpio_status.h
    ${LIBDIR}/libgpio.so ${LIBDIR}/libgpio.so.1 ${LIBDIR}/pkgconfig/gpio.pc
    ${LIBDIR}/cmake/gpio/gpioConfig.cmake)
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

# The README's picture is what trace/wavedrom/draw makes of the exerciser's
# run on the board, traced: traces a run, draws it as the docs say, and
# compares the drawing with docs/trace-run.svg byte for byte. npm's cache
# goes into the build tree with the modules.
#
#   -DEXE=<exerciser> -DLIBDIR=<folder of the tracing libgpio>
#   -DSOURCE=<source tree> -DWORK=<dir> -DMODULES=<where WaveDrom goes>
foreach(var EXE LIBDIR SOURCE WORK MODULES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "picture: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env GPIO_TRACE_FILE=${WORK}/run.log LD_LIBRARY_PATH=${LIBDIR} ${EXE}
  OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the traced run failed: ${result}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env npm_config_cache=${MODULES}/cache ${SOURCE}/trace/wavedrom/draw --modules ${MODULES}
    --title "gpio-exerciser on the simulated board, traced" ${WORK}/run.log ${WORK}/trace-run.svg
  RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "draw failed (${result}): ${error}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/trace-run.svg ${SOURCE}/docs/trace-run.svg
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "docs/trace-run.svg is not what draw makes of the board's run now: "
    "redraw it as docs/trace.md says (the new one is ${WORK}/trace-run.svg)")
endif()

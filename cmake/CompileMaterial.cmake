# Compiles one Filament material definition: cmake -DMATC=... -DINPUT=x.mat -DOUTPUT=x.filamat -P
#
# Every package carries the OpenGL, Vulkan and Metal shaders of the desktop, so it serves
# whichever backend the engine runs.
#
# matc only warns about keys it does not know and then compiles without them, which would ship
# a material that silently lacks a setting; such a warning fails the build here.

cmake_minimum_required(VERSION 3.25)
foreach(var MATC INPUT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CompileMaterial.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(
  COMMAND "${MATC}" -a opengl -a vulkan -a metal -p desktop -o "${OUTPUT}" "${INPUT}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

if(NOT result EQUAL 0 OR output MATCHES "Ignoring config entry")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "matc failed on ${INPUT} (exit ${result}):\n${output}")
endif()

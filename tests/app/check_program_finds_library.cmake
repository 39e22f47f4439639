# cmake -DREADELF=readelf -DPROGRAM=vokra_debugger -P check_program_finds_library.cmake
#
# The program must load libvokra_renderer from its own directory wherever the two are copied:
# the library is a NEEDED entry and the run path is $ORIGIN.

cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${READELF}" -d "${PROGRAM}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${PROGRAM}")
endif()
if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libvokra_renderer\\.so\\]")
  message(FATAL_ERROR "${PROGRAM} does not need libvokra_renderer.so:\n${dynamic}")
endif()
if(NOT dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[\\$ORIGIN\\]")
  message(FATAL_ERROR "${PROGRAM} has no run path $ORIGIN:\n${dynamic}")
endif()

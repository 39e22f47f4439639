# cmake -DMATC=matc -DCOMPILE_SCRIPT=.../CompileMaterial.cmake -DWORK_DIR=dir -P check_material_compile.cmake
#
# The material build step must fail, and leave no package behind, when matc skips a key it does
# not know, and must still compile a clean definition.

cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${MATC}" OR NOT EXISTS "${COMPILE_SCRIPT}" OR NOT WORK_DIR)
  message(FATAL_ERROR "check_material_compile.cmake needs MATC, COMPILE_SCRIPT and WORK_DIR")
endif()

set(body [=[
fragment {
    void material(inout MaterialInputs material) {
        prepareMaterial(material);
        material.baseColor = vec4(1.0);
    }
}
]=])
set(cases
  "clean|material { name : Clean, shadingModel : unlit }|0"
  "unknown_key|material { name : UnknownKey, shadingModel : unlit, featureLevel : 1 }|1")

file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 header)
  list(GET fields 2 mustFail)
  set(input "${WORK_DIR}/${name}.mat")
  set(output "${WORK_DIR}/${name}.filamat")
  file(WRITE "${input}" "${header}\n${body}")
  file(REMOVE "${output}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DMATC=${MATC} -DINPUT=${input} -DOUTPUT=${output} -P "${COMPILE_SCRIPT}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(mustFail)
    if(rc EQUAL 0 OR EXISTS "${output}" OR NOT log MATCHES "Ignoring config entry")
      list(APPEND failures "${name}: accepted (exit ${rc}):\n${log}")
    endif()
  elseif(NOT rc EQUAL 0 OR NOT EXISTS "${output}")
    list(APPEND failures "${name}: refused (exit ${rc}):\n${log}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()

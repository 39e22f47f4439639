# vokra_add_materials(TARGET file.mat...)
#
# Compiles each material definition with matc and embeds the package in TARGET as an exported
# byte array: unlit_vertex_color.mat becomes VOKRA_RENDERER_MATERIALS_UNLITVERTEXCOLOR_PACKAGE,
# declared in the generated header vokra_renderer_materials_unlitvertexcolor.h.

find_program(VOKRA_MATC matc REQUIRED)
find_program(VOKRA_RESGEN filament-resgen REQUIRED)
set(VOKRA_COMPILE_MATERIAL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CompileMaterial.cmake)

function(vokra_add_materials target)
  set(outDir ${CMAKE_CURRENT_BINARY_DIR}/materials)
  foreach(source IN LISTS ARGN)
    get_filename_component(stem ${source} NAME_WE)
    string(REPLACE "_" "" id ${stem})
    set(package vokra_renderer_materials_${id})
    set(filamat ${outDir}/${id}.filamat)
    add_custom_command(
      OUTPUT ${filamat}
      COMMAND ${CMAKE_COMMAND} -DMATC=${VOKRA_MATC} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/${source}
              -DOUTPUT=${filamat} -P ${VOKRA_COMPILE_MATERIAL_SCRIPT}
      DEPENDS ${source} ${VOKRA_COMPILE_MATERIAL_SCRIPT}
      COMMENT "Compiling material ${source}"
      VERBATIM)
    add_custom_command(
      OUTPUT ${outDir}/${package}.c ${outDir}/${package}.h
      COMMAND ${VOKRA_RESGEN} --quiet -c -p ${package} -x ${outDir} ${filamat}
      DEPENDS ${filamat}
      COMMENT "Embedding material ${id}"
      VERBATIM)
    target_sources(${target} PRIVATE ${outDir}/${package}.c ${outDir}/${package}.h)
  endforeach()
  target_include_directories(${target} PRIVATE ${outDir})
endfunction()

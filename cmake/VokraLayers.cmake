# The library map: every library of the product, layer by layer from the bottom, each arrow
# pointing up to the layer that may use the one before it.
#
#   core utilities -> reflection -> geometry | network | HDF5 -> model | contact -> assets ->
#   renderer -> debug client -> viewport -> application shell -> application
#
# A library's sources include only its own headers and the public headers of libraries in lower
# layers, never another library's src/; libraries of one layer do not include each other; and a
# library includes only the headers of what it links, directly or through what those link
# publicly (a library whose code comes from libvokra_renderer is declared by its "_headers"
# target). The test product_layering reads every #include of the product against this table and
# against the targets' declared links.
#
# Each row: layer | target | folder of its CMakeLists and sources | folder of its public headers.
# A file belongs to the library whose folder holds it most closely.
set(VOKRA_LIBRARY_MAP
  "core utilities|vokra_core|vokra_core|vokra_core/include/vokra_core/utils"
  "reflection|vazoreva|vazoreva|vazoreva/include"
  "geometry, network, HDF5|vokra_geometry|vokra_core/src/geometry|vokra_core/include/vokra_core/geometry"
  "geometry, network, HDF5|vokra_net|vokra_core/src/net|vokra_core/include/vokra_core/net"
  "geometry, network, HDF5|vokra_hdf5|vokra_core/src/hdf5|vokra_core/include/vokra_core/hdf5"
  "model, contact|vokra_model|vokra_core/src/model|vokra_core/include/vokra_core/model"
  "model, contact|vokra_contact|vokra_core/src/contact|vokra_core/include/vokra_core/contact"
  "assets|vokra_assets|vokra_renderer/assets|vokra_renderer/assets/include"
  "renderer|vokra_renderer|vokra_renderer|vokra_renderer/include"
  "debug client|vokra_dbg|vokra_debugger/lib|vokra_debugger/lib/include"
  "viewport|vokra_debugger_viewport|vokra_debugger/app/viewport|vokra_debugger/app/viewport"
  "application shell|imguios|imguios|imguios/include"
  "application|vokra_debugger_app|vokra_debugger/app|vokra_debugger/app"
)

# Adds every library's folder, bottom layer first. A macro: the folders' PARENT_SCOPE variables
# (the shell's font list) reach the top level.
macro(vokra_add_libraries)
  foreach(_vokra_row IN LISTS VOKRA_LIBRARY_MAP)
    string(REPLACE "|" ";" _vokra_row "${_vokra_row}")
    list(GET _vokra_row 2 _vokra_folder)
    add_subdirectory(${_vokra_folder})
  endforeach()
endmacro()

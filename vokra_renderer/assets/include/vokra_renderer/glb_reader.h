#pragma once

#include <vector>

#include "vokra_renderer/mesh_section.h"

namespace vokra_renderer {

// Reads a glTF 2.0 file, binary (GLB) or JSON with its buffers, into one section per triangle-list
// primitive, once per node that uses its mesh and placed by that node's world matrix (untransformed
// when no node has a mesh). Draco (KHR_draco_mesh_compression) and meshopt
// (EXT_meshopt_compression) data are decoded. Buffers come only from the GLB's binary chunk, data
// URIs and regular files inside the file's own folder. Positions, normals, indices and the
// metallic-roughness factors are read; nothing else.
//
// A null path, an empty file or a file without triangles gives an empty vector silently; a file
// that cannot be read, parsed or decoded gives one warning ("ReadGlbFromFile: " or "ReadGlb: ")
// and an empty vector. A primitive whose accessors, buffer views or indices point outside its data
// is dropped with one "ReadGlb: " warning and the others are kept.
std::vector<MeshSection> ReadGlbFromFile(const char* path);

}  // namespace vokra_renderer

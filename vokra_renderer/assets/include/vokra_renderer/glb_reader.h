#pragma once

#include <vector>

#include "vokra_renderer/mesh_section.h"

namespace vokra_renderer {

// Reads a glTF 2.0 file, binary (GLB) or JSON with its buffers, into one section per triangle-list
// primitive, once per node that uses its mesh and placed by that node's world matrix (untransformed
// when no node has a mesh); a node with EXT_mesh_gpu_instancing places one copy per instance, each
// by the instance's transform and then the node's. Draco (KHR_draco_mesh_compression) and meshopt
// (EXT_meshopt_compression) data are decoded, and quantised attributes (KHR_mesh_quantization)
// read. Buffers come only from the GLB's binary chunk, data URIs and regular files inside the
// file's own folder. Positions, normals, indices and the metallic-roughness factors are read;
// nothing else.
//
// A null path, an empty file or a file without triangles gives an empty vector silently; a file
// that cannot be read, parsed or decoded, that requires an extension other than those four, whose
// image buffer views lie outside their buffers, or that places a vertex position that is not
// finite gives one warning ("ReadGlbFromFile: " or "ReadGlb: ") and an empty vector. A primitive
// whose accessors, buffer views or indices point outside its data is dropped with one "ReadGlb: "
// warning and the others are kept; a file that uses other extensions without requiring them is
// read after one warning naming them.
std::vector<MeshSection> ReadGlbFromFile(const char* path);

}  // namespace vokra_renderer

#pragma once

#include <vector>

#include "vokra_renderer/mesh_section.h"

namespace vokra_renderer {

// Reads a binary or ASCII STL file into one section without normals: corners with exactly equal
// coordinates become one vertex. A file is binary when its size is 84 + 50 n bytes for the n
// triangles its header counts, ASCII otherwise. A null path or any failure gives an empty vector,
// after at most one warning "ReadStlFromFile: ..."; a file of several solids is refused.
std::vector<MeshSection> ReadStlFromFile(const char* path);

}  // namespace vokra_renderer

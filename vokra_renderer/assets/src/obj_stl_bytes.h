#pragma once

// The in-memory stages of ReadObjFromFile and ReadStlFromFile, for their fuzz targets: the same
// parsing, sections and messages, from bytes already read. The path names the file in messages;
// for OBJ its folder is where material libraries are looked for.

#include <cstddef>
#include <vector>

#include "vokra_renderer/mesh_section.h"

namespace vokra_renderer {

std::vector<MeshSection> ReadObjBytes(char* bytes, size_t size, const char* path);
std::vector<MeshSection> ReadStlBytes(const char* bytes, size_t size, const char* path);

}  // namespace vokra_renderer

#pragma once

// The in-memory stage of ReadGlbFromFile, for the library's own glTF checks and for tests.

#include <cstddef>
#include <vector>

#include "vokra_renderer/mesh_section.h"

namespace vokra_renderer::gltf {

// The sections of glTF bytes (GLB or JSON text) read as ReadGlbFromFile reads a file; external
// buffers resolve against the folder of path, which need not exist.
std::vector<MeshSection> ReadGlb(const unsigned char* bytes, size_t size, const char* path);

}  // namespace vokra_renderer::gltf

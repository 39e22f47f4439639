#pragma once

// The in-memory stages of ReadGlbFromFile, for the library's other glTF loading and for tests.

#include <cstddef>
#include <map>
#include <picojson.h>
#include <vector>

#include "gltf_data.h"
#include "vokra_renderer/mesh_section.h"

namespace vokra_renderer::gltf {

// The bytes of the images that files or data URIs gave, by image index.
using ImageBytes = std::map<int, std::vector<unsigned char>>;

// What ReadGlb does before it makes sections: the container and JSON checked, the document
// parsed with its buffers (only those the folder rule allows), the node hierarchy checked, and
// meshopt and Draco data decoded. The images' bytes go to images and the JSON tree that the
// document was read from to json, when they are not null. False after one "ReadGlb: " warning.
bool LoadDocument(const unsigned char* bytes, size_t size, const char* path, Document& document,
                  std::vector<int>& parents, ImageBytes* images, picojson::value* json = nullptr);

// The sections of glTF bytes (GLB or JSON text) read as ReadGlbFromFile reads a file; external
// buffers resolve against the folder of path, which need not exist.
std::vector<MeshSection> ReadGlb(const unsigned char* bytes, size_t size, const char* path);

}  // namespace vokra_renderer::gltf

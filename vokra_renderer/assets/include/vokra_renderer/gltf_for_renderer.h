#pragma once

// glTF bytes on their way to the renderer's own glTF loader (Filament's gltfio), which trusts
// the file: it crashes on a document without scenes or an accessor past its data, and opens any
// path a URI names. They are checked by the GLB reader's rules first and made self-contained.

#include <cstddef>
#include <string>
#include <vector>

namespace vokra_renderer::gltf {

// Checks the bytes of the glTF file at path as ReadGlbFromFile reads them (GLB container, JSON,
// buffers and images only from data URIs or files inside the file's folder, meshopt and Draco
// data, node hierarchy) and further that every accessor lies inside its data, every index
// inside its primitive's vertices and every vertex position is finite. rewritten is then the GLB
// that gltfio gets: the JSON tree that was checked, written anew (each key once, no escapes left
// for another parser to read otherwise), with one buffer in the binary chunk holding the checked
// buffers, the decoded meshopt views (gltfio cannot decode those) and the bytes of images that
// files gave, and a scene of every root node when the document has no scene. False with the
// reason when the file is refused.
bool PrepareForRenderer(const unsigned char* bytes, size_t size, const char* path,
                        std::vector<unsigned char>& rewritten, std::string& problem);

}  // namespace vokra_renderer::gltf

#pragma once

// The glTF extensions each of our readers reads. glTF 2.0 forbids a reader to load an asset that
// requires an extension it lacks; one that an asset only uses may be passed by, after a word.

#include <string>
#include <vector>

namespace vokra_renderer::gltf {

enum class GltfReader {
    // ReadGlbFromFile: geometry, its compression, placement and quantised attributes.
    Sections,
    // The renderer's glTF loading: the GLB reader's, what Filament 1.9.25's gltfio reads, and
    // KTX2 textures, which it leaves out of the model.
    Renderer,
};

// The names among the listed ones that the reader does not read, each once, in their order.
std::vector<std::string> ExtensionsNotRead(const std::vector<std::string>& listed, GltfReader reader);

}  // namespace vokra_renderer::gltf

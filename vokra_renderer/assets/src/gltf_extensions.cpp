#include "gltf_extensions.h"

#include <algorithm>
#include <string_view>

namespace vokra_renderer::gltf {

namespace {

// KHR_mesh_quantization only widens the component types of attributes, which both readers take.
constexpr std::string_view kSectionExtensions[] = {
    "EXT_mesh_gpu_instancing",
    "EXT_meshopt_compression",
    "KHR_draco_mesh_compression",
    "KHR_mesh_quantization",
};

// gltfio 1.9.25's materials read unlit, specular-glossiness, clear coat, sheen, transmission and
// texture transforms (its material key has nothing of volume, IOR, specular or variants), and it
// makes lights of KHR_lights_punctual; gltfio has no KTX2 texture provider.
constexpr std::string_view kRendererExtensions[] = {
    "KHR_lights_punctual",
    "KHR_materials_clearcoat",
    "KHR_materials_pbrSpecularGlossiness",
    "KHR_materials_sheen",
    "KHR_materials_transmission",
    "KHR_materials_unlit",
    "KHR_texture_basisu",
    "KHR_texture_transform",
};

template <size_t N>
bool Among(const std::string& name, const std::string_view (&names)[N]) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool Reads(const std::string& name, GltfReader reader) {
    return Among(name, kSectionExtensions) || (reader == GltfReader::Renderer && Among(name, kRendererExtensions));
}

}  // namespace

std::vector<std::string> ExtensionsNotRead(const std::vector<std::string>& listed, GltfReader reader) {
    std::vector<std::string> notRead;
    for (const std::string& name : listed) {
        if (!Reads(name, reader) && std::find(notRead.begin(), notRead.end(), name) == notRead.end()) {
            notRead.push_back(name);
        }
    }
    return notRead;
}

}  // namespace vokra_renderer::gltf

#pragma once

#include <cstddef>
#include <cstdint>

namespace vokra_renderer::detail {

// Result codes of the structural glTF check, numbered as the glTF parser that Filament carries
// numbers them, so that log lines read the same.
enum class GltfCheckResult : int {
    Success = 0,
    DataTooShort = 1,
    UnknownFormat = 2,
    InvalidJson = 3,
    InvalidGltf = 4,
    LegacyGltf = 9,
};

// Whether the bytes are a glTF document: a GLB container that passes gltf::SplitGlb, or JSON text,
// whose JSON is an object with an "asset" member.
GltfCheckResult CheckGltfBytes(const uint8_t* data, size_t size);

}  // namespace vokra_renderer::detail

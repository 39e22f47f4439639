/*
 * Decides whether a block of bytes is a glTF document and names the reason when it is not. Bytes
 * that pass for a GLB container are split into chunks first, others must be JSON text, and both
 * ways end in the same test of the parsed JSON.
 */
#include "gltf_check.h"

#include <picojson.h>

#include <string>

#include "vazoreva/json_text.h"
#include "vokra_renderer/glb_container.h"

namespace vokra_renderer::detail {
namespace {

GltfCheckResult CheckJson(const char* begin, const char* end) {
    picojson::value root;
    std::string error;
    // A parser without a nesting limit runs off the stack on a few kilobytes of brackets.
    if (!VAzoreva::detail::ParseJson(begin, end, root, error)) return GltfCheckResult::InvalidJson;
    if (!root.is<picojson::object>() || !root.contains("asset")) return GltfCheckResult::InvalidGltf;
    return GltfCheckResult::Success;
}

}  // namespace

GltfCheckResult CheckGltfBytes(const uint8_t* data, size_t size) {
    if (size < 4) return GltfCheckResult::DataTooShort;
    if (!gltf::IsGlb(data, size)) {
        const char* text = reinterpret_cast<const char*>(data);
        size_t first = 0;
        while (first < size && (text[first] == ' ' || text[first] == '\n' || text[first] == '\r' || text[first] == '\t')) {
            ++first;
        }
        // A text of blanks alone ends with first == size; testing that first keeps text[first]
        // inside the buffer.
        if (first == size || text[first] != '{') return GltfCheckResult::UnknownFormat;
        return CheckJson(text, text + size);
    }
    gltf::GlbChunks chunks;
    switch (gltf::SplitGlb(data, size, chunks)) {
        case gltf::GlbCheck::Ok: return CheckJson(chunks.json.data(), chunks.json.data() + chunks.json.size());
        case gltf::GlbCheck::TooShort: return GltfCheckResult::DataTooShort;
        case gltf::GlbCheck::BadVersion:
            // With BadVersion, a version of 1 gives LegacyGltf and one of 3 UnknownFormat.
            return chunks.version < 2 ? GltfCheckResult::LegacyGltf : GltfCheckResult::UnknownFormat;
        case gltf::GlbCheck::JsonNotFirst: return GltfCheckResult::UnknownFormat;
        case gltf::GlbCheck::Unaligned:
        case gltf::GlbCheck::MisplacedChunk: return GltfCheckResult::InvalidGltf;
    }
    // The switch has no default, so a value outside its cases ends here as InvalidGltf.
    return GltfCheckResult::InvalidGltf;
}

}  // namespace vokra_renderer::detail

#include "gltf_check.h"

#include <picojson.h>

#include <cstring>
#include <string>

namespace vokra_renderer::detail {
namespace {

constexpr uint32_t kGlbMagic = 0x46546C67;      // "glTF"
constexpr uint32_t kJsonChunkType = 0x4E4F534A;  // "JSON"
constexpr size_t kGlbHeaderSize = 12;
constexpr size_t kChunkHeaderSize = 8;

uint32_t ReadU32(const uint8_t* p) {
    uint32_t value = 0;
    std::memcpy(&value, p, 4);
    return value;
}

GltfCheckResult CheckJson(const char* begin, const char* end) {
    picojson::value root;
    std::string error;
    picojson::parse(root, begin, end, &error);
    if (!error.empty()) return GltfCheckResult::InvalidJson;
    if (!root.is<picojson::object>() || !root.contains("asset")) return GltfCheckResult::InvalidGltf;
    return GltfCheckResult::Success;
}

}  // namespace

GltfCheckResult CheckGltfBytes(const uint8_t* data, size_t size) {
    if (size < 4) return GltfCheckResult::DataTooShort;
    if (ReadU32(data) != kGlbMagic) {
        const char* text = reinterpret_cast<const char*>(data);
        size_t first = 0;
        while (first < size && (text[first] == ' ' || text[first] == '\n' || text[first] == '\r' || text[first] == '\t')) {
            ++first;
        }
        if (first == size || text[first] != '{') return GltfCheckResult::UnknownFormat;
        return CheckJson(text, text + size);
    }
    if (size < kGlbHeaderSize + kChunkHeaderSize) return GltfCheckResult::DataTooShort;
    const uint32_t version = ReadU32(data + 4);
    if (version < 2) return GltfCheckResult::LegacyGltf;
    if (version != 2) return GltfCheckResult::UnknownFormat;
    if (ReadU32(data + 8) > size) return GltfCheckResult::DataTooShort;
    const uint32_t jsonLength = ReadU32(data + kGlbHeaderSize);
    if (ReadU32(data + kGlbHeaderSize + 4) != kJsonChunkType) return GltfCheckResult::UnknownFormat;
    const size_t jsonStart = kGlbHeaderSize + kChunkHeaderSize;
    if (jsonLength > size - jsonStart) return GltfCheckResult::DataTooShort;
    const char* json = reinterpret_cast<const char*>(data + jsonStart);
    return CheckJson(json, json + jsonLength);
}

}  // namespace vokra_renderer::detail

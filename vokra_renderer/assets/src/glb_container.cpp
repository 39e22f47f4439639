#include "vokra_renderer/glb_container.h"

#include <cstring>

namespace vokra_renderer::gltf {

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kChunkHeaderSize = 8;
constexpr uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr uint32_t kBinChunk = 0x004E4942;   // "BIN\0"

uint32_t U32At(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

bool IsGlb(const unsigned char* bytes, size_t size) { return size >= 4 && std::memcmp(bytes, "glTF", 4) == 0; }

GlbCheck SplitGlb(const unsigned char* bytes, size_t size, GlbChunks& chunks) {
    chunks = GlbChunks{};
    if (!IsGlb(bytes, size) || size < kHeaderSize) return GlbCheck::TooShort;
    chunks.version = U32At(bytes + 4);
    if (chunks.version != 2) return GlbCheck::BadVersion;
    const size_t length = U32At(bytes + 8);
    if (length > size) return GlbCheck::TooShort;
    size_t at = kHeaderSize;
    for (size_t index = 0; at < length; ++index) {
        if (length - at < kChunkHeaderSize) return GlbCheck::TooShort;
        const size_t chunkLength = U32At(bytes + at);
        const uint32_t type = U32At(bytes + at + 4);
        const size_t payload = at + kChunkHeaderSize;
        if (chunkLength > length - payload) return GlbCheck::TooShort;
        if (chunkLength % 4 != 0) return GlbCheck::Unaligned;
        if (index == 0 && type != kJsonChunk) return GlbCheck::JsonNotFirst;
        if ((index != 0 && type == kJsonChunk) || (index != 1 && type == kBinChunk)) return GlbCheck::MisplacedChunk;
        if (index == 0) {
            chunks.json = std::string_view(reinterpret_cast<const char*>(bytes + payload), chunkLength);
            chunks.rest = bytes + payload + chunkLength;
            chunks.restSize = length - payload - chunkLength;
        } else if (type == kBinChunk) {
            chunks.bin = bytes + payload;
            chunks.binSize = chunkLength;
        }
        at = payload + chunkLength;
    }
    return chunks.rest != nullptr ? GlbCheck::Ok : GlbCheck::TooShort;
}

std::vector<unsigned char> JoinGlb(std::string_view json, const unsigned char* rest, size_t restSize) {
    const size_t jsonChunk = (json.size() + 3) & ~size_t{3};
    const size_t total = kHeaderSize + kChunkHeaderSize + jsonChunk + restSize;
    // Appended, not filled first: the rest can be a large binary chunk.
    unsigned char header[kHeaderSize + kChunkHeaderSize];
    const auto put = [&header](size_t at, uint32_t v) { std::memcpy(header + at, &v, 4); };
    std::memcpy(header, "glTF", 4);
    put(4, 2);
    put(8, static_cast<uint32_t>(total));
    put(12, static_cast<uint32_t>(jsonChunk));
    put(16, kJsonChunk);
    std::vector<unsigned char> out;
    out.reserve(total);
    out.assign(header, header + sizeof(header));
    out.insert(out.end(), json.begin(), json.end());
    out.resize(kHeaderSize + kChunkHeaderSize + jsonChunk, ' ');
    if (restSize != 0) out.insert(out.end(), rest, rest + restSize);
    return out;
}

}  // namespace vokra_renderer::gltf

/*
 * Splits a GLB into its chunks and builds one again around a new JSON text. SplitGlb copies no
 * chunk, so its results point into the caller's bytes and must not outlive them. Everything after
 * the JSON chunk stays one block, chunk headers included, so the rest it finds can go to JoinGlb
 * as it is.
 */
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
        // The subtraction cannot wrap, as the check above left at least 8 bytes; payload +
        // chunkLength could, where size_t has 32 bits.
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
    // Only a JSON chunk sets rest, so a length of 12, a header without chunks, skips the loop and
    // ends as TooShort.
    return chunks.rest != nullptr ? GlbCheck::Ok : GlbCheck::TooShort;
}

// The JSON is rounded up to a multiple of 4: 5 bytes take 8, giving a head of 12 + 8 + 8 = 28.
size_t GlbHeadSize(std::string_view json) { return kHeaderSize + kChunkHeaderSize + ((json.size() + 3) & ~size_t{3}); }

// Fills exactly GlbHeadSize(json) bytes of out; restSize only enters the total length, and head +
// restSize must fit its 32 bits.
void WriteGlbHead(std::string_view json, size_t restSize, unsigned char* out) {
    const size_t head = GlbHeadSize(json);
    const auto put = [out](size_t at, uint32_t v) { std::memcpy(out + at, &v, 4); };
    std::memcpy(out, "glTF", 4);
    put(4, 2);
    put(8, static_cast<uint32_t>(head + restSize));
    put(12, static_cast<uint32_t>(head - kHeaderSize - kChunkHeaderSize));
    put(16, kJsonChunk);
    std::memcpy(out + kHeaderSize + kChunkHeaderSize, json.data(), json.size());
    // JSON ignores trailing spaces, so the padding can count as part of the chunk.
    std::memset(out + kHeaderSize + kChunkHeaderSize + json.size(), ' ', head - kHeaderSize - kChunkHeaderSize - json.size());
}

std::vector<unsigned char> JoinGlb(std::string_view json, const unsigned char* rest, size_t restSize) {
    const size_t head = GlbHeadSize(json);
    // Appended, not filled first: the rest can be a large binary chunk.
    std::vector<unsigned char> out;
    out.reserve(head + restSize);
    out.resize(head);
    WriteGlbHead(json, restSize, out.data());
    if (restSize != 0) out.insert(out.end(), rest, rest + restSize);
    return out;
}

}  // namespace vokra_renderer::gltf

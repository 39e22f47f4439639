#pragma once

// The binary glTF container, checked before any glTF parser sees it: parsers of this platform
// trust chunk lengths that the file gives (tinygltf 2.7 lets the BIN chunk run 8 bytes past the
// data), so every reader of GLB bytes in the library splits them here first.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vokra_renderer::gltf {

enum class GlbCheck {
    Ok,
    TooShort,       // the header, a chunk header or a chunk runs past the data or the total length
    BadVersion,     // a version other than 2 (below 2 is a legacy file)
    JsonNotFirst,   // the first chunk is not the JSON chunk
    Unaligned,      // a chunk length that is not a multiple of 4
    MisplacedChunk, // a second JSON chunk, or a BIN chunk anywhere but second
};

struct GlbChunks {
    uint32_t version = 0;
    std::string_view json;
    // Everything after the JSON chunk within the total length: the BIN chunk with its 8-byte
    // header (when there is one) and any chunks of other types after it.
    const unsigned char* rest = nullptr;
    size_t restSize = 0;
    // The BIN chunk's payload, or null.
    const unsigned char* bin = nullptr;
    size_t binSize = 0;
};

// Whether the bytes start with the GLB magic "glTF".
bool IsGlb(const unsigned char* bytes, size_t size);

// Checks the header (magic, version 2, a total length within the data) and every chunk within
// the total length: a JSON chunk first, at most one BIN chunk and only second, chunks of other
// types ignored, every chunk length a multiple of 4 and the chunks ending exactly at the total
// length. Bytes after the total length are not part of the file's content.
GlbCheck SplitGlb(const unsigned char* bytes, size_t size, GlbChunks& chunks);

// The bytes of a GLB before its rest: the 12-byte header and the JSON chunk, padded with spaces.
size_t GlbHeadSize(std::string_view json);

// Writes those GlbHeadSize(json) bytes at out, for a GLB whose rest of restSize bytes follows them.
void WriteGlbHead(std::string_view json, size_t restSize, unsigned char* out);

// A GLB of the JSON text (padded with spaces) followed by the chunks that came after another
// GLB's JSON chunk (GlbChunks::rest), as it was.
std::vector<unsigned char> JoinGlb(std::string_view json, const unsigned char* rest, size_t restSize);

}  // namespace vokra_renderer::gltf

/*
 * Builds binary glTF models in memory and writes bytes or text to disk, so that tests have model
 * files to load. Both builders go the same way: geometry first, then the JSON that states its
 * lengths and offsets, then the container, whose header needs the final size of both. A change to
 * the vertex or index layout must therefore be carried into the buffer views and accessors of the
 * JSON by hand. The functions share no state, and the returned bytes belong to the caller.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/base64.h"

namespace vokra::test {

// A GLB of one triangle in the XY plane around the origin (corners (-1, -1), (1, -1), (0, 1)),
// with a material of the given base colour, unlit when asked; written byte by byte after the
// GLB layout (12-byte header, JSON chunk, BIN chunk, each padded to four bytes).
inline std::vector<uint8_t> MakeTriangleGlb(float r, float g, float b, bool unlit) {
    const float positions[9] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
    const uint16_t indices[4] = {0, 1, 2, 0};  // the fourth pads the binary chunk
    // 36 bytes of positions and 8 of indices make 44, already a multiple of four. The bytes are
    // copied in the host's order, which agrees with glTF on a little-endian machine.
    std::vector<uint8_t> bin(sizeof(positions) + sizeof(indices));
    std::memcpy(bin.data(), positions, sizeof(positions));
    std::memcpy(bin.data() + sizeof(positions), indices, sizeof(indices));

    char color[96];
    // The components must be finite, since %g would print inf or nan, which JSON has no number
    // for.
    std::snprintf(color, sizeof(color), "[%g,%g,%g,1]", r, g, b);
    // Built by appending: GCC 12 takes a chain of literals added to temporaries for a copy
    // past a temporary's end (-Warray-bounds in Release).
    std::string json =
        "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
        "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1,"
        "\"material\":0}]}],\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorFactor\":";
    json += color;
    json += ",\"metallicFactor\":0}";
    if (unlit) json += ",\"extensions\":{\"KHR_materials_unlit\":{}}";
    json += "}],";
    // glTF wants every extension a file uses listed at the top level too, so this goes with the
    // material's own entry above.
    if (unlit) json += "\"extensionsUsed\":[\"KHR_materials_unlit\"],";
    json += "\"buffers\":[{\"byteLength\":";
    // The buffer counts all 44 bytes, padding index included, while the index view below covers 6
    // bytes and its accessor reads 3 indices.
    json += std::to_string(bin.size());
    json += "}],"
        "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":36},"
        "{\"buffer\":0,\"byteOffset\":36,\"byteLength\":6}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\","
        "\"min\":[-1,-1,0],\"max\":[1,1,0]},{\"bufferView\":1,\"componentType\":5123,\"count\":3,\"type\":\"SCALAR\"}]}";
    while (json.size() % 4 != 0) json += ' ';

    std::vector<uint8_t> glb;
    // Shifting writes the low byte first whatever the host, as GLB requires: 44 becomes 2C 00 00
    // 00.
    const auto u32 = [&glb](uint32_t v) {
        for (int i = 0; i < 4; ++i) glb.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(0x46546C67);  // "glTF"
    u32(2);
    // The total covers the 12-byte header and both chunks with their 8-byte heads, so the JSON
    // must have its padding by now; a chunk's own length leaves its head out.
    u32(static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
    u32(static_cast<uint32_t>(json.size()));
    u32(0x4E4F534A);  // "JSON"
    glb.insert(glb.end(), json.begin(), json.end());
    u32(static_cast<uint32_t>(bin.size()));
    u32(0x004E4942);  // "BIN\0"
    glb.insert(glb.end(), bin.begin(), bin.end());
    return glb;
}

// A GLB of n separate triangles in a strip along X (3n vertices, 32-bit indices), unlit white.
inline std::vector<uint8_t> MakeTriangleSoupGlb(size_t n) {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    positions.reserve(9 * n);
    indices.reserve(3 * n);
    for (size_t t = 0; t < n; ++t) {
        const float x = static_cast<float>(t) * 1e-3f;
        // Triangles are 0.001 wide and 1 high; neighbours touch at the base but share no vertices,
        // so triangle t owns vertices 3t to 3t + 2.
        const float corners[9] = {x, 0, 0, x + 1e-3f, 0, 0, x, 1, 0};
        positions.insert(positions.end(), corners, corners + 9);
        for (uint32_t k = 0; k < 3; ++k) indices.push_back(static_cast<uint32_t>(3 * t) + k);
    }
    // 36 bytes of positions and 12 of indices per triangle: n = 2 gives 72 + 24 = 96. Both are
    // multiples of four, so the binary chunk needs no padding and the indices start aligned.
    const size_t positionBytes = positions.size() * 4, indexBytes = indices.size() * 4;
    // The right edge of the last triangle, (n - 1) * 0.001 + 0.001, for the bounds glTF requires
    // on positions; n = 2 gives "0.002000".
    const std::string maxX = std::to_string(static_cast<float>(n) * 1e-3f);
    std::string json =
        std::string("{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],") +
        "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}]," +
        "\"buffers\":[{\"byteLength\":" + std::to_string(positionBytes + indexBytes) + "}]," +
        "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" + std::to_string(positionBytes) + "}," +
        "{\"buffer\":0,\"byteOffset\":" + std::to_string(positionBytes) + ",\"byteLength\":" +
        std::to_string(indexBytes) + "}],\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" +
        std::to_string(3 * n) + ",\"type\":\"VEC3\",\"min\":[0,0,0],\"max\":[" + maxX + ",1,0]}," +
        "{\"bufferView\":1,\"componentType\":5125,\"count\":" + std::to_string(3 * n) + ",\"type\":\"SCALAR\"}]}";
    while (json.size() % 4 != 0) json += ' ';
    std::vector<uint8_t> glb;
    const auto u32 = [&glb](uint32_t v) {
        for (int i = 0; i < 4; ++i) glb.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(0x46546C67);
    u32(2);
    u32(static_cast<uint32_t>(12 + 8 + json.size() + 8 + positionBytes + indexBytes));
    u32(static_cast<uint32_t>(json.size()));
    u32(0x4E4F534A);
    glb.insert(glb.end(), json.begin(), json.end());
    u32(static_cast<uint32_t>(positionBytes + indexBytes));
    u32(0x004E4942);
    const auto* p = reinterpret_cast<const uint8_t*>(positions.data());
    // Positions go before indices, because the second buffer view starts at positionBytes.
    glb.insert(glb.end(), p, p + positionBytes);
    const auto* q = reinterpret_cast<const uint8_t*>(indices.data());
    glb.insert(glb.end(), q, q + indexBytes);
    return glb;
}

// Replaces an existing file. Binary mode keeps newline bytes from being translated on platforms
// that do so; a failed open or write is not reported to the caller.
inline void WriteBytes(const std::string& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

}  // namespace vokra::test

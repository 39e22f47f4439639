#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vokra::test {

// A GLB of one triangle in the XY plane around the origin (corners (-1, -1), (1, -1), (0, 1)),
// with a material of the given base colour, unlit when asked; written byte by byte after the
// GLB layout (12-byte header, JSON chunk, BIN chunk, each padded to four bytes).
inline std::vector<uint8_t> MakeTriangleGlb(float r, float g, float b, bool unlit) {
    const float positions[9] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
    const uint16_t indices[4] = {0, 1, 2, 0};  // the fourth pads the binary chunk
    std::vector<uint8_t> bin(sizeof(positions) + sizeof(indices));
    std::memcpy(bin.data(), positions, sizeof(positions));
    std::memcpy(bin.data() + sizeof(positions), indices, sizeof(indices));

    char color[96];
    std::snprintf(color, sizeof(color), "[%g,%g,%g,1]", r, g, b);
    std::string json =
        std::string("{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],") +
        "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1," +
        "\"material\":0}]}],\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorFactor\":" + color +
        ",\"metallicFactor\":0}" + (unlit ? ",\"extensions\":{\"KHR_materials_unlit\":{}}" : "") + "}]," +
        (unlit ? "\"extensionsUsed\":[\"KHR_materials_unlit\"]," : "") +
        "\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + "}]," +
        "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":36},"
        "{\"buffer\":0,\"byteOffset\":36,\"byteLength\":6}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\","
        "\"min\":[-1,-1,0],\"max\":[1,1,0]},{\"bufferView\":1,\"componentType\":5123,\"count\":3,\"type\":\"SCALAR\"}]}";
    while (json.size() % 4 != 0) json += ' ';

    std::vector<uint8_t> glb;
    const auto u32 = [&glb](uint32_t v) {
        for (int i = 0; i < 4; ++i) glb.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(0x46546C67);  // "glTF"
    u32(2);
    u32(static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
    u32(static_cast<uint32_t>(json.size()));
    u32(0x4E4F534A);  // "JSON"
    glb.insert(glb.end(), json.begin(), json.end());
    u32(static_cast<uint32_t>(bin.size()));
    u32(0x004E4942);  // "BIN\0"
    glb.insert(glb.end(), bin.begin(), bin.end());
    return glb;
}

inline void WriteBytes(const std::string& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

}  // namespace vokra::test

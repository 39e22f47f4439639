/*
 * Holds one cube as plain tables and as the text or bytes of OBJ, OFF, PLY and STL, so a reader's
 * result can be compared with the tables. The OBJ, OFF and ASCII PLY texts are literals that
 * repeat the tables, so a change to a corner or quad must be made in them too. The STL and binary
 * PLY builders read the tables when called and append raw numbers through AppendValue.
 */
#pragma once

// A unit cube (8 corners, 6 quads, 12 triangles) written by hand in every imported mesh format.

#include <cstdint>
#include <cstring>
#include <string>

namespace vokra::test {

inline constexpr float kCubeCorners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                             {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// Each quad runs anticlockwise seen from outside, so normals point out: {0, 3, 2, 1} gives (0, 1,
// 0) x (1, 1, 0) = (0, 0, -1) on the face z = 0.
inline constexpr int kCubeQuads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                         {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};

// OBJ counts nodes from 1, so each index is one more than in kCubeQuads.
inline const char* const kCubeObj =
    "# cube\nmtllib missing.mtl\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

inline const char* const kCubeOff =
    "OFF\n8 6 12\n"
    "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n"
    "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 1 2 6 5\n4 2 3 7 6\n4 3 0 4 7\n";

inline const char* const kCubePlyAscii =
    "ply\nformat ascii 1.0\ncomment unit cube\nelement vertex 8\nproperty float x\nproperty float y\n"
    "property float z\nelement face 6\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n"
    "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 1 2 6 5\n4 2 3 7 6\n4 3 0 4 7\n";

// Corners of triangle k: the fan (q0, q1, q2), (q0, q2, q3) of quad k / 2.
inline int CubeTriangleCorner(int triangle, int corner) {
    // Triangle 3 is the second half of quad 1: its fan row {0, 2, 3} picks corners 4, 6 and 7.
    const int* quad = kCubeQuads[triangle / 2];
    const int fan[2][3] = {{0, 1, 2}, {0, 2, 3}};
    return quad[fan[triangle % 2][corner]];
}

inline std::string CubeStlAscii() {
    std::string text = "solid cube\n";
    for (int t = 0; t < 12; ++t) {
        // A zero normal gives no direction, so the vertex order alone tells which way a facet
        // faces.
        text += " facet normal 0 0 0\n  outer loop\n";
        for (int c = 0; c < 3; ++c) {
            const float* p = kCubeCorners[CubeTriangleCorner(t, c)];
            text += "   vertex " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
        }
        text += "  endloop\n endfacet\n";
    }
    return text + "endsolid cube\n";
}

// The bytes are reversed for bigEndian and copied as they lie in memory otherwise, so both results
// assume a little-endian host.
inline void AppendBytes(std::string& out, const void* value, size_t size, bool bigEndian) {
    const char* bytes = static_cast<const char*>(value);
    for (size_t i = 0; i < size; ++i) out += bytes[bigEndian ? size - 1 - i : i];
}

template <typename T>
void AppendValue(std::string& out, T value, bool bigEndian = false) {
    AppendBytes(out, &value, sizeof(value), bigEndian);
}

// The 80-byte header, the little-endian count, then 50 bytes a triangle.
inline std::string CubeStlBinary(const std::string& header = "binary cube") {
    std::string bytes = header;
    // A shorter header is padded and a longer one cut, so the size stays 80 + 4 + 12 * 50 = 684
    // bytes.
    bytes.resize(80, ' ');
    AppendValue<uint32_t>(bytes, 12);
    for (int t = 0; t < 12; ++t) {
        for (int i = 0; i < 3; ++i) AppendValue<float>(bytes, 0.0f);
        for (int c = 0; c < 3; ++c) {
            for (float v : kCubeCorners[CubeTriangleCorner(t, c)]) AppendValue<float>(bytes, v);
        }
        // The length is given because a "\0\0" literal would append as an empty string.
        bytes += std::string(2, '\0');
    }
    return bytes;
}

inline std::string CubePlyBinary(bool bigEndian) {
    std::string bytes = std::string("ply\nformat ") + (bigEndian ? "binary_big_endian" : "binary_little_endian") +
                        " 1.0\nelement vertex 8\nproperty float x\nproperty float y\nproperty float z\n"
                        "element face 6\nproperty list uchar int vertex_indices\nend_header\n";
    for (const auto& corner : kCubeCorners) {
        for (float v : corner) AppendValue<float>(bytes, v, bigEndian);
    }
    for (const auto& quad : kCubeQuads) {
        // The list count is a uchar, a single byte, so it has no byte order.
        bytes += char(4);
        for (int index : quad) AppendValue<int32_t>(bytes, index, bigEndian);
    }
    return bytes;
}

}  // namespace vokra::test

#pragma once

#include <cstdint>
#include <vector>

namespace vokra::dbg::test {

struct TriangleMesh {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<int32_t> indices;  // three per triangle
};

// An axis-aligned cube about the origin: 8 shared vertices (bit k of the vertex number picks the
// sign along axis k) and 12 triangles wound outward.
inline TriangleMesh Cube(float halfSide) {
    TriangleMesh mesh;
    for (int i = 0; i < 8; ++i) {
        for (int axis = 0; axis < 3; ++axis) mesh.positions.push_back((i >> axis) & 1 ? halfSide : -halfSide);
    }
    mesh.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return mesh;
}

}  // namespace vokra::dbg::test

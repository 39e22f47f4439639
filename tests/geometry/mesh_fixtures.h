#pragma once

// Small closed surfaces, consistently wound with outward normals.

#include <vector>

#include "vokra_core/utils/nd_array.h"

namespace vokra::test {

struct SurfaceFixture {
    std::vector<NdArray<float, 3>> coordinates;
    std::vector<NdArray<int, 3>> triangles;
};

// The unit tetrahedron (0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1).
inline SurfaceFixture TetrahedronSurface() {
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}};
}

// The box [0, 2] x [0, 3] x [0, 1], two triangles per face.
inline SurfaceFixture BoxSurface() {
    return {{{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}, {0, 0, 1}, {2, 0, 1}, {2, 3, 1}, {0, 3, 1}},
            {{0, 2, 1}, {0, 3, 2},    // bottom, z = 0
             {4, 5, 6}, {4, 6, 7},    // top, z = 1
             {0, 1, 5}, {0, 5, 4},    // front, y = 0
             {3, 7, 6}, {3, 6, 2},    // back, y = 3
             {0, 4, 7}, {0, 7, 3},    // left, x = 0
             {1, 2, 6}, {1, 6, 5}}};  // right, x = 2
}

}  // namespace vokra::test

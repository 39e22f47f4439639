#pragma once

// Meshes shared by the geometry benchmarks: a closed torus (structured) and a soup of small
// random triangles (random), both of about the requested triangle count.

#include <cmath>
#include <random>
#include <vector>

#include "vokra_core/utils/nd_array.h"

namespace vokra::bench {

struct BenchMesh {
    std::vector<NdArray<float, 3>> coordinates;
    std::vector<NdArray<int, 3>> triangles;
};

// A torus of 2 x rings x rings triangles, consistently wound outward.
inline BenchMesh Torus(int triangleCount) {
    const int rings = std::max(3, static_cast<int>(std::sqrt(triangleCount / 2.0)));
    BenchMesh mesh;
    const float kTwoPi = 6.2831853f;
    for (int i = 0; i < rings; ++i) {
        const float u = kTwoPi * i / rings;
        for (int j = 0; j < rings; ++j) {
            const float v = kTwoPi * j / rings;
            const float r = 1.0f + 0.4f * std::cos(v);
            mesh.coordinates.push_back({r * std::cos(u), r * std::sin(u), 0.4f * std::sin(v)});
        }
    }
    auto node = [rings](int i, int j) { return (i % rings) * rings + (j % rings); };
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < rings; ++j) {
            const int a = node(i, j), b = node(i + 1, j), c = node(i + 1, j + 1), d = node(i, j + 1);
            mesh.triangles.push_back({a, b, c});
            mesh.triangles.push_back({a, c, d});
        }
    }
    return mesh;
}

// Independent triangles with corners within 0.02 of a random centre in the unit cube.
inline BenchMesh RandomSoup(int triangleCount, unsigned seed = 1) {
    BenchMesh mesh;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> centre(0.0f, 1.0f), offset(-0.02f, 0.02f);
    for (int t = 0; t < triangleCount; ++t) {
        const NdArray<float, 3> c{centre(random), centre(random), centre(random)};
        for (int k = 0; k < 3; ++k) mesh.coordinates.push_back({c[0] + offset(random), c[1] + offset(random), c[2] + offset(random)});
        mesh.triangles.push_back({3 * t, 3 * t + 1, 3 * t + 2});
    }
    return mesh;
}

}  // namespace vokra::bench

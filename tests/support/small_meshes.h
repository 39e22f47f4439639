#pragma once

// The small closed shapes tests and benchmarks are built on, as plain arrays that each test turns
// into its own mesh type. Every one is wound counter-clockwise seen from outside.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace vokra::test::small_mesh {

struct IndexedMesh {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<int32_t> indices;  // three per triangle
};

// The triangle (0, 0, 0), (1, 0, 0), (0, 1, 0), facing +z.
inline IndexedMesh Triangle() { return {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}}; }

// The boundary of the tetrahedron (0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1).
inline IndexedMesh Tetrahedron() {
    return {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}};
}

// An axis-aligned cube about the origin: 8 shared vertices (bit k of the vertex number picks the
// sign along axis k) and 12 triangles.
inline IndexedMesh Cube(float halfSide) {
    IndexedMesh mesh;
    for (int i = 0; i < 8; ++i) {
        for (int axis = 0; axis < 3; ++axis) mesh.positions.push_back((i >> axis) & 1 ? halfSide : -halfSide);
    }
    mesh.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return mesh;
}

// A latitude-longitude sphere about the origin with one vertex at each pole (+z first, -z last)
// and rings - 1 rings of segments vertices between them: 2 + (rings - 1) x segments vertices and
// 2 x (rings - 1) x segments triangles, a column of them from pole to pole at a time.
inline IndexedMesh UvSphere(float radius, int rings, int segments) {
    IndexedMesh mesh;
    const double pi = std::numbers::pi;
    mesh.positions = {0, 0, radius};
    for (int k = 1; k < rings; ++k) {
        const double theta = pi * k / rings;
        for (int j = 0; j < segments; ++j) {
            const double phi = 2 * pi * j / segments;
            mesh.positions.insert(mesh.positions.end(), {static_cast<float>(radius * std::sin(theta) * std::cos(phi)),
                                                         static_cast<float>(radius * std::sin(theta) * std::sin(phi)),
                                                         static_cast<float>(radius * std::cos(theta))});
        }
    }
    mesh.positions.insert(mesh.positions.end(), {0, 0, -radius});
    const int south = 1 + (rings - 1) * segments;
    const auto ring = [segments](int k, int j) { return 1 + (k - 1) * segments + j % segments; };
    for (int j = 0; j < segments; ++j) {
        mesh.indices.insert(mesh.indices.end(), {0, ring(1, j), ring(1, j + 1)});
        for (int k = 1; k + 1 < rings; ++k) {
            const int a = ring(k, j), b = ring(k + 1, j), c = ring(k + 1, j + 1), d = ring(k, j + 1);
            mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
        }
        mesh.indices.insert(mesh.indices.end(), {ring(rings - 1, j), south, ring(rings - 1, j + 1)});
    }
    return mesh;
}

}  // namespace vokra::test::small_mesh

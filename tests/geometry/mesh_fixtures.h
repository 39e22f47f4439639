#pragma once

// Small closed surfaces, consistently wound with outward normals.

#include <cmath>
#include <vector>

#include "support/small_meshes.h"
#include "vokra_core/utils/nd_array.h"

namespace vokra::test {

struct SurfaceFixture {
    std::vector<NdArray<float, 3>> coordinates;
    std::vector<NdArray<int, 3>> triangles;
};

// One of the tests' small meshes as a surface.
inline SurfaceFixture Surface(const small_mesh::IndexedMesh& mesh) {
    SurfaceFixture s;
    for (size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
        s.coordinates.push_back({mesh.positions[i], mesh.positions[i + 1], mesh.positions[i + 2]});
    }
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        s.triangles.push_back({mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]});
    }
    return s;
}

// The unit tetrahedron (0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1).
inline SurfaceFixture TetrahedronSurface() { return Surface(small_mesh::Tetrahedron()); }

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

// The surface of the cube [0, n]^3 on a grid of n x n cells per face, two triangles per cell.
// Opposite faces cut their cells along crossing diagonals, so that the ray from the barycenter
// of a bottom triangle straight up runs exactly along a top diagonal, and likewise for the other
// two pairs of faces: the rays a parity count must not trip over.
inline SurfaceFixture GridCubeSurface(int n) {
    SurfaceFixture s;
    // One node per grid point of the surface, shared by the faces that meet there.
    std::vector<int> nodes(static_cast<size_t>((n + 1) * (n + 1) * (n + 1)), -1);
    auto nodeAt = [&](const NdArray<int, 3>& g) {
        int& index = nodes[static_cast<size_t>((g[0] * (n + 1) + g[1]) * (n + 1) + g[2])];
        if (index < 0) {
            index = static_cast<int>(s.coordinates.size());
            s.coordinates.push_back({static_cast<float>(g[0]), static_cast<float>(g[1]), static_cast<float>(g[2])});
        }
        return index;
    };
    auto face = [&](int axis, bool high) {
        // u and v span the face and u x v points along +axis.
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        auto node = [&](int i, int j) {
            NdArray<int, 3> g{};
            g[u] = i;
            g[v] = j;
            g[axis] = high ? n : 0;
            return nodeAt(g);
        };
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const int a = node(i, j), b = node(i + 1, j), c = node(i + 1, j + 1), d = node(i, j + 1);
                // Outward: counterclockwise in (u, v) on the high face, clockwise on the low one.
                if (high) {
                    s.triangles.push_back({a, b, c});
                    s.triangles.push_back({a, c, d});
                } else {
                    s.triangles.push_back({a, d, b});
                    s.triangles.push_back({b, d, c});
                }
            }
    };
    for (int axis = 0; axis < 3; ++axis) {
        face(axis, false);
        face(axis, true);
    }
    return s;
}

// A torus of 2 x rings x segments triangles around the z axis through the centre, wound
// outward, or inward (facing the hole it encloses in a larger solid) when asked.
inline SurfaceFixture TorusSurface(int rings, int segments, float major = 1.0f, float minor = 0.4f,
                                   NdArray<float, 3> centre = {}, bool inward = false) {
    SurfaceFixture s;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const double a = 2 * pi * i / rings, b = 2 * pi * j / segments, r = major + minor * std::cos(b);
            s.coordinates.push_back({centre[0] + float(r * std::cos(a)), centre[1] + float(r * std::sin(a)),
                                     centre[2] + float(minor * std::sin(b))});
        }
    auto node = [&](int i, int j) { return (i % rings) * segments + j % segments; };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const int a = node(i, j), b = node(i + 1, j), c = node(i + 1, j + 1), d = node(i, j + 1);
            if (inward) {
                s.triangles.push_back({a, c, b});
                s.triangles.push_back({a, d, c});
            } else {
                s.triangles.push_back({a, b, c});
                s.triangles.push_back({a, c, d});
            }
        }
    return s;
}

// The surfaces side by side in one fixture, nodes renumbered.
inline SurfaceFixture Joined(const std::vector<SurfaceFixture>& parts) {
    SurfaceFixture s;
    for (const SurfaceFixture& part : parts) {
        const int base = static_cast<int>(s.coordinates.size());
        s.coordinates.insert(s.coordinates.end(), part.coordinates.begin(), part.coordinates.end());
        for (const NdArray<int, 3>& t : part.triangles) s.triangles.push_back({base + t[0], base + t[1], base + t[2]});
    }
    return s;
}

}  // namespace vokra::test

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "support/small_meshes.h"
#include "viewport/mesh_layout.h"

namespace {

using vokra::dbg::MeshLayout;

using Mesh = vokra::test::small_mesh::IndexedMesh;

Mesh Cube() { return vokra::test::small_mesh::Cube(0.5f); }

// Two triangles on the edge 0-1, the second turned out of the first's plane by the angle.
Mesh Hinge(float degrees) {
    const float a = degrees * 3.14159265f / 180.0f;
    return {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5f, -std::cos(a), -std::sin(a)}, {0, 1, 2, 1, 0, 3}};
}

MeshLayout Smooth(const Mesh& mesh) {
    MeshLayout layout;
    vokra::dbg::BuildSmoothLayout({mesh.positions.data(), mesh.positions.size()},
                                  {mesh.indices.data(), mesh.indices.size()}, layout);
    return layout;
}

void ExpectUnitNormals(const MeshLayout& layout) {
    ASSERT_EQ(layout.normals.size(), layout.positions.size());
    for (size_t v = 0; v < layout.normals.size() / 3; ++v) {
        const float* n = layout.normals.data() + 3 * v;
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-5f) << v;
    }
}

TEST(SmoothLayout, VertexCounts) {
    struct Case {
        const char* name;
        Mesh mesh;
        size_t vertices;
    };
    const Case cases[] = {
        {"cube: each corner split three ways at the right-angled creases", Cube(), 24},
        {"fine sphere keeps its shared vertices", vokra::test::small_mesh::UvSphere(1.0f, 24, 48), 2 + 23 * 48},
        {"hinge folded by 30 degrees shares the common edge", Hinge(30.0f), 4},
        {"hinge folded by 79 degrees still shares it", Hinge(79.0f), 4},
        {"hinge folded by 81 degrees splits it", Hinge(81.0f), 6},
    };
    for (const Case& c : cases) {
        const MeshLayout layout = Smooth(c.mesh);
        EXPECT_EQ(layout.positions.size() / 3, c.vertices) << c.name;
        EXPECT_EQ(layout.indices.size(), c.mesh.indices.size()) << c.name;
        ExpectUnitNormals(layout);
        // Every corner still sits where its input vertex was.
        for (size_t i = 0; i < c.mesh.indices.size(); ++i) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(layout.positions[3 * static_cast<size_t>(layout.indices[i]) + k],
                          c.mesh.positions[3 * static_cast<size_t>(c.mesh.indices[i]) + k])
                    << c.name;
            }
        }
    }
}

TEST(SmoothLayout, CubeCornersTakeTheirFaceNormals) {
    const Mesh cube = Cube();
    const MeshLayout layout = Smooth(cube);
    // Each triangle's corners carry the axis normal of its face, pointing away from the centre.
    for (size_t t = 0; t < cube.indices.size() / 3; ++t) {
        std::set<int> sameNormal;
        for (int k = 0; k < 3; ++k) {
            const float* n = layout.normals.data() + 3 * layout.indices[3 * t + k];
            const float* p = layout.positions.data() + 3 * layout.indices[3 * t + k];
            int axis = 0;
            for (int a = 0; a < 3; ++a) {
                if (std::abs(n[a]) > 0.999f) axis = a;
            }
            EXPECT_GT(n[axis] * p[axis], 0.0f) << t;
            sameNormal.insert(axis);
        }
        EXPECT_EQ(sameNormal.size(), 1u) << t;
    }
}

TEST(FlatLayout, ThreeVerticesPerTriangle) {
    const Mesh cube = Cube();
    MeshLayout layout;
    vokra::dbg::BuildFlatLayout({cube.positions.data(), cube.positions.size()},
                                {cube.indices.data(), cube.indices.size()}, layout);
    ASSERT_EQ(layout.positions.size(), 3 * cube.indices.size());
    ExpectUnitNormals(layout);
    for (size_t i = 0; i < layout.indices.size(); ++i) EXPECT_EQ(layout.indices[i], static_cast<int>(i));
    // The three normals of a triangle are equal.
    for (size_t t = 0; t < 12; ++t) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(layout.normals[9 * t + k], layout.normals[9 * t + 3 + k]);
            EXPECT_EQ(layout.normals[9 * t + k], layout.normals[9 * t + 6 + k]);
        }
    }
}

TEST(FlatLayout, DegenerateTriangleKeepsAZeroNormal) {
    const std::vector<float> positions = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    const std::vector<int> indices = {0, 1, 2};
    MeshLayout layout;
    vokra::dbg::BuildFlatLayout({positions.data(), positions.size()}, {indices.data(), indices.size()}, layout);
    for (float n : layout.normals) EXPECT_EQ(n, 0.0f);
}

}  // namespace

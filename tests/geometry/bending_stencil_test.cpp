#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "vokra_core/geometry/graph_builder.h"
#include "vokra_core/geometry/triangular_mesh.h"

namespace {

using Triangle = vokra::NdArray<int, 3>;
using Vec3 = vokra::NdArray<float, 3>;

std::vector<int> ToVector(const vokra::DynamicArray<int>& array) { return {array.begin(), array.end()}; }

vokra::BendingConnectivityAndStencil Stencil(const std::vector<Triangle>& triangles) {
    // Six nodes, enough for every case; the connectivity alone decides the result.
    std::vector<Vec3> coordinates;
    for (int n = 0; n < 6; ++n) coordinates.push_back({float(n % 2), float(n / 2), float(n * n) * 0.1f});
    const vokra::TriangularMesh mesh(vokra::Span<const Vec3>(coordinates),
                                     vokra::Span<const Triangle>(triangles.data(), triangles.size()));
    return mesh.GenerateBendingConnectivityAndStencil();
}

TEST(BendingStencil, Cases) {
    struct Case {
        const char* name;
        std::vector<Triangle> triangles;
        std::vector<int> offsets, nodes, slots;
    };
    const Case cases[] = {
        {"no triangles", {}, {0}, {}, {}},
        {"one triangle", {{0, 1, 2}}, {0, 3}, {0, 1, 2}, {0, 1, 2}},
        {"two triangles", {{0, 1, 2}, {2, 1, 3}}, {0, 4, 8}, {0, 1, 2, 3, 2, 1, 3, 0}, {0, 1, 2, 3, 0, 1, 2, 5}},
        // Edge (0, 1) in three triangles: each takes the lowest-indexed other one.
        {"three on one edge",
         {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}},
         {0, 4, 8, 12},
         {0, 1, 2, 3, 1, 0, 3, 2, 0, 1, 4, 2},
         {0, 1, 2, 5, 0, 1, 2, 5, 0, 1, 2, 5}},
        // The neighbour (1, 2, 2) across (1, 2) has all its nodes on that edge: it adds nothing
        // to triangle 0, while it sees triangle 0 across both of its edges (2, 1) and (1, 2).
        {"degenerate neighbour",
         {{0, 1, 2}, {1, 2, 2}},
         {0, 3, 8},
         {0, 1, 2, 1, 2, 2, 0, 0},
         {0, 1, 2, 0, 1, 2, 4, 5}},
        // Interior edges only: the boundary edges of a strip add nothing.
        {"strip",
         {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}},
         {0, 4, 9, 13},
         {0, 1, 2, 3, 1, 3, 2, 4, 0, 2, 3, 4, 1},
         {0, 1, 2, 3, 0, 1, 2, 3, 4, 0, 1, 2, 5}},
    };
    for (const Case& c : cases) {
        const vokra::BendingConnectivityAndStencil result = Stencil(c.triangles);
        EXPECT_EQ(ToVector(result.connectivityOffsets), c.offsets) << c.name;
        EXPECT_EQ(ToVector(result.connectivityIndices), c.nodes) << c.name;
        EXPECT_EQ(ToVector(result.stencilOffsets), c.offsets) << c.name;
        EXPECT_EQ(ToVector(result.stencilIndices), c.slots) << c.name;
    }
}

// On a closed surface every triangle has six entries, and the node in slot 3 + e makes a
// triangle of the mesh with edge e.
TEST(BendingStencil, ClosedOctahedronHasFullRowsOfMeshNeighbours) {
    const std::vector<Triangle> triangles = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                             {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    std::set<std::vector<int>> sorted;
    for (Triangle t : triangles) {
        std::sort(t.begin(), t.end());
        sorted.insert({t[0], t[1], t[2]});
    }
    const vokra::BendingConnectivityAndStencil result = Stencil(triangles);
    for (size_t t = 0; t < triangles.size(); ++t) {
        const int first = result.connectivityOffsets[t];
        ASSERT_EQ(result.connectivityOffsets[t + 1] - first, 6) << t;
        for (int e = 0; e < 3; ++e) {
            EXPECT_EQ(result.stencilIndices[size_t(first + 3 + e)], 3 + e);
            std::vector<int> neighbour = {triangles[t][(e + 1) % 3], triangles[t][(e + 2) % 3],
                                          result.connectivityIndices[size_t(first + 3 + e)]};
            std::sort(neighbour.begin(), neighbour.end());
            EXPECT_TRUE(sorted.count(neighbour)) << "triangle " << t << " edge " << e;
        }
    }
}

TEST(GraphBuilder, AppendsRowsAndGrowsByTheArrayRule) {
    vokra::GraphBuilder<int, int> builder(2, 0);
    EXPECT_EQ(builder.GetOffsets().capacity(), 3u);
    EXPECT_EQ(builder.GetIndices().capacity(), 0u);
    const int row[] = {7};
    EXPECT_EQ(builder.append(row + 0, row + 1), 1u);
    EXPECT_EQ(builder.append(row + 0, row + 0), 2u);
    EXPECT_EQ(ToVector(builder.GetOffsets()), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(ToVector(builder.GetIndices()), (std::vector<int>{7}));
    EXPECT_EQ(builder.GetIndices().capacity(), 8u);

    vokra::GraphBuilder<int, int> reserved(1, 5);
    EXPECT_EQ(reserved.GetIndices().capacity(), 5u);
    const int wide[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    reserved.append(wide + 0, wide + 4);
    EXPECT_EQ(reserved.GetIndices().capacity(), 5u);
    reserved.append(wide + 0, wide + 13);  // needs 17: more than 8 and 1.5 x 5
    EXPECT_EQ(reserved.GetIndices().capacity(), 17u);
}

}  // namespace

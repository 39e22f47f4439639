/*
 * Checks what a SimplicialMesh derives from node coordinates and a flat connectivity list:
 * node-to-element adjacency, a compact numbering of the nodes in use, barycenters, bounds and
 * copies. The constructor does the deriving; the tests then compare its public members with
 * hand-written arrays, and two static helpers are also called directly. The adjacency is a single
 * array: for n nodes, n + 1 offsets into that same array come first and the element lists follow,
 * so the first offset is n + 1.
 */
#include <gtest/gtest.h>

#include <vector>

#include "vokra_core/geometry/simplicial_mesh.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;

template <typename T>
std::vector<T> ToVector(const vokra::DynamicArray<T>& array) {
    return std::vector<T>(array.begin(), array.end());
}

using Ints = std::vector<int32_t>;

TEST(SimplicialMesh, OneTriangle) {
    const Vec3 coordinates[] = {{0, 0, 0}, {3, 0, 0}, {0, 6, 3}};
    const int32_t connectivity[] = {0, 1, 2};
    const vokra::SimplicialMesh mesh(coordinates, connectivity, 3);
    // Three nodes give the offsets 4 to 7. Node 1 reads from slot 5 up to, not including, slot 6
    // and finds element 0.
    EXPECT_EQ(ToVector(mesh._nodeToElements), (Ints{4, 5, 6, 7, 0, 0, 0}));
    EXPECT_EQ(ToVector(mesh._activeNodes), (Ints{0, 1, 2}));
    EXPECT_EQ(ToVector(mesh._connectivityActiveNodes), ToVector(mesh._connectivity));
    ASSERT_EQ(mesh._elementBarycenters.size(), 1u);
    EXPECT_EQ(mesh._elementBarycenters[0], (Vec3{1, 2, 1}));
    EXPECT_EQ(mesh._aabb.min, (Vec3{0, 0, 0}));
    EXPECT_EQ(mesh._aabb.max, (Vec3{3, 6, 3}));
    EXPECT_EQ(mesh._nodesPerElement, 3);
}

TEST(SimplicialMesh, RepeatedNodeIsListedOnce) {
    const Vec3 coordinates[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    const int32_t connectivity[] = {4, 2, 4};
    const vokra::SimplicialMesh mesh(coordinates, connectivity, 3);
    EXPECT_EQ(ToVector(mesh._activeNodes), (Ints{2, 4}));
    // Active indices follow ascending node order, not first appearance: node 2 becomes 0 and node
    // 4 becomes 1.
    EXPECT_EQ(ToVector(mesh._connectivityActiveNodes), (Ints{1, 0, 1}));
    EXPECT_EQ(ToVector(mesh._coordinatesActiveNodes), (std::vector<Vec3>{{2, 0, 0}, {4, 0, 0}}));
    // Node 4 occurs twice in the element, yet its row [7, 8) holds element 0 once. Nodes 0, 1 and
    // 3 have equal start and end offsets, which means empty rows.
    EXPECT_EQ(ToVector(mesh._nodeToElements), (Ints{6, 6, 6, 7, 7, 8, 0, 0}));
    EXPECT_EQ(mesh._activeNodeIndices.size(), 2u);
    EXPECT_EQ(mesh._activeNodeIndices.at(2), 0);
    EXPECT_EQ(mesh._activeNodeIndices.at(4), 1);
}

TEST(SimplicialMesh, TrailingPartialElementIsOnlyActive) {
    const Vec3 coordinates[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5, 5}};
    const int32_t connectivity[] = {0, 1, 2, 4};
    const vokra::SimplicialMesh mesh(coordinates, connectivity, 3);
    EXPECT_EQ(mesh._elementBarycenters.size(), 1u);
    EXPECT_EQ(ToVector(mesh._activeNodes), (Ints{0, 1, 2, 4}));
    EXPECT_EQ(ToVector(mesh._connectivityActiveNodes), (Ints{0, 1, 2, 3}));
    // Four entries at three per element make one whole element. The leftover node 4 has the empty
    // row [9, 9), although it did get active index 3.
    EXPECT_EQ(ToVector(mesh._nodeToElements), (Ints{6, 7, 8, 9, 9, 9, 0, 0, 0}));
}

TEST(SimplicialMesh, EmptyMesh) {
    const vokra::SimplicialMesh mesh({}, {}, 3);
    // Without nodes only the closing offset is left, 0 + 1.
    EXPECT_EQ(ToVector(mesh._nodeToElements), (Ints{1}));
    EXPECT_TRUE(mesh._coordinates.empty());
    EXPECT_TRUE(mesh._activeNodes.empty());
    EXPECT_TRUE(mesh._elementBarycenters.empty());
    EXPECT_TRUE(mesh._activeNodeIndices.empty());
    EXPECT_EQ(mesh._aabb, vokra::Aabb());
}

TEST(SimplicialMesh, AdjacencyOfTetrahedraSharingAFace) {
    // Nodes 1, 2, 3 are shared; rows are ascending element lists.
    const int32_t connectivity[] = {0, 1, 2, 3, 3, 2, 1, 4};
    // Node 1 owns slots 7 and 8, elements 0 and 1; node 4 owns slot 13, element 1 alone.
    EXPECT_EQ(ToVector(vokra::SimplicialMesh::BuildSimplicialMeshAdjacency(5, connectivity, 4)),
              (Ints{6, 7, 9, 11, 13, 14, 0, 0, 1, 0, 1, 0, 1, 1}));
}

TEST(SimplicialMesh, FindBoundaryNodes) {
    const vokra::NdArray<int, 2> edges[] = {{3, 1}, {1, 4}};
    // Node 1 ends both edges but is reported once, and the result is ascending whatever the edge
    // order.
    EXPECT_EQ(ToVector(vokra::SimplicialMesh::FindBoundaryNodes(5, edges)), (Ints{1, 3, 4}));
    EXPECT_TRUE(vokra::SimplicialMesh::FindBoundaryNodes(5, {}).empty());
}

TEST(SimplicialMesh, ObbIsTheAxisAlignedBox) {
    const Vec3 coordinates[] = {{0, 0, 0}, {2, 4, 6}};
    const int32_t connectivity[] = {0, 1, 1};
    const vokra::Obb box = vokra::SimplicialMesh(coordinates, connectivity, 3).GetObb();
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(box.rotation[r][k], r == k ? 1.0f : 0.0f);
    // The box spans (0, 0, 0) to (2, 4, 6), so both arrays agree in x, y and z and differ only in
    // the fourth component.
    const float center[] = {1, 2, 3, 1}, half[] = {1, 2, 3, 0};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(box.center[k], center[k]);
        EXPECT_EQ(box.halfExtents[k], half[k]);
    }
}

TEST(SimplicialMesh, CopyKeepsEveryMember) {
    const Vec3 coordinates[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    const int32_t connectivity[] = {4, 2, 4};
    const vokra::SimplicialMesh mesh(coordinates, connectivity, 3);
    const vokra::SimplicialMesh copy(mesh);
    EXPECT_EQ(ToVector(copy._nodeToElements), ToVector(mesh._nodeToElements));
    EXPECT_EQ(ToVector(copy._connectivityActiveNodes), ToVector(mesh._connectivityActiveNodes));
    EXPECT_EQ(copy._activeNodeIndices, mesh._activeNodeIndices);
    // Equal contents at another address: the copy has its own coordinate storage.
    EXPECT_NE(copy._coordinates.data(), mesh._coordinates.data());
}

}  // namespace

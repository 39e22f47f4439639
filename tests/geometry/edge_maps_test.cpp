/*
 * Builds two views of triangle adjacency from small meshes and compares them with literals: a map
 * from an undirected edge to the triangles touching it, and a half-edge table linked by indices.
 * MapOf feeds triangles straight to the map generator, while the half-edge tests go through a
 * TriangularMesh. Sorted, Rows and EdgeRows turn the results into plain containers that can be
 * compared. Both views say whether a mesh is closed, and their answers can differ when a triangle
 * is repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "mesh_fixtures.h"
#include "vokra_core/geometry/edge_maps.h"
#include "vokra_core/geometry/half_edge_structure.h"
#include "vokra_core/geometry/triangular_mesh.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
using Tri = vokra::NdArray<int, 3>;
using Edge = vokra::NdArray<int, 2>;
using Ints = std::vector<int32_t>;

// The map in key order, for comparison with a literal.
std::map<std::pair<int, int>, Ints> Sorted(const vokra::EdgeToElementsMap& map) {
    // Keys and lists are copied as they come, so a literal also pins which index of an edge comes
    // first and the order of the triangles in a list.
    std::map<std::pair<int, int>, Ints> sorted;
    for (const auto& [key, list] : map) sorted[{key[0], key[1]}] = Ints(list.begin(), list.end());
    return sorted;
}

vokra::EdgeToElementsMap MapOf(const std::vector<Tri>& triangles) {
    return vokra::GenerateEdgeToElementsMap(vokra::Span<const Tri>(triangles.data(), triangles.size()));
}

// Coordinates for node indices 0 .. count - 1 on a spiral, so no triangle is flat.
std::vector<Vec3> Spiral(int count) {
    // Node i sits at angle 1.3 i radians on the unit circle and height 0.25 i: node 0 is (1, 0,
    // 0), node 1 about (0.27, 0.96, 0.25).
    std::vector<Vec3> points(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        points[static_cast<size_t>(i)] = {std::cos(1.3f * i), std::sin(1.3f * i), 0.25f * i};
    }
    return points;
}

vokra::HalfEdgeStructure StructureOf(const std::vector<Tri>& triangles, int nodeCount) {
    const std::vector<Vec3> coordinates = Spiral(nodeCount);
    return vokra::TriangularMesh(coordinates, triangles).GenerateHalfEdgeStructure();
}

// One half-edge in the order the literals use. node is where the half-edge ends, so half-edge 0 of
// triangle (0, 1, 2), running from 0 to 1, has node 1. edge, next and twin are indices, with -1
// for none.
struct HalfEdgeRow {
    int edge, node, element, next, twin;
    bool operator==(const HalfEdgeRow&) const = default;
};

std::vector<HalfEdgeRow> Rows(const vokra::HalfEdgeStructure& s) {
    std::vector<HalfEdgeRow> rows;
    for (const auto& h : s.halfEdges) rows.push_back({h.edge, h.node, h.element, h.next, h.twin});
    return rows;
}

// A row's position is the edge id. The pair {1, 3} in row 1 says that half-edges 1 and 3 run along
// edge 1 in opposite directions; a second value of -1 marks a boundary edge.
std::vector<std::pair<int, int>> EdgeRows(const vokra::HalfEdgeStructure& s) {
    std::vector<std::pair<int, int>> rows;
    for (const auto& e : s.edges) rows.push_back({e.halfEdge, e.twin});
    return rows;
}

TEST(Int2Hash, LowHalfIsTheFirstIndex) {
    // The second index fills the high 32 bits: {3, 5} gives 0x0000000500000003.
    EXPECT_EQ(vokra::Int2Hash()(Edge{3, 5}), (uint64_t{5} << 32) | 3u);
    // A negative first index is sign-extended over the high half.
    EXPECT_EQ(vokra::Int2Hash()(Edge{-1, 7}), ~uint64_t{0});
    EXPECT_TRUE(vokra::Int2Less()(Edge{-1, 9}, Edge{0, 0}));
    EXPECT_TRUE(vokra::Int2Less()(Edge{1, 2}, Edge{1, 3}));
    EXPECT_FALSE(vokra::Int2Less()(Edge{1, 3}, Edge{1, 3}));
}

TEST(EdgeToElementsMap, Cases) {
    using Sorted_t = std::map<std::pair<int, int>, Ints>;
    struct Case {
        const char* what;
        std::vector<Tri> triangles;
        Sorted_t expected;
        // In these rows a list of length 1 leaves the mesh open, while lengths 2 and 6 count as
        // closed. With no edges there is nothing to leave it open.
        bool closed;
    };
    // In the shared-edge row, triangle 0 runs 1 to 2 and triangle 1 runs 2 to 1, yet both land
    // under (1, 2). Triangle (5, 5, 7) has sides 5-5, 5-7 and 7-5, so (5, 7) lists triangle 0
    // twice and (5, 5) once, which keeps it open.
    const Case cases[] = {
        {"no triangles", {}, {}, true},
        {"one triangle", {{0, 1, 2}}, {{{1, 2}, {0}}, {{0, 2}, {0}}, {{0, 1}, {0}}}, false},
        {"shared edge", {{0, 1, 2}, {2, 1, 3}}, {{{0, 1}, {0}}, {{0, 2}, {0}}, {{1, 2}, {0, 1}}, {{1, 3}, {1}}, {{2, 3}, {1}}}, false},
        {"the same triangle twice", {{0, 1, 2}, {0, 1, 2}}, {{{1, 2}, {0, 1}}, {{0, 2}, {0, 1}}, {{0, 1}, {0, 1}}}, true},
        {"repeated node", {{5, 5, 7}}, {{{5, 7}, {0, 0}}, {{5, 5}, {0}}}, false},
        {"edge of three triangles closes", {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {2, 1, 0}, {3, 0, 1}, {4, 1, 0}},
         {{{0, 1}, {0, 1, 2, 3, 4, 5}}, {{1, 2}, {0, 3}}, {{0, 2}, {0, 3}}, {{0, 3}, {1, 4}}, {{1, 3}, {1, 4}},
          {{0, 4}, {2, 5}}, {{1, 4}, {2, 5}}},
         true},
    };
    for (const Case& c : cases) {
        const vokra::EdgeToElementsMap map = MapOf(c.triangles);
        EXPECT_EQ(Sorted(map), c.expected) << c.what;
        EXPECT_EQ(vokra::IsMeshClosed(map), c.closed) << c.what;
    }
    const vokra::test::SurfaceFixture tetrahedron = vokra::test::TetrahedronSurface();
    const vokra::EdgeToElementsMap map = MapOf(tetrahedron.triangles);
    EXPECT_EQ(map.size(), 6u);
    for (const auto& entry : map) EXPECT_EQ(entry.second.size(), 2u);
    EXPECT_TRUE(vokra::IsMeshClosed(map));
}

TEST(HalfEdgeStructure, EmptyMesh) {
    const std::vector<Vec3> coordinates = Spiral(3);
    const vokra::TriangularMesh mesh(coordinates, {});
    const vokra::HalfEdgeStructure s = mesh.GenerateHalfEdgeStructure();
    EXPECT_TRUE(s.halfEdges.empty());
    EXPECT_TRUE(s.edges.empty());
    EXPECT_TRUE(s.elementHalfEdges.empty());
    // nodeHalfEdges is sized by the nodes, not the triangles, and a node without an outgoing
    // half-edge holds -1.
    EXPECT_EQ(Ints(s.nodeHalfEdges.begin(), s.nodeHalfEdges.end()), (Ints{-1, -1, -1}));
    EXPECT_TRUE(vokra::IsMeshClosed(s));
}

TEST(HalfEdgeStructure, OneTriangle) {
    const Vec3 coordinates[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    const Tri triangles[] = {{0, 1, 2}};
    const vokra::TriangularMesh mesh(coordinates, triangles);
    const vokra::HalfEdgeStructure s = mesh.GenerateHalfEdgeStructure();
    EXPECT_EQ(Rows(s), (std::vector<HalfEdgeRow>{{0, 1, 0, 1, -1}, {1, 2, 0, 2, -1}, {2, 0, 0, 0, -1}}));
    EXPECT_EQ(EdgeRows(s), (std::vector<std::pair<int, int>>{{0, -1}, {1, -1}, {2, -1}}));
    // A node refers to a half-edge leaving it: node 1 to half-edge 1, which runs from 1 to 2.
    EXPECT_EQ(Ints(s.nodeHalfEdges.begin(), s.nodeHalfEdges.end()), (Ints{0, 1, 2, -1}));
    EXPECT_EQ(Ints(s.elementHalfEdges.begin(), s.elementHalfEdges.end()), (Ints{0}));
    EXPECT_FALSE(vokra::IsMeshClosed(s));
    std::vector<Vec3> normals(3);
    mesh.ComputeEdgeNormals(s, normals);
    for (const Vec3& n : normals) EXPECT_EQ(n, (Vec3{0, 0, 1}));
}

TEST(HalfEdgeStructure, SharedEdgeHasTwinsAndOneId) {
    const Vec3 coordinates[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
    const Tri triangles[] = {{0, 1, 2}, {2, 1, 3}};
    const vokra::TriangularMesh mesh(coordinates, triangles);
    const vokra::HalfEdgeStructure s = mesh.GenerateHalfEdgeStructure();
    // Half-edges 3 to 5 belong to triangle 1. Half-edge 3 runs from 2 to 1, the reverse of
    // half-edge 1, so they become twins and share edge id 1; the next new id, 3, goes to half-edge
    // 4.
    EXPECT_EQ(Rows(s), (std::vector<HalfEdgeRow>{{0, 1, 0, 1, -1},
                                                 {1, 2, 0, 2, 3},
                                                 {2, 0, 0, 0, -1},
                                                 {1, 1, 1, 4, 1},
                                                 {3, 3, 1, 5, -1},
                                                 {4, 2, 1, 3, -1}}));
    EXPECT_EQ(EdgeRows(s), (std::vector<std::pair<int, int>>{{0, -1}, {1, 3}, {2, -1}, {4, -1}, {5, -1}}));
    std::vector<Vec3> normals(5);
    mesh.ComputeEdgeNormals(s, normals);
    // The triangle normals are (0, 0, 1) and about (-0.58, -0.58, 0.58), so the shared edge should
    // get about (-0.33, -0.33, 0.89).
    Vec3 sum{};
    for (int k = 0; k < 3; ++k) sum[k] = mesh._elementNormals[0][k] + mesh._elementNormals[1][k];
    const float length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(normals[1][k], sum[k] / length, 1e-6f);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(normals[0][k], mesh._elementNormals[0][k], 1e-6f);
        EXPECT_NEAR(normals[3][k], mesh._elementNormals[1][k], 1e-6f);
    }
}

TEST(HalfEdgeStructure, ClosedTetrahedron) {
    const vokra::test::SurfaceFixture f = vokra::test::TetrahedronSurface();
    const vokra::HalfEdgeStructure s = vokra::TriangularMesh(f.coordinates, f.triangles).GenerateHalfEdgeStructure();
    EXPECT_EQ(s.edges.size(), 6u);
    EXPECT_TRUE(vokra::IsMeshClosed(s));
    for (size_t h = 0; h < s.halfEdges.size(); ++h) {
        const auto& half = s.halfEdges[h];
        // Stops here on a missing twin, since -1 cast to size_t would index far outside the vector
        // below.
        ASSERT_NE(half.twin, -1);
        EXPECT_EQ(s.halfEdges[static_cast<size_t>(half.twin)].twin, static_cast<int>(h));
        EXPECT_EQ(s.halfEdges[static_cast<size_t>(half.twin)].edge, half.edge);
    }
}

// The same triangle twice: the edge map calls it closed, the half-edges find no reverse pair.
// Later half-edges of a repeated directed pair win every lookup.
TEST(HalfEdgeStructure, RepeatedDirectedPairs) {
    // Half-edges 3 to 5 repeat the directed pairs of 0 to 2, so the first three keep node and
    // element but get -1 for edge and next. Element 0 also resolves to half-edge 3, the later one
    // running from 0 to 1.
    const vokra::HalfEdgeStructure twice = StructureOf({{0, 1, 2}, {0, 1, 2}}, 3);
    EXPECT_FALSE(vokra::IsMeshClosed(twice));
    EXPECT_TRUE(vokra::IsMeshClosed(MapOf({{0, 1, 2}, {0, 1, 2}})));
    EXPECT_EQ(Rows(twice), (std::vector<HalfEdgeRow>{{-1, 1, 0, -1, -1},
                                                     {-1, 2, 0, -1, -1},
                                                     {-1, 0, 0, -1, -1},
                                                     {0, 1, 1, 4, -1},
                                                     {1, 2, 1, 5, -1},
                                                     {2, 0, 1, 3, -1}}));
    EXPECT_EQ(Ints(twice.elementHalfEdges.begin(), twice.elementHalfEdges.end()), (Ints{3, 3}));

    // Just the pair (0, 1) repeats, in half-edges 0 and 3. Half-edge 2 belongs to triangle 0, but
    // its next is the winner for (0, 1) and so crosses into triangle 1 at half-edge 3.
    const vokra::HalfEdgeStructure sharedPair = StructureOf({{0, 1, 2}, {0, 1, 3}}, 4);
    EXPECT_EQ(Rows(sharedPair), (std::vector<HalfEdgeRow>{{-1, 1, 0, -1, -1},
                                                          {1, 2, 0, 2, -1},
                                                          {2, 0, 0, 3, -1},
                                                          {0, 1, 1, 4, -1},
                                                          {3, 3, 1, 5, -1},
                                                          {4, 0, 1, 3, -1}}));
    EXPECT_EQ(Ints(sharedPair.elementHalfEdges.begin(), sharedPair.elementHalfEdges.end()), (Ints{3, 3}));
    // Node 0 refers to half-edge 3 because 0 lost its pair; node 1 keeps 1, though 4 leaves it
    // too.
    EXPECT_EQ(Ints(sharedPair.nodeHalfEdges.begin(), sharedPair.nodeHalfEdges.end()), (Ints{3, 1, 2, 5}));
}

// On a cube every edge normal is the normalised sum of the normals of its two triangles: along
// a cube edge the diagonal of two faces' normals, across a face diagonal the face's normal.
TEST(HalfEdgeStructure, EdgeNormalsOfACube) {
    vokra::test::SurfaceFixture box = vokra::test::BoxSurface();
    const vokra::TriangularMesh mesh(box.coordinates, box.triangles);
    const vokra::HalfEdgeStructure s = mesh.GenerateHalfEdgeStructure();
    ASSERT_EQ(s.edges.size(), mesh._edges.size());
    // 12 triangles with 3 sides each, shared in pairs, give 18 edges: 12 of the cube and 6 face
    // diagonals.
    ASSERT_EQ(s.edges.size(), 18u);
    EXPECT_TRUE(vokra::IsMeshClosed(s));
    std::vector<Vec3> normals(18);
    mesh.ComputeEdgeNormals(s, normals);
    // Two perpendicular unit normals add up to a vector of length sqrt(2), so multiplying by
    // sqrt(0.5) normalises the sum: (1, 0, 0) and (0, 0, 1) give (0.71, 0, 0.71).
    const float h = std::sqrt(0.5f);
    int diagonalEdges = 0;
    for (size_t j = 0; j < 18; ++j) {
        const auto& first = s.halfEdges[static_cast<size_t>(s.edges[j].halfEdge)];
        // Relies on the mesh being closed, as a twin of -1 would index outside the vector.
        const auto& second = s.halfEdges[static_cast<size_t>(s.edges[j].twin)];
        const Vec3& a = mesh._elementNormals[static_cast<size_t>(first.element)];
        const Vec3& b = mesh._elementNormals[static_cast<size_t>(second.element)];
        if (a == b) {
            ++diagonalEdges;
            EXPECT_EQ(normals[j], a) << j;
        } else {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(normals[j][k], h * (a[k] + b[k]), 1e-6f) << j;
        }
    }
    // One diagonal per face; without this count a wrong split between the two branches could go
    // unnoticed.
    EXPECT_EQ(diagonalEdges, 6);
}

}  // namespace

/*
 * Checks how a triangle mesh is turned into drawable arrays of positions, normals and indices, and
 * how its surface is judged closed. Small meshes with known answers go through the smooth and flat
 * builders, and the results are compared corner by corner with the input. The writers that fill
 * memory given by the caller are then held against the builders' output, so an error common to
 * both only shows in the tests before. Last, two closedness functions are checked against answers
 * written by hand and, on random triangles, against each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "support/small_meshes.h"
#include "viewport/mesh_layout.h"

namespace {

using vokra::dbg::MeshLayout;

using Mesh = vokra::test::small_mesh::IndexedMesh;

// The cube reaches from -0.5 to 0.5 on each axis. The sign test in CubeCornersTakeTheirFaceNormals
// needs it centred on the origin.
Mesh Cube() { return vokra::test::small_mesh::Cube(0.5f); }

// Two triangles on the edge 0-1, the second turned out of the first's plane by the angle.
Mesh Hinge(float degrees) {
    // At 0 degrees vertex 3 lies at (0.5, -1, 0), in the plane of the first triangle. At 90
    // degrees it is at (0.5, 0, -1), and the second normal has turned from (0, 0, 1) to (0, -1,
    // 0). The angle is thus the one between the two normals.
    const float a = degrees * 3.14159265f / 180.0f;
    // The second triangle runs along the shared edge as 1-0, against the first's 0-1, so that both
    // face the same way when unfolded. With equal directions the normals would be opposed at 0
    // degrees.
    return {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5f, -std::cos(a), -std::sin(a)}, {0, 1, 2, 1, 0, 3}};
}

MeshLayout Smooth(const Mesh& mesh) {
    MeshLayout layout;
    vokra::dbg::BuildSmoothLayout({mesh.positions.data(), mesh.positions.size()},
                                  {mesh.indices.data(), mesh.indices.size()}, layout);
    return layout;
}

// Not for layouts with degenerate triangles, whose normals are zero. A failed ASSERT leaves only
// this helper; the calling test goes on.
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
    // The hinge has 4 input vertices. Kept smooth, it shares both ends of the edge; split, each
    // end is doubled, giving 6. The pair 79 and 81 brackets the crease angle, so moving that limit
    // out of this range breaks a case.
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
                // Corner i of the layout must answer to corner i of the input, so splitting may
                // renumber vertices but not reorder corners. Exact equality holds because
                // positions are carried over, not computed.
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
        // Holds axes without their sign; the sign is checked at each corner below.
        std::set<int> sameNormal;
        for (int k = 0; k < 3; ++k) {
            const float* n = layout.normals.data() + 3 * layout.indices[3 * t + k];
            const float* p = layout.positions.data() + 3 * layout.indices[3 * t + k];
            int axis = 0;
            for (int a = 0; a < 3; ++a) {
                // A unit normal can have only one component this large. If none is, axis stays 0.
                if (std::abs(n[a]) > 0.999f) axis = a;
            }
            // On the face x = -0.5 the outward normal is (-1, 0, 0), and the product is 0.5; an
            // inward normal would give -0.5.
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
    // The cube's 36 corners each get a vertex of their own: 108 floats.
    ASSERT_EQ(layout.positions.size(), 3 * cube.indices.size());
    ExpectUnitNormals(layout);
    // With nothing shared, the indices simply count up: 0, 1, 2 and so on to 35.
    for (size_t i = 0; i < layout.indices.size(); ++i) EXPECT_EQ(layout.indices[i], static_cast<int>(i));
    // The three normals of a triangle are equal.
    for (size_t t = 0; t < 12; ++t) {
        // A triangle takes nine floats of normals, so its second and third corners start 3 and 6
        // floats after the first.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(layout.normals[9 * t + k], layout.normals[9 * t + 3 + k]);
            EXPECT_EQ(layout.normals[9 * t + k], layout.normals[9 * t + 6 + k]);
        }
    }
}

TEST(FlatLayout, DegenerateTriangleKeepsAZeroNormal) {
    // The three points lie on one line, so the cross product of the edges is zero. Dividing by its
    // length would give NaN, which fails the comparison with 0.
    const std::vector<float> positions = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    const std::vector<int> indices = {0, 1, 2};
    MeshLayout layout;
    vokra::dbg::BuildFlatLayout({positions.data(), positions.size()}, {indices.data(), indices.size()}, layout);
    for (float n : layout.normals) EXPECT_EQ(n, 0.0f);
}

}  // namespace

// Closedness filed by vertex gives the answers of a sort of all edge keys, on meshes of every
// kind of edge and on indices too sparse to file by vertex.
// A layout written into room where it is drawn is the layout built as arrays, its indices
// moved by the room's first vertex, whatever stood in the room before.
TEST(WrittenLayout, IsTheBuiltLayoutMovedToItsRoom) {
    using Write = size_t (*)(vokra::Span<const float>, vokra::Span<const int>, const vokra::dbg::LayoutRoom&);
    using Build = void (*)(vokra::Span<const float>, vokra::Span<const int>, MeshLayout&);
    struct Case {
        const char* what;
        Mesh mesh;
        Build build;
        Write write;
    };
    const Case cases[] = {
        {"smooth cube", Cube(), vokra::dbg::BuildSmoothLayout, vokra::dbg::WriteSmoothLayout},
        {"smooth ball", vokra::test::small_mesh::UvSphere(1.0f, 6, 9), vokra::dbg::BuildSmoothLayout,
         vokra::dbg::WriteSmoothLayout},
        {"smooth hinge", Hinge(100.0f), vokra::dbg::BuildSmoothLayout, vokra::dbg::WriteSmoothLayout},
        {"flat cube", Cube(), vokra::dbg::BuildFlatLayout, vokra::dbg::WriteFlatLayout},
    };
    for (const Case& c : cases) {
        const vokra::Span<const float> positions = {c.mesh.positions.data(), c.mesh.positions.size()};
        const vokra::Span<const int> indices = {c.mesh.indices.data(), c.mesh.indices.size()};
        MeshLayout built;
        c.build(positions, indices, built);
        const size_t corners = c.mesh.indices.size();
        // Room for the worst case, a vertex for each corner. The smooth cube fills only 72 of its
        // 108 floats. The 7s stand for old contents, which would show up in the comparison if a
        // writer added to them or skipped a value.
        std::vector<float> roomPositions(3 * corners, 7.0f), roomNormals(3 * corners, 7.0f);
        std::vector<uint32_t> roomIndices(corners, 7);
        const uint32_t first = 1000;
        const size_t written =
            c.write(positions, indices, {roomPositions.data(), roomNormals.data(), roomIndices.data(), first});
        ASSERT_EQ(written, built.positions.size() / 3) << c.what;
        // Only the written part is compared; what lies beyond it is left open.
        EXPECT_EQ(std::vector<float>(roomPositions.begin(), roomPositions.begin() + 3 * written),
                  std::vector<float>(built.positions.begin(), built.positions.end()))
            << c.what;
        EXPECT_EQ(std::vector<float>(roomNormals.begin(), roomNormals.begin() + 3 * written),
                  std::vector<float>(built.normals.begin(), built.normals.end()))
            << c.what;
        std::vector<uint32_t> moved;
        // With the room's first vertex at 1000, built index 5 must be written as 1005.
        for (const int index : built.indices) moved.push_back(static_cast<uint32_t>(index) + first);
        EXPECT_EQ(roomIndices, moved) << c.what;
    }
}

// In these cases a surface is closed when it has a triangle and no edge, taken without direction,
// is used just once. Three uses are enough, as {3, 3, 3} shows, so this is not a test for even
// counts.
TEST(ClosedSurface, AnswersAsTheSortOfAllEdges) {
    using vokra::test::small_mesh::Tetrahedron;
    using vokra::test::small_mesh::UvSphere;
    const Mesh tetra = Tetrahedron();
    std::vector<int> twoTetras = tetra.indices;
    // Moves vertices 2 and 3 to 4 and 5 and keeps 0 and 1, so the copy shares only the edge 0-1,
    // which then has four triangles.
    for (const int index : tetra.indices) twoTetras.push_back(index == 2 || index == 3 ? index + 2 : index);
    std::vector<int> openCube = Cube().indices;
    // Six indices are two triangles, one face of the cube; the edges around the hole are left with
    // one use each.
    openCube.resize(openCube.size() - 6);
    std::vector<int> randomSoup;
    // The fixed seed gives the same numbers in each run. The rounds at the end draw on from the
    // same generator, so changing the number of draws here changes their soups too.
    std::mt19937 random(7);
    for (int k = 0; k < 3000; ++k) randomSoup.push_back(static_cast<int>(random() % 200));
    struct Case {
        const char* what;
        std::vector<int> indices;
        bool closed;
    };
    const Case cases[] = {
        {"no triangles", {}, false},
        {"a partial triangle", {0, 1}, false},
        {"one triangle", {0, 1, 2}, false},
        {"a triangle and its back", {0, 1, 2, 0, 2, 1}, true},
        {"a tetrahedron", tetra.indices, true},
        {"a cube", Cube().indices, true},
        {"a sphere", UvSphere(1.0f, 40, 60).indices, true},
        {"a cube without a face", openCube, false},
        {"two tetrahedra on one edge (non-manifold)", twoTetras, true},
        {"three triangles on one edge, one open", {0, 1, 2, 1, 0, 3, 0, 1, 4}, false},
        {"a degenerate triangle with a repeated corner", {0, 0, 1}, false},
        {"a degenerate triangle and its twin", {0, 0, 1, 1, 0, 0}, true},
        {"a triangle shrunk to a point: its one edge three times", {3, 3, 3}, true},
        {"a dense random soup", randomSoup, false},
        {"sparse indices", {0, 1, 1000000, 1, 0, 1000000}, true},
        {"negative indices", {-1, 0, 1, 0, -1, 1}, true},
        {"negative and open", {-1, 0, 1}, false},
    };
    for (const Case& c : cases) {
        const vokra::Span<const int> indices = {c.indices.data(), c.indices.size()};
        EXPECT_EQ(vokra::dbg::IsClosedSurface(indices), c.closed) << c.what;
        EXPECT_EQ(vokra::dbg::IsClosedSurfaceBySortedEdges(indices), c.closed) << c.what;
    }
    // Random soups dense enough to close now and then, against the sort.
    for (int round = 0; round < 200; ++round) {
        std::vector<int> soup;
        // Rounds use 3 to 9 vertices and 2 to 10 triangles: round 10 has 6 vertices and 3
        // triangles. So few vertices make edges repeat often, and the two cycles of 7 and 9 pair
        // every vertex count with every triangle count within 63 rounds.
        const int vertices = 3 + round % 7;
        for (int k = 0; k < 3 * (2 + round % 9); ++k) soup.push_back(static_cast<int>(random() % vertices));
        const vokra::Span<const int> indices = {soup.data(), soup.size()};
        // No answer is known beforehand here, so only agreement is checked.
        EXPECT_EQ(vokra::dbg::IsClosedSurface(indices), vokra::dbg::IsClosedSurfaceBySortedEdges(indices))
            << "round " << round;
    }
}

/*
 * Checks the functions that build triangle and tetrahedron meshes, from raw points or from grid
 * sizes, against small results worked out by hand. The welding tests expect either a mesh with
 * merged vertices or a null pointer. The generator tests take a pair of nodes and elements,
 * compare it with literal values, and feed it to TriangularMesh or TetrahedralMesh, whose normals,
 * total measure and boundary count confirm winding and conformity. Invalid arguments are observed
 * through an AssertionRecorder, which has to exist before the call that asserts.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/assertion_recorder.h"
#include "vokra_core/geometry/tetrahedral_mesh.h"
#include "vokra_core/geometry/triangular_mesh.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
using Tri = vokra::NdArray<int, 3>;
using Tet = vokra::NdArray<int, 4>;

// Copying into a std::vector lets a result be compared with a literal list by size and order as
// well as by value.
template <typename T>
std::vector<T> ToVector(const vokra::DynamicArray<T>& array) {
    return std::vector<T>(array.begin(), array.end());
}

// Signed volume, computed here in double from the corners.
double Volume(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    // Each corner is widened to double before the subtraction, so the edge vectors carry no float
    // rounding.
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    const double w[3] = {double(d[0]) - a[0], double(d[1]) - a[1], double(d[2]) - a[2]};
    // The triple product u . (v x w) is positive when d lies on the side that (b - a) x (c - a)
    // points to. For the corners (0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1) it is 1, giving the
    // volume 1/6.
    return (u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
            u[2] * (v[0] * w[1] - v[1] * w[0])) /
           6.0;
}

TEST(TriangularMeshFromClusteredVertices, WeldsRepeatedPoints) {
    // Point 3 repeats point 2 and point 4 repeats point 1, so they take the earlier indices; point
    // 5 is new and becomes node 3. The second triangle {3, 4, 5} therefore turns into {2, 1, 3},
    // and the nodes keep the order of first appearance.
    const std::vector<Vec3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
    const std::vector<Tri> triangles = {{0, 1, 2}, {3, 4, 5}};
    const auto mesh = vokra::TriangularMeshFromClusteredVertices(points, triangles, 1e-6f);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(ToVector(mesh->_coordinates), (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
    EXPECT_EQ(ToVector(mesh->_connectivity), (std::vector<int32_t>{0, 1, 2, 2, 1, 3}));
}

TEST(TriangularMeshFromClusteredVertices, Refusals) {
    const float d = 0.01f;
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        std::vector<Tri> triangles;
        float distance;
    };
    // Apart from the first, the cases contain points that coincide or share a cell, so "nothing
    // merges" cannot be what refuses them. In the collapse case points 0 and 1 both fall in cell
    // 0, which leaves triangle {0, 1, 2} with two equal corners. In the last case 1e30 / 1e-6 =
    // 1e36, far above the 64-bit limit of about 9.2e18.
    const Case cases[] = {
        {"nothing merges", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, 1e-6f},
        {"a triangle collapses", {{0, 0, 0}, {0.5f * d, 0.5f * d, 0}, {0, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {1, 3, 0}}, d},
        {"zero distance", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 2, 3}, {1, 2, 3}}, 0.0f},
        {"negative distance", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 2, 3}, {1, 2, 3}}, -1.0f},
        {"cell beyond 64 bits", {{1e30f, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 3}, {0, 2, 3}}, 1e-6f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vokra::TriangularMeshFromClusteredVertices(c.points, c.triangles, c.distance), nullptr) << c.name;
    }
}

// Cells are truncated toward zero, so the cell at zero spans (-d, d).
TEST(TriangularMeshFromClusteredVertices, CellsAtZeroAreDoubleWidth) {
    const float d = 0.01f;
    struct Case {
        float a, b;
        bool merged;
    };
    // In units of d, 0.4 and -0.4 both truncate to 0 and 1.1 and 1.9 both to 1, so they merge; 0.9
    // and 1.1 give 0 and 1, and -0.9 and -1.1 give 0 and -1, so they stay apart.
    const Case cases[] = {{0.4f, -0.4f, true}, {0.9f, 1.1f, false}, {1.1f, 1.9f, true}, {-0.9f, -1.1f, false}};
    for (const Case& c : cases) {
        const std::vector<Vec3> points = {{c.a * d, 0, 0}, {c.b * d, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        // Each triangle uses just one of the two candidate points, so merging them cannot collapse
        // a triangle. A null result then means that nothing merged.
        const std::vector<Tri> triangles = {{0, 2, 3}, {1, 3, 2}};
        const auto mesh = vokra::TriangularMeshFromClusteredVertices(points, triangles, d);
        EXPECT_EQ(mesh != nullptr, c.merged) << c.a << " " << c.b;
        if (mesh) {
            EXPECT_EQ(mesh->_coordinates[0][0], c.a * d) << "the first vertex represents its cell";
        }
    }
}

TEST(UniformSquareTriangularMeshData, SingleCell) {
    // The 2 x 2 square is centred on the origin, hence corners at -1 and 1, and both triangles are
    // counterclockwise seen from +z.
    const auto [nodes, triangles] = vokra::UniformSquareTriangularMeshData({1, 1}, {2, 2}, 2);
    EXPECT_EQ(ToVector(nodes), (std::vector<Vec3>{{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}}));
    EXPECT_EQ(ToVector(triangles), (std::vector<Tri>{{0, 1, 2}, {1, 3, 2}}));
    const vokra::TriangularMesh mesh(nodes, triangles);
    for (const Vec3& n : mesh._elementNormals) EXPECT_EQ(n, (Vec3{0, 0, 1}));
}

TEST(UniformSquareTriangularMeshData, EveryAxisFacesItself) {
    for (int axis = 0; axis < 3; ++axis) {
        // 3 x 2 cells need 4 x 3 = 12 nodes and 3 x 2 x 2 = 12 triangles. Node 6 is (i, j) = (2,
        // 1), at -1.5 + 2 * 1 = 0.5 and -2 + 1 * 2 = 0.
        const auto [nodes, triangles] = vokra::UniformSquareTriangularMeshData({3, 2}, {3, 4}, axis);
        ASSERT_EQ(nodes.size(), 12u);
        ASSERT_EQ(triangles.size(), 12u);
        // Node (i, j) = index j * 4 + i: first coordinate along axis + 1, second along axis + 2.
        EXPECT_FLOAT_EQ(nodes[6][(axis + 1) % 3], 0.5f);
        EXPECT_EQ(nodes[6][(axis + 2) % 3], 0.0f);
        for (const Vec3& p : nodes) EXPECT_EQ(p[axis], 0.0f);
        const vokra::TriangularMesh mesh(nodes, triangles);
        for (const Vec3& n : mesh._elementNormals) EXPECT_NEAR(n[axis], 1.0f, 1e-6f) << axis;
        EXPECT_NEAR(mesh._totalMeasure, 12.0f, 1e-5f);
    }
}

TEST(UniformCubeTetMeshData, UnitCube) {
    const auto [nodes, tets] = vokra::UniformCubeTetMeshData({1, 1, 1}, {1, 1, 1});
    EXPECT_EQ(ToVector(nodes), (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1},
                                                  {0, 1, 1}, {1, 1, 1}}));
    // Four tetrahedra cut off the corners 0, 6, 5 and 3 with volume 1/6 each; the last one, {1, 2,
    // 4, 7}, fills the middle with the remaining 1/3.
    EXPECT_EQ(ToVector(tets), (std::vector<Tet>{{0, 1, 2, 4}, {6, 7, 4, 2}, {5, 4, 7, 1}, {3, 2, 1, 7}, {1, 2, 4, 7}}));
}

TEST(UniformCubeTetMeshData, TwoCellsConform) {
    // The first cell cuts its x = 1 face along c100-c111, while the same pattern repeated would
    // cut the neighbour's touching face along c010-c001. Those diagonals cross, so the pattern has
    // to alternate for the cells to share triangles.
    const auto [nodes, tets] = vokra::UniformCubeTetMeshData({2, 1, 1}, {2, 1, 1});
    ASSERT_EQ(nodes.size(), 12u);
    ASSERT_EQ(tets.size(), 10u);
    // The second cell takes the odd pattern: its first tetrahedron is (c100, c000, c101, c110).
    EXPECT_EQ(tets[5], (Tet{2, 1, 8, 5}));
    double total = 0.0;
    for (const Tet& t : tets) {
        const double v = Volume(nodes[t[0]], nodes[t[1]], nodes[t[2]], nodes[t[3]]);
        // The sum alone could hide an inverted tetrahedron, so the sign is checked for each one.
        EXPECT_GT(v, 0.0);
        total += v;
    }
    EXPECT_NEAR(total, 2.0, 1e-12);
    // Declared before the mesh so that an assertion raised during its construction would be
    // recorded.
    vokra::test::AssertionRecorder recorder;
    const vokra::TetrahedralMesh mesh(nodes, tets);
    EXPECT_TRUE(recorder.Records().empty());
    // Two unit squares per face of the 2 x 1 x 1 box, two triangles each: a conforming mesh has
    // no interior face counted as boundary.
    EXPECT_EQ(mesh._numBoundaryFaces, 20u);
    EXPECT_NEAR(mesh._totalMeasure, 2.0f, 1e-6f);
}

TEST(MeshGenerators, InvalidArgumentsAssert) {
    struct Case {
        const char* name;
        bool (*run)();
        const char* expression;
        const char* message;
    };
    // The lambdas capture nothing and so convert to plain function pointers. Each returns whether
    // one of the generated arrays is empty, and the expression strings must match the text of the
    // asserted conditions exactly.
    const Case cases[] = {
        {"square n", [] { return vokra::UniformSquareTriangularMeshData({0, 1}, {1, 1}, 2).first.empty(); },
         "n[0] > 0 && n[1] > 0", "Invalid number of elements"},
        {"square axis", [] { return vokra::UniformSquareTriangularMeshData({1, 1}, {1, 1}, 3).first.empty(); },
         "axis >= 0 && axis < 3", "Invalid axis"},
        {"cube n", [] { return vokra::UniformCubeTetMeshData({1, -1, 1}, {1, 1, 1}).second.empty(); },
         "n[0] > 0 && n[1] > 0 && n[2] > 0", "Invalid number of elements"},
    };
    for (const Case& c : cases) {
        // A fresh recorder per case keeps the expected count at one. The size is asserted first
        // because the lines below index record 0.
        vokra::test::AssertionRecorder recorder;
        EXPECT_TRUE(c.run()) << c.name;
        ASSERT_EQ(recorder.Records().size(), 1u) << c.name;
        EXPECT_EQ(recorder.Records()[0].expression, c.expression) << c.name;
        EXPECT_EQ(recorder.Records()[0].message, c.message) << c.name;
    }
}

}  // namespace

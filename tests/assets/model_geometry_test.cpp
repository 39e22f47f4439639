/*
 * Checks how BuildVokraModelGeometry turns a model's mesh, box, plane or sphere into positions,
 * normals and triangle indices. Tests fill a ModelData, pass it through Build, which starts from
 * stale output arrays, and look at the returned Built. The small vector helpers work in double and
 * serve the geometric checks, above all ExpectWoundOutward. Tests that pass no converter get the
 * default one, from FLU to the FUR render space; those that pass kIdentity can compare with source
 * coordinates directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "vokra_core/model/model_data.h"
#include "vokra_core/utils/coordinate_space_converter.h"
#include "vokra_renderer/model_geometry.h"

namespace {

using vokra::CoordinateSpace;
using vokra::CoordinateSpaceAxes;
using vokra::CoordinateSpaceConverter;
using vokra::ModelData;

// The return value and the three output arrays of one call. Both counts divide by 3 and round
// down, so a partial triple would not show in them.
struct Built {
    bool ok = false;
    std::vector<float> positions, normals;
    std::vector<int> indices;
    size_t VertexCount() const { return positions.size() / 3; }
    size_t TriangleCount() const { return indices.size() / 3; }
};

// A null converter is passed on as it is and selects the default conversion.
Built Build(const ModelData& model, const CoordinateSpaceConverter* converter) {
    Built b;
    // Outputs hold stale data before the call: they must be cleared.
    b.positions = {9, 9, 9};
    b.normals = {9};
    b.indices = {7, 7};
    b.ok = vokra_renderer::BuildVokraModelGeometry(model, converter, b.positions, b.normals, b.indices);
    return b;
}

// The same space on both sides, so coordinates come out as they went in.
const CoordinateSpaceConverter kIdentity(CoordinateSpace(CoordinateSpaceAxes::FLU, 1.0),
                                         CoordinateSpace(CoordinateSpaceAxes::FLU, 1.0));

// perElement is the number of indices in one element: 2 for edges, 3 for triangles, 4 for
// tetrahedra. Nothing is checked here, so tests can build broken meshes on purpose.
vokra::MeshData MakeMesh(int perElement, std::vector<float> coordinates, std::vector<int32_t> connectivity) {
    vokra::MeshData mesh;
    mesh.nodesPerElement = perElement;
    for (float c : coordinates) mesh.coordinates.push_back(c);
    for (int32_t i : connectivity) mesh.connectivity.push_back(i);
    return mesh;
}

vokra::MeshData UnitTriangle() { return MakeMesh(3, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}); }

struct Vec {
    double x, y, z;
};
Vec At(const std::vector<float>& v, size_t i) { return {v[3 * i], v[3 * i + 1], v[3 * i + 2]}; }
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// For two edges of a triangle this points to the side from which the corners run
// counter-clockwise, and its length is twice the area.
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Norm(Vec a) { return std::sqrt(Dot(a, a)); }

// Every triangle's cross product points away from the given interior point.
void ExpectWoundOutward(const Built& b, Vec inside, const std::string& what) {
    // With no triangles the loop checks nothing, so the count needs a test of its own.
    for (size_t t = 0; t < b.TriangleCount(); ++t) {
        const Vec p0 = At(b.positions, b.indices[3 * t]);
        const Vec p1 = At(b.positions, b.indices[3 * t + 1]);
        const Vec p2 = At(b.positions, b.indices[3 * t + 2]);
        const Vec centroid{(p0.x + p1.x + p2.x) / 3, (p0.y + p1.y + p2.y) / 3, (p0.z + p1.z + p2.z) / 3};
        // For corners (0,0,0), (1,0,0), (0,1,0) and an inside point (0,0,-1), the cross product is
        // (0,0,1) and the centroid lies 1 above the point: the result is 1 and passes. Swapping
        // two corners gives -1. A triangle without area, or one whose plane holds the inside
        // point, gives about 0 and cannot be relied on to pass.
        EXPECT_GT(Dot(Cross(Sub(p1, p0), Sub(p2, p0)), Sub(centroid, inside)), 0.0) << what << " triangle " << t;
    }
}

TEST(ModelGeometry, WhatIsDrawn) {
    vokra::Box box;
    box.halfExtents = {0.5f, 0.5f, 0.5f};
    vokra::Plane plane;
    vokra::Sphere sphere{{0, 0, 0}, 1.0f};
    struct Case {
        const char* name;
        std::optional<vokra::MeshData> mesh;
        bool withBox, withPlane, withSphere;
        bool ok;
        size_t vertices, triangles;
    };
    // The order is mesh, box, plane, sphere, and the first one present decides: an edge mesh gives
    // nothing even though a box is there too. A box has 6 faces of 4 corners, hence 24 vertices
    // and 12 triangles. The sphere's 561 and 960 fit a grid of 17 by 33 vertices with 32 triangles
    // in each of the two pole bands and 64 in each of the other 14. Five indices leave one whole
    // triangle.
    const Case cases[] = {
        {"mesh before box", UnitTriangle(), true, false, false, true, 3, 1},
        {"box before plane and sphere", std::nullopt, true, true, true, true, 24, 12},
        {"plane before sphere", std::nullopt, false, true, true, true, 4, 2},
        {"sphere", std::nullopt, false, false, true, true, 561, 960},
        {"nothing drawable", std::nullopt, false, false, false, false, 0, 0},
        {"edges are not drawn", MakeMesh(2, {0, 0, 0, 1, 0, 0}, {0, 1}), true, false, false, false, 0, 0},
        // No triangles: the nodes are there, the indices are not.
        {"empty connectivity", MakeMesh(3, {0, 0, 0, 1, 0, 0}, {}), false, false, false, false, 2, 0},
        {"trailing partial triangle", MakeMesh(3, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 1, 2}), false, false, false,
         true, 3, 1},
    };
    for (const Case& c : cases) {
        ModelData model;
        model.mesh = c.mesh;
        if (c.withBox) model.box = box;
        if (c.withPlane) model.plane = plane;
        if (c.withSphere) model.sphere = sphere;
        const Built b = Build(model, nullptr);
        EXPECT_EQ(b.ok, c.ok) << c.name;
        EXPECT_EQ(b.VertexCount(), c.vertices) << c.name;
        EXPECT_EQ(b.TriangleCount(), c.triangles) << c.name;
        if (c.ok) {
            EXPECT_EQ(b.normals.size(), b.positions.size()) << c.name;
        }
        // The mesh with empty connectivity fails too but keeps its 2 vertices, so it is left out
        // of this check.
        if (!c.ok && c.vertices == 0) {
            EXPECT_TRUE(b.normals.empty() && b.indices.empty()) << c.name;
        }
    }
}

// Indices from a file or a caller that point outside the nodes are refused before anything reads
// through them.
TEST(ModelGeometry, AnIndexOutsideTheNodesGivesNothing) {
    // Both ends of the range for both element kinds: an index equal to the node count (3 of 3, 4
    // of 4) and a negative one.
    const vokra::MeshData meshes[] = {
        MakeMesh(3, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3}),
        MakeMesh(3, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, -1, 2}),
        MakeMesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, 4}),
        MakeMesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, -7}),
    };
    for (const vokra::MeshData& mesh : meshes) {
        ModelData model;
        model.mesh = mesh;
        const Built b = Build(model, nullptr);
        EXPECT_FALSE(b.ok);
        EXPECT_TRUE(b.positions.empty() && b.normals.empty() && b.indices.empty());
    }
}

// A model that skipped validation may hold a tetrahedron without volume, which has no outward
// boundary: it gives nothing rather than stopping the process.
TEST(ModelGeometry, AFlatTetrahedronGivesNothing) {
    // Four nodes in the plane z = 0, then an element that names node 2 twice, then a good element
    // followed by one that names node 0 twice. The last shows that one flat element refuses the
    // whole mesh.
    const vokra::MeshData meshes[] = {
        MakeMesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 3}),
        MakeMesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, 2}),
        MakeMesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, 3, 0, 1, 2, 0}),
    };
    for (const vokra::MeshData& mesh : meshes) {
        ModelData model;
        model.mesh = mesh;
        const Built b = Build(model, nullptr);
        EXPECT_FALSE(b.ok);
        EXPECT_TRUE(b.positions.empty() && b.normals.empty() && b.indices.empty());
    }
}

// FLU to FUR by hand: forward stays x, up (source z) becomes y, left (source y) becomes -z.
TEST(ModelGeometry, TheDefaultConverterTakesMeshesToRenderSpace) {
    // The triangle lies in the plane x = 1, and its first node (1, 2, 3) becomes (1, 3, -2).
    ModelData model;
    model.mesh = MakeMesh(3, {1, 2, 3, 1, 3, 3, 1, 2, 4}, {0, 1, 2});
    const Built b = Build(model, nullptr);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.positions, (std::vector<float>{1, 3, -2, 1, 3, -3, 1, 4, -2}));
    EXPECT_EQ(b.indices, (std::vector<int>{0, 1, 2}));
    // Source normal (1, 0, 0) stays +x.
    for (size_t v = 0; v < 3; ++v) {
        EXPECT_NEAR(b.normals[3 * v], 1.0f, 1e-6f);
        EXPECT_NEAR(b.normals[3 * v + 1], 0.0f, 1e-6f);
        EXPECT_NEAR(b.normals[3 * v + 2], 0.0f, 1e-6f);
    }
}

TEST(ModelGeometry, AMirroringConverterKeepsTheTriangleOrderAndTurnsTheSourceNormals) {
    // FLU to FRU at 2 units per metre: y is mirrored and lengths double.
    const CoordinateSpaceConverter mirror(CoordinateSpace(CoordinateSpaceAxes::FLU, 1.0),
                                          CoordinateSpace(CoordinateSpaceAxes::FRU, 2.0));
    // The node (0, 1, 0) becomes (0, -2, 0).
    ModelData model;
    model.mesh = UnitTriangle();
    const Built b = Build(model, &mirror);
    ASSERT_TRUE(b.ok);
    // With the order kept, the mirrored corners wind the other way: their cross product is (0, 0,
    // -4), while the expected normals are +z. Normals therefore have to come from the source
    // triangle and be turned, not be computed from the converted positions.
    EXPECT_EQ(b.indices, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(b.positions, (std::vector<float>{0, 0, 0, 2, 0, 0, 0, -2, 0}));
    // The source normal is +z; the mirror leaves z alone and the scale does not touch normals.
    EXPECT_EQ(b.normals, (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
}

TEST(ModelGeometry, ANodeOfNoTriangleIsAVertexWithAZeroNormal) {
    ModelData model;
    model.mesh = MakeMesh(3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}, {0, 1, 2});
    const Built b = Build(model, &kIdentity);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.VertexCount(), 4u);
    // Skips the 9 floats of the three used vertices. The unused node stays in the output, so node
    // numbers remain valid as vertex indices.
    EXPECT_EQ(std::vector<float>(b.normals.begin() + 9, b.normals.end()), (std::vector<float>{0, 0, 0}));
}

TEST(ModelGeometry, TetrahedraAreDrawnByTheirOutwardBoundary) {
    struct Case {
        const char* name;
        vokra::MeshData mesh;
        size_t vertices, triangles;
        Vec inside;
    };
    // A face shared by two elements is inside the body and is dropped: two tetrahedra have 8
    // faces, less the shared one counted twice, which leaves 6. The inside point of that case lies
    // on the shared face, so drawing it by mistake would also fail the winding check. Node 4 of
    // the last case stays a vertex but is in no triangle, and the leftover indices 4 and 0 make no
    // element.
    const Case cases[] = {
        {"one tetrahedron", MakeMesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, 3}), 4, 4, {0.1, 0.1, 0.1}},
        // Given with negative volume: still wound outward.
        {"one inverted tetrahedron", MakeMesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 2, 1, 3}), 4, 4,
         {0.1, 0.1, 0.1}},
        {"two sharing a face", MakeMesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1}, {0, 1, 2, 3, 0, 2, 1, 4}), 5,
         6, {0.1, 0.1, 0.0}},
        {"interior node and trailing partial element",
         MakeMesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.2f, 0.2f, 0.2f}, {0, 1, 2, 3, 4, 0}), 5, 4,
         {0.1, 0.1, 0.1}},
    };
    for (const Case& c : cases) {
        ModelData model;
        model.mesh = c.mesh;
        const Built b = Build(model, &kIdentity);
        ASSERT_TRUE(b.ok) << c.name;
        EXPECT_EQ(b.VertexCount(), c.vertices) << c.name;
        EXPECT_EQ(b.TriangleCount(), c.triangles) << c.name;
        ExpectWoundOutward(b, c.inside, c.name);
    }
}

TEST(ModelGeometry, AUnitBoxInRenderSpace) {
    ModelData model;
    model.box = vokra::Box{};
    model.box->halfExtents = {0.5f, 0.5f, 0.5f};
    const Built b = Build(model, nullptr);
    ASSERT_TRUE(b.ok);
    // Corners are not shared between faces, since each face needs its own normal: 6 times 4.
    ASSERT_EQ(b.VertexCount(), 24u);
    EXPECT_EQ(b.TriangleCount(), 12u);
    for (float c : b.positions) EXPECT_EQ(std::fabs(c), 0.5f);
    // The first face is source +X, which stays +X in render space; its corners 1, 2, 6, 5 map
    // (x, y, z) to (x, z, -y).
    EXPECT_EQ(std::vector<float>(b.positions.begin(), b.positions.begin() + 12),
              (std::vector<float>{0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0.5f, 0.5f}));
    ExpectWoundOutward(b, {0, 0, 0}, "box");
    // Every vertex normal is the unit normal of its face, pointing the way its corner lies.
    for (size_t v = 0; v < b.VertexCount(); ++v) {
        const Vec n = At(b.normals, v);
        EXPECT_NEAR(Norm(n), 1.0, 1e-6) << v;
        // Every corner of a face lies half an extent out along that face's normal, so the product
        // is 0.5; a normal pointing inward would give -0.5.
        EXPECT_NEAR(Dot(n, At(b.positions, v)), 0.5, 1e-6) << v;
    }
}

TEST(ModelGeometry, ARotatedOffsetBox) {
    // A quarter turn about z: source +X faces +Y.
    ModelData model;
    model.box = vokra::Box{};
    model.box->center = {1, 2, 3};
    model.box->halfExtents = {2, 1, 1};
    // The sine and cosine of 45 degrees, the half angle of a quarter turn. The rotation is ordered
    // x, y, z, w, so the two values are z and w.
    const float s = std::sqrt(0.5f);
    model.box->rotation = {0, 0, s, s};
    const Built b = Build(model, &kIdentity);
    ASSERT_TRUE(b.ok);
    EXPECT_NEAR(b.normals[0], 0.0f, 1e-6f);
    EXPECT_NEAR(b.normals[1], 1.0f, 1e-6f);
    EXPECT_NEAR(b.normals[2], 0.0f, 1e-6f);
    // The first four vertices are the source +X face. After the turn it lies at the centre's y of
    // 2 plus the x half extent of 2, which is 4.
    for (size_t v = 0; v < 4; ++v) EXPECT_NEAR(b.positions[3 * v + 1], 2.0f + 2.0f, 1e-5f) << v;
    ExpectWoundOutward(b, {1, 2, 3}, "rotated box");
}

TEST(ModelGeometry, APlaneIsASquareOfSideTen) {
    ModelData model;
    // The normal has length 2 on purpose. The square must lie at z = 1, so the distance counts
    // along the unit normal; without that scaling it would land at 2 or 0.5.
    model.plane = vokra::Plane{{0, 0, 2}, 1.0f};
    const Built b = Build(model, &kIdentity);
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.VertexCount(), 4u);
    EXPECT_EQ(b.indices, (std::vector<int>{0, 1, 2, 0, 2, 3}));
    for (size_t v = 0; v < 4; ++v) {
        EXPECT_NEAR(b.positions[3 * v + 2], 1.0f, 1e-6f);
        // Half of the side of 10 on either side of the middle, for both axes of the square.
        EXPECT_NEAR(std::fabs(b.positions[3 * v]), 5.0f, 1e-5f);
        EXPECT_NEAR(std::fabs(b.positions[3 * v + 1]), 5.0f, 1e-5f);
        EXPECT_NEAR(b.normals[3 * v + 2], 1.0f, 1e-6f);
    }
    // Wound so that it faces along its normal.
    const Vec n = Cross(Sub(At(b.positions, 1), At(b.positions, 0)), Sub(At(b.positions, 2), At(b.positions, 0)));
    EXPECT_GT(n.z, 0.0);
}

TEST(ModelGeometry, AZeroPlaneNormalDividesByNothing) {
    ModelData model;
    model.plane = vokra::Plane{{0, 0, 0}, 1.0f};
    const Built b = Build(model, &kIdentity);
    EXPECT_TRUE(b.ok);
    // Dividing by the zero length would give NaN or infinity, which this catches. Which way the
    // square faces is left open.
    for (float c : b.positions) EXPECT_TRUE(std::isfinite(c));
}

TEST(ModelGeometry, ASphereOfRadiusTwo) {
    ModelData model;
    model.sphere = vokra::Sphere{{1, -1, 0.5f}, 2.0f};
    const Built b = Build(model, &kIdentity);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.VertexCount(), 561u);
    EXPECT_EQ(b.TriangleCount(), 960u);
    const Vec center{1, -1, 0.5};
    for (size_t v = 0; v < b.VertexCount(); ++v) {
        // Distances are taken from the centre, so a misplaced sphere fails as well as one of the
        // wrong radius. The normals must have length 1 although the radius is 2.
        EXPECT_NEAR(Norm(Sub(At(b.positions, v), center)), 2.0, 1e-5) << v;
        EXPECT_NEAR(Norm(At(b.normals, v)), 1.0, 1e-5) << v;
    }
    // The strict comparison also rules out triangles without area, such as those a plain grid
    // would leave at the poles, where a whole row of vertices falls on one point.
    ExpectWoundOutward(b, center, "sphere");
}

}  // namespace

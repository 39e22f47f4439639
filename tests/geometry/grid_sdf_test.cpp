/*
 * Tests a signed distance grid used as a collider, in three groups: exporting and importing its
 * transform as a record, finding contacts between points and the grid, and baking the grid from a
 * triangle mesh. The first two groups work on an analytic sphere from SphereGrid, and most contact
 * queries go through Query, which returns a fresh set of parallel output arrays. The bake group
 * builds its own meshes and compares the samples with a closed form or with a mesh collider. Bad
 * transforms are seen by an AssertionRecorder that must exist before the grid is constructed, bake
 * failures through an Error argument.
 */
#include "vokra_core/geometry/grid_sdf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "mesh_fixtures.h"
#include "support/assertion_recorder.h"
#include "vokra_core/geometry/mesh_collider_bvh.h"
#include "vokra_core/geometry/triangular_mesh.h"

namespace {

using vokra::Aabb;
using vokra::DenseGrid3D;
using vokra::DynamicArray;
using vokra::GridSdf;
using vokra::GridSdfData;
using vokra::Quaternion;
using vokra::Simd4f;
using vokra::Span;
using Vec3 = vokra::NdArray<float, 3>;

constexpr float kInf = std::numeric_limits<float>::infinity();
// Sine and cosine of 45 degrees, the non-zero quaternion components of a 90 degree turn.
const float kHalfSqrt2 = std::sqrt(0.5f);

GridSdf::Matrix4 Rows(std::initializer_list<std::initializer_list<float>> rows) {
    GridSdf::Matrix4 m{};
    int r = 0;
    for (const auto& row : rows) {
        int c = 0;
        for (float v : row) m[r][c++] = v;
        ++r;
    }
    return m;
}

float Length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Distances to the unit sphere at the origin sampled on [-2, 2]³ every 0.1, in grid units;
// its negative-value box is the sphere's box, so the grid's margin is 1.
std::shared_ptr<const DenseGrid3D<float>> SphereGrid(float half = 2.0f, int samples = 41) {
    DynamicArray<float> values;
    // The samples include both ends, so n samples span n - 1 cells: 4 / 40 = 0.1 for the defaults.
    const float spacing = 2 * half / float(samples - 1);
    // z runs fastest, matching the index (i * ny + j) * nz + k that the bake tests use to read
    // values back.
    for (int i = 0; i < samples; ++i)
        for (int j = 0; j < samples; ++j)
            for (int k = 0; k < samples; ++k)
                values.push_back(Length({-half + i * spacing, -half + j * spacing, -half + k * spacing}) - 1.0f);
    // The negative-value box stays at [-1, 1] whatever half is. With half = 1 it meets the grid's
    // bounds and the margin drops to 0.
    return std::make_shared<DenseGrid3D<float>>(vokra::NdArray<int, 3>{samples, samples, samples},
                                                Aabb({-half, -half, -half}, {half, half, half}),
                                                Aabb({-1, -1, -1}, {1, 1, 1}), std::move(values));
}

GridSdfData SphereRecord() {
    GridSdfData record;
    const auto grid = SphereGrid();
    record.dims = grid->GetDims();
    record.values = grid->GetValues();
    record.bounds = grid->GetBounds();
    record.negativeValueBounds = grid->GetNegativeValueBounds();
    return record;
}

TEST(GridSdf, RecordRoundTripWithoutTransform) {
    GridSdfData record = SphereRecord();
    const GridSdfData original = record;
    const GridSdf sdf = GridSdf::Create(std::move(record));
    GridSdfData exported;
    exported.scale = Vec3{5, 5, 5};  // overwritten: every field is reset first
    sdf.GetGridSdfData(exported);
    EXPECT_EQ(exported.dims, original.dims);
    EXPECT_EQ(std::vector<float>(exported.values.begin(), exported.values.end()),
              std::vector<float>(original.values.begin(), original.values.end()));
    EXPECT_EQ(exported.bounds, original.bounds);
    EXPECT_EQ(exported.negativeValueBounds, original.negativeValueBounds);
    // An identity transform is exported as absent parts rather than as ones and zeros.
    EXPECT_FALSE(exported.scale.has_value());
    EXPECT_FALSE(exported.rotation.has_value());
    EXPECT_FALSE(exported.translation.has_value());
    // This grid came from a record and has no mesh to inspect, and closed is what it is expected
    // to report.
    EXPECT_TRUE(sdf.IsMeshClosed());
    EXPECT_EQ(sdf.GetScale(), 1.0f);
}

TEST(GridSdf, TransformsComeBackAsScaleRotationAndTranslation) {
    struct Case {
        const char* name;
        GridSdf::Matrix4 actorFromGrid;
        // An empty optional means that this part is the identity and must be left out of the
        // record.
        std::optional<Vec3> scale;
        std::optional<Quaternion> rotation;
        std::optional<Vec3> translation;
        // The negative-value box of the grid carried into the actor frame, not the box of the
        // whole grid.
        Aabb colliderBounds;
    };
    // In the first row the matrix sends x to 2y and y to -2x. The unit box grows to [-2, 2] on
    // each axis and the shift (1, 2, 3) moves it to (-1, 0, 1) .. (3, 4, 5). The mirrored row
    // keeps its box but needs a negative x scale, since a rotation cannot mirror.
    const Case cases[] = {
        {"scale 2, 90 degrees about z, shifted",
         Rows({{0, -2, 0, 1}, {2, 0, 0, 2}, {0, 0, 2, 3}, {0, 0, 0, 1}}),
         Vec3{2, 2, 2},
         Quaternion{0, 0, kHalfSqrt2, kHalfSqrt2},
         Vec3{1, 2, 3},
         Aabb({-1, 0, 1}, {3, 4, 5})},
        {"mirrored in x", Rows({{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}), Vec3{-1, 1, 1},
         std::nullopt, std::nullopt, Aabb({-1, -1, -1}, {1, 1, 1})},
        {"translation only", Rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0.5f}, {0, 0, 0, 1}}), std::nullopt,
         std::nullopt, Vec3{0, 0, 0.5f}, Aabb({-1, -1, -0.5f}, {1, 1, 1.5f})},
    };
    for (const Case& c : cases) {
        const GridSdf sdf(SphereGrid(), c.actorFromGrid);
        GridSdfData record;
        sdf.GetGridSdfData(record);
        ASSERT_EQ(record.scale.has_value(), c.scale.has_value()) << c.name;
        ASSERT_EQ(record.rotation.has_value(), c.rotation.has_value()) << c.name;
        ASSERT_EQ(record.translation.has_value(), c.translation.has_value()) << c.name;
        for (int a = 0; a < 3; ++a) {
            if (c.scale) {
                EXPECT_NEAR((*record.scale)[a], (*c.scale)[a], 1e-6) << c.name;
            }
            if (c.translation) {
                EXPECT_NEAR((*record.translation)[a], (*c.translation)[a], 1e-6) << c.name;
            }
        }
        // q and -q describe the same rotation, so comparing components also pins the sign of the
        // exported quaternion.
        for (int k = 0; k < 4 && c.rotation; ++k) {
            EXPECT_NEAR((*record.rotation)[k], (*c.rotation)[k], 1e-6) << c.name;
        }
        const Aabb bounds = std::get<Aabb>(sdf.GetColliderBounds());
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(bounds.min[a], c.colliderBounds.min[a], 1e-6) << c.name;
            EXPECT_NEAR(bounds.max[a], c.colliderBounds.max[a], 1e-6) << c.name;
        }

        // The record places the grid where the matrix did: a record read back gives the same
        // contacts as the object it came from.
        GridSdf again = GridSdf::Create(std::move(record));
        const std::vector<Vec3> points = {{1, 2, 3}, {2.5f, 2, 3}, {0.2f, 0.1f, -0.1f}, {-1, 0.5f, 0}};
        DynamicArray<int> i1, i2;
        DynamicArray<Vec3> p1, p2;
        vokra::SdfInfo s1, s2;
        bool unit = true;
        const vokra::ContactDetectionParams params{0.5f, true};
        sdf.FindPointContacts(Span<const Vec3>(points), {}, params, i1, p1, s1, unit);
        again.FindPointContacts(Span<const Vec3>(points), {}, params, i2, p2, s2, unit);
        ASSERT_EQ(std::vector<int>(i1.begin(), i1.end()), std::vector<int>(i2.begin(), i2.end())) << c.name;
        for (size_t k = 0; k < s1.distances.size(); ++k) EXPECT_NEAR(s1.distances[k], s2.distances[k], 1e-5) << c.name;
    }
}

TEST(GridSdf, BrokenTransformsAreReported) {
    struct Case { const char* name; GridSdf::Matrix4 m; const char* expression; };
    // Text of the failed condition as the recorder returns it, so it has to match the source of
    // the assertion character by character, spaces included.
    const char* const kRow = "(actorFromGrid[3] == Vec4r{0_r, 0_r, 0_r, 1_r})";
    const char* const kScale = "AllTrue<3>(scaleVec > std::numeric_limits<real>::epsilon())";
    // In the last row the tilted rows have length 1 (0.36 + 0.64) and the first two columns about
    // 0.85 and 1.13, so measuring rows or columns would not reveal that the matrix is singular.
    const Case cases[] = {
        {"projective row", Rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0.5f, 1}}), kRow},
        {"zero row", Rows({{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}), kScale},
        // Unit rows, but the linear part is singular: its second column is zero.
        {"two equal rows", Rows({{1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}), kScale},
        // Singular with no zero row or column.
        {"equal tilted rows", Rows({{0.6f, 0.8f, 0, 0}, {0.6f, 0.8f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}), kScale},
    };
    for (const Case& c : cases) {
        // Constructed before the grid so that it catches the failure, and anew for each case so
        // that counts do not add up.
        vokra::test::AssertionRecorder recorder;
        const GridSdf sdf(SphereGrid(), c.m);
        ASSERT_EQ(recorder.Records().size(), 1u) << c.name;
        EXPECT_EQ(recorder.Records()[0].expression, c.expression) << c.name;
        // Comparing pointers works because the table stores kRow and kScale themselves.
        if (c.expression == kScale) {
            EXPECT_EQ(recorder.Records()[0].message, "GridSdf transformation matrix has degenerate scale");
        } else {
            EXPECT_EQ(recorder.Records()[0].message,
                      "GridSdf has invalid transformation matrix. It may only contain scale, rotation (or mirroring), "
                      "and translation.");
        }
    }
    vokra::test::AssertionRecorder recorder;
    const GridSdf sdf(nullptr, Rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}));
    ASSERT_EQ(recorder.Records().size(), 1u);
    EXPECT_EQ(recorder.Records()[0].expression, "_distanceGrid != nullptr");
}

// Outputs of one query. Entry k of indices, positions and info describes the same contact.
struct Contacts {
    DynamicArray<int> indices;
    DynamicArray<Vec3> positions;
    vokra::SdfInfo info;
    // Starts as true so that a test can see the query set it to false.
    bool normalsAreUnit = true;

    std::vector<int> Indices() const { return {indices.begin(), indices.end()}; }
};

Contacts Query(const GridSdf& sdf, const std::vector<Vec3>& points, float contactDistance,
               const vokra::TransformRT& pose = {}) {
    Contacts c;
    sdf.FindPointContacts(Span<const Vec3>(points), pose, {contactDistance, true}, c.indices, c.positions, c.info,
                          c.normalsAreUnit);
    return c;
}

// R(q)·a + t.
Vec3 Posed(const vokra::TransformRT& pose, const Vec3& a) {
    // Computes a + 2w(u x a) + 2u x (u x a), which is a rotation for a unit q. A 90 degree turn
    // about z takes (1, 0, 0) as follows: c2 is (0, 1.41, 0), q.w * c2 is (0, 1, 0), uc is (-1, 0,
    // 0), and the sum is (0, 1, 0).
    const Quaternion& q = pose.rotation;
    const Vec3 u{q.x, q.y, q.z};
    const auto cross = [](const Vec3& x, const Vec3& y) {
        return Vec3{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
    };
    const Vec3 c = cross(u, a);
    const Vec3 c2{2 * c[0], 2 * c[1], 2 * c[2]};
    const Vec3 uc = cross(u, c2);
    Vec3 result{};
    for (int k = 0; k < 3; ++k) result[k] = a[k] + q.w * c2[k] + uc[k] + pose.translation[k];
    return result;
}

const GridSdf::Matrix4 kIdentity = Rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});

TEST(GridSdfContacts, ContactDistancesSelectThePoints) {
    const GridSdf sdf(SphereGrid(), kIdentity);
    // Distances to the unit sphere -0.9, -0.3, 0.2, 1.5 (beyond the grid), 9 (far beyond).
    const std::vector<Vec3> points = {{0.1f, 0, 0}, {0, 0.7f, 0}, {0, 0, -1.2f}, {2.5f, 0, 0}, {10, 0, 0},
                                      {std::nanf(""), 0, 0}};
    struct Case { float distance; std::vector<int> indices; };
    // At 0.25 the distances -0.9, -0.3 and 0.2 pass; at -0.5 just -0.9 does. A NaN limit compares
    // false with any distance and selects nothing, and the NaN point, index 5, is absent even at
    // infinity. The point (2.5, 0, 0) clamps to (2, 0, 0), where the grid holds 1, and 1 + 0.5 =
    // 1.5 is under 1.6.
    const Case cases[] = {
        {0.0f, {0, 1}},  {0.25f, {0, 1, 2}}, {-0.5f, {0}}, {-kInf, {}},
        {std::nanf(""), {}},
        // Past the margin the upper-bound sampler reaches points beyond the grid.
        {1.6f, {0, 1, 2, 3}},
        {kInf, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        const Contacts found = Query(sdf, points, c.distance);
        EXPECT_EQ(found.Indices(), c.indices) << "contact distance " << c.distance;
        // The normals are gradients of interpolated samples, whose length is just close to 1.
        EXPECT_FALSE(found.normalsAreUnit);
        for (size_t k = 0; k < found.indices.size(); ++k) {
            const Vec3& p = points[size_t(found.indices[k])];
            // Beyond the grid the value is an upper bound; inside it is the sphere's distance up
            // to the interpolation's error.
            const float exact = Length(p) - 1.0f;
            if (Length(p) < 2.0f) {
                EXPECT_NEAR(found.info.distances[k], exact, 0.01f);
                const Vec3& n = found.info.normals[k];
                EXPECT_NEAR((n[0] * p[0] + n[1] * p[1] + n[2] * p[2]) / Length(p), 1.0f, 0.02f);
            } else {
                EXPECT_GE(found.info.distances[k], exact - 1e-5f);
            }
            EXPECT_EQ(found.positions[k], p);
        }
    }
    EXPECT_TRUE(Query(sdf, {}, kInf).indices.empty());
    EXPECT_FALSE(Query(sdf, {}, kInf).normalsAreUnit);
}

TEST(GridSdfContacts, UpperBoundBeyondAGridWithoutPadding) {
    // Bounds equal to the negative-value box: the margin is 0, so any positive distance
    // samples by clamping plus distance.
    const auto padded = SphereGrid(1.0f, 21);
    const GridSdf sdf(padded, kIdentity);
    const std::vector<Vec3> points = {{3, 0, 0}, {3, 0.5f, 0}};
    // Both points clamp to the face x = 1 and lie 2 away from it, which is within the limit of 3
    // even after the face value is added.
    const Contacts found = Query(sdf, points, 3.0f);
    // Face value at (1, 0, 0) is 0: 0 + 2. At (1, 0.5, 0) the face value is about 0.118.
    ASSERT_EQ(found.Indices(), (std::vector<int>{0, 1}));
    EXPECT_NEAR(found.info.distances[0], 2.0f, 1e-6);
    EXPECT_NEAR(found.info.distances[1], 2.0f + (std::sqrt(1.25f) - 1.0f), 0.01f);
    EXPECT_FLOAT_EQ(found.info.normals[0][0], 1.0f);
    // The sphere's gradient at (1, 0.5, 0) would have x of about 0.89; a value of 1 means the
    // normal follows the offset from the clamped point to the query point.
    EXPECT_FLOAT_EQ(found.info.normals[1][0], 1.0f);
    EXPECT_TRUE(Query(sdf, {{4.5f, 0, 0}}, 3.0f).indices.empty());
}

TEST(GridSdfContacts, ScaleAndPoseCarryIntoTheActorFrame) {
    GridSdfData record = SphereRecord();
    record.scale = Vec3{2, 2, 2};
    const GridSdf sdf = GridSdf::Create(std::move(record));
    // The actor's sphere has radius 2; the actor is turned 90 degrees about z and moved by
    // (10, 0, 0) in the world.
    const vokra::TransformRT pose{{0, 0, kHalfSqrt2, kHalfSqrt2}, {10, 0, 0}};
    // World (10, 3, 0) is actor (3, 0, 0): 1 outside, 0.5 in grid units.
    const Contacts found = Query(sdf, {{10, 3, 0}, {10, 0, 3.5f}}, 1.01f, pose);
    ASSERT_EQ(found.Indices(), (std::vector<int>{0}));
    EXPECT_NEAR(found.info.distances[0], 1.0f, 1e-3);
    // Positions come back in the actor frame, not in world coordinates.
    EXPECT_NEAR(found.positions[0][0], 3.0f, 1e-5);
    EXPECT_NEAR(found.positions[0][1], 0.0f, 1e-5);
    // The normal points out along actor x, with the length of the grid gradient.
    EXPECT_NEAR(found.info.normals[0][0], 1.0f, 1e-2);
    EXPECT_NEAR(found.info.normals[0][1], 0.0f, 0.05f);
}

TEST(GridSdfContacts, ManyBatchesEqualOnePointAtATimeAndAppend) {
    // A quarter turn about y plus a shift of 0.3 along x, so the sphere's centre is (0.3, 0, 0) in
    // the actor frame.
    const GridSdf sdf(SphereGrid(), Rows({{0, 0, 1, 0.3f}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}}));
    const vokra::TransformRT pose{{0.1f, 0.2f, 0.3f, std::sqrt(1 - 0.14f)}, {1, -1, 0.5f}};
    // Points of a cube around the actor's sphere, about a third of them within 0.1 of it.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-1.3f, 1.3f);
    std::vector<Vec3> points(4000);
    for (Vec3& p : points) p = Posed(pose, {0.3f + coordinate(random), coordinate(random), coordinate(random)});

    Contacts all;
    // Each output array gets one dummy entry, which keeps them in step; new contacts start at
    // index 1.
    all.indices.push_back(-7);  // appended to, never cleared
    all.positions.push_back({});
    all.info.distances.push_back(0);
    all.info.normals.push_back({});
    sdf.FindPointContacts(Span<const Vec3>(points), pose, {0.1f, true}, all.indices, all.positions, all.info,
                          all.normalsAreUnit);
    // Contacts are the points within 1.1 of the centre: a ball of volume 5.58 in a cube of 17.58,
    // or about 1270 of the 4000 points.
    ASSERT_GT(all.indices.size(), 1100u);  // enough to fill both batches more than twice
    EXPECT_EQ(all.indices[0], -7);

    // k walks the batched output while i walks the points, which works because contacts are
    // expected in the order of the points whichever batch they went through.
    size_t k = 1;
    for (size_t i = 0; i < points.size(); ++i) {
        const Contacts one = Query(sdf, {points[i]}, 0.1f, pose);
        if (one.indices.empty()) continue;
        ASSERT_LT(k, all.indices.size());
        EXPECT_EQ(all.indices[k], int(i));
        // Exact equality: a point must give the same result whether it is queried alone or among
        // others.
        EXPECT_EQ(all.positions[k], one.positions[0]);
        EXPECT_EQ(all.info.distances[k], one.info.distances[0]);
        EXPECT_EQ(all.info.normals[k], one.info.normals[0]);
        ++k;
    }
    EXPECT_EQ(k, all.indices.size());

    // The contact family's entry for this collider kind is the same query.
    Contacts family;
    vokra::FindPointContactsT(Span<const Vec3>(points), &sdf, {0.1f, true}, pose, family.indices, family.positions,
                              family.info, family.normalsAreUnit);
    EXPECT_FALSE(family.normalsAreUnit);
    ASSERT_EQ(family.indices.size() + 1, all.indices.size());
    for (size_t n = 0; n < family.indices.size(); ++n) EXPECT_EQ(family.indices[n], all.indices[n + 1]);
}

namespace bake {

using vokra::GridSdfParams;
using vokra::GridSdfResolutionMode;
using vokra::TriangularMesh;

// The spans borrow from the fixture for the constructor call. UnitCube's fixture is gone once it
// returns, while the tests go on using the mesh.
std::shared_ptr<const TriangularMesh> MeshOf(const vokra::test::SurfaceFixture& f) {
    return std::make_shared<const TriangularMesh>(Span<const Vec3>(f.coordinates.data(), f.coordinates.size()),
                                                  Span<const vokra::NdArray<int, 3>>(f.triangles.data(), f.triangles.size()));
}

// The unit cube [0, 1]³, outward wound: the box fixture scaled.
std::shared_ptr<const TriangularMesh> UnitCube() {
    vokra::test::SurfaceFixture f = vokra::test::BoxSurface();
    // Positive factors shrink the 2 by 3 by 1 box without turning its triangles inside out.
    for (Vec3& p : f.coordinates) p = {p[0] / 2, p[1] / 3, p[2]};
    return MeshOf(f);
}

// delta is the wanted cell size in mesh units; cells may come out smaller when a side is not a
// multiple of it.
GridSdfParams Absolute(float delta) {
    GridSdfParams params;
    params.resolutionMode = GridSdfResolutionMode::Absolute;
    params.resolutionDelta = {delta, delta, delta};
    return params;
}

TEST(GridSdfBake, UnitCube) {
    vokra::Error error;
    const GridSdf sdf(UnitCube(), Absolute(0.25f), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const DenseGrid3D<float>& grid = *sdf.GetDistanceGrid();
    // The bounds are slightly wider than the cube, so 1 / 0.25 rounds up from just over 4 to 5
    // cells, or 6 samples per axis, 0.2 apart.
    EXPECT_EQ(grid.GetDims(), (vokra::NdArray<int, 3>{6, 6, 6}));
    const float eps = 1.1920929e-7f;
    for (int a = 0; a < 3; ++a) {
        EXPECT_FLOAT_EQ(grid.GetBounds().min[a], -eps);
        EXPECT_FLOAT_EQ(grid.GetBounds().max[a], 1 + eps);
    }
    // The negative-value box is the mesh's own box without the widening.
    EXPECT_EQ(grid.GetNegativeValueBounds(), Aabb({0, 0, 0}, {1, 1, 1}));
    // Sample (2, 2, 2) lies at 0.4 on each axis, and the nearest face is 0.4 away.
    const float inner = grid.GetValues()[(2 * 6 + 2) * 6 + 2];
    EXPECT_NEAR(inner, -0.4f, 1e-5);
    EXPECT_TRUE(sdf.IsMeshClosed());
    EXPECT_EQ(std::get<Aabb>(sdf.GetColliderBounds()), Aabb({0, 0, 0}, {1, 1, 1}));
    // Every sample against the box's distance, computed here in closed form.
    const auto& dims = grid.GetDims();
    for (int i = 0; i < dims[0]; ++i)
        for (int j = 0; j < dims[1]; ++j)
            for (int k = 0; k < dims[2]; ++k) {
                const float p[3] = {grid.GetBounds().min[0] + i * grid.GetSpacing()[0],
                                    grid.GetBounds().min[1] + j * grid.GetSpacing()[1],
                                    grid.GetBounds().min[2] + k * grid.GetSpacing()[2]};
                float outside = 0, inside = -1e9f;
                // q is the signed distance to the slab of one axis. Positive parts add up as
                // squares for a point outside; inside, the largest q belongs to the nearest face.
                // At 0.4 on each axis q is |0.4 - 0.5| - 0.5 = -0.4.
                for (float c : p) {
                    const float q = std::fabs(c - 0.5f) - 0.5f;
                    outside += std::max(q, 0.0f) * std::max(q, 0.0f);
                    inside = std::max(inside, q);
                }
                const float exact = std::sqrt(outside) + std::min(inside, 0.0f);
                EXPECT_NEAR(grid.GetValues()[size_t((i * dims[1] + j) * dims[2] + k)], exact, 1e-5)
                    << i << " " << j << " " << k;
            }
}

TEST(GridSdfBake, CellCountsRaisedAndAtLeastOne) {
    // A flat square: zero height, zero padding, no cells along z, still two samples there.
    vokra::test::SurfaceFixture square{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}};
    GridSdfParams params = Absolute(0.25f);
    // y would need 5 cells, and the minimum raises that to 10, hence 11 samples. A minimum of 0
    // leaves x at 5 cells, and z still gets one cell with a sample at each end.
    params.minCells = {0, 10, 0};
    vokra::Error error;
    const GridSdf sdf(MeshOf(square), params, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_EQ(sdf.GetDistanceGrid()->GetDims(), (vokra::NdArray<int, 3>{6, 11, 2}));
    EXPECT_FALSE(sdf.IsMeshClosed());
}

TEST(GridSdfBake, AFlatMeshTouchesAPointOnItsSurface) {
    // Without padding the grid of a flat square is flat too: a point on the square lies on its
    // boundary, at distance 0, and a contact distance of 0 takes it.
    vokra::test::SurfaceFixture square{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}};
    vokra::Error error;
    const GridSdf sdf(MeshOf(square), Absolute(0.25f), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    const std::vector<Vec3> points = {{0.5f, 0.5f, 0}, {0.25f, 0.75f, 0}, {0.5f, 0.5f, 0.5f}};
    // The limit is inclusive: distance 0 passes at contact distance 0. The third point is 0.5
    // above the square and stays out.
    const Contacts found = Query(sdf, points, 0.0f);
    ASSERT_EQ(found.Indices(), (std::vector<int>{0, 1}));
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(found.info.distances[k], 0.0f, 1e-6f);
        // The grid has no extent along z, where dividing a difference by the spacing would give
        // NaN or infinity.
        for (float n : found.info.normals[k]) EXPECT_TRUE(std::isfinite(n));
    }
    const Contacts above = Query(sdf, points, 0.75f);
    ASSERT_EQ(above.Indices(), (std::vector<int>{0, 1, 2}));
    // The third point clamps to z = 0, where the grid holds 0, and its height 0.5 is added.
    EXPECT_NEAR(above.info.distances[2], 0.5f, 1e-6f);
}

TEST(GridSdfBake, FailuresInTheirCheckOrder) {
    const char* const kEmpty = "Empty triangle mesh cannot be used to compute an SDF.";
    const char* const kPadding = "Boundary padding distance must be finite and non-negative.";
    const char* const kDelta = "Resolution delta must be finite and positive.";
    const char* const kAxis =
        "Computed SDF grid resolution would be too large. Your mesh may have degenerate bounds or degenerate "
        "triangles. See GridSdfParams for resolution options.";
    const char* const kBillion =
        "Computed SDF resolution would include more than a billion cells. Your mesh may have degenerate bounds or "
        "degenerate triangles. See GridSdfParams for resolution options.";
    const auto empty = std::make_shared<const TriangularMesh>(Span<const Vec3>(), Span<const vokra::NdArray<int, 3>>());
    vokra::test::SurfaceFixture flat{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    vokra::test::SurfaceFixture collapsed{{{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    // The x extent 3e38 - (-3e38) = 6e38 is past the largest float, about 3.4e38, and becomes
    // infinite.
    vokra::test::SurfaceFixture huge{{{-3e38f, 0, 0}, {3e38f, 0, 0}, {0, 1, 1}}, {{0, 1, 2}}};
    // The cast lets a test pass numbers that are not a valid mode, such as 7.
    const auto mode = [](uint32_t m) {
        GridSdfParams p;
        p.resolutionMode = static_cast<GridSdfResolutionMode>(m);
        return p;
    };
    const auto with = [](GridSdfParams p, const std::function<void(GridSdfParams&)>& change) {
        change(p);
        return p;
    };
    struct Case { const char* name; std::shared_ptr<const TriangularMesh> mesh; GridSdfParams params; const char* message; };
    // Where a case breaks two rules, the message shows which is checked first: negative padding
    // with a zero delta reports the padding. At 1e-3 the cube needs about 1001 cells per axis, and
    // 1001 cubed just passes a billion; at 1e-10 a single axis is too long already. 2147483647 is
    // the largest int, so adding one for the samples would overflow.
    std::vector<Case> cases = {
        {"no mesh", nullptr, GridSdfParams(), "Must provide a triangle mesh"},
        {"padding NaN", UnitCube(), with({}, [](GridSdfParams& p) { p.boundaryPadding = std::nanf(""); }), kPadding},
        {"padding infinite", UnitCube(), with({}, [](GridSdfParams& p) { p.boundaryPadding = kInf; }), kPadding},
        {"padding and delta", UnitCube(),
         with({}, [](GridSdfParams& p) {
             p.boundaryPadding = -1;
             p.resolutionDelta = {0.1f, 0, 0.1f};
         }),
         kPadding},
        {"delta zero", UnitCube(), with({}, [](GridSdfParams& p) { p.resolutionDelta[2] = 0; }), kDelta},
        {"delta NaN", UnitCube(), with({}, [](GridSdfParams& p) { p.resolutionDelta[0] = std::nanf(""); }), kDelta},
        {"mode 7", UnitCube(), mode(7), "Invalid GridSdfResolutionMode"},
        {"flat box, shortest side", MeshOf(flat), mode(1),
         "Mesh AABB side length must be finite and positive for SDF computation."},
        {"zero edge, shortest edge", MeshOf(collapsed), mode(4),
         "Mesh edge length must be finite and non-zero to compute an SDF."},
        {"axis too fine", UnitCube(), Absolute(1e-10f), kAxis},
        {"a billion cells", UnitCube(), Absolute(1e-3f), kBillion},
        // An infinite extent is refused as a float, before any integer conversion.
        {"infinite extent", MeshOf(huge), Absolute(1.0f), kAxis},
        {"minimum past the axis limit", UnitCube(),
         with(Absolute(0.5f), [](GridSdfParams& p) { p.minCells = {2, 2147483647, 2}; }), kAxis},
        {"minimum past a billion", UnitCube(),
         with(Absolute(0.5f), [](GridSdfParams& p) { p.minCells = {2000, 2000, 2000}; }), kBillion},
    };
    // A mesh without triangles is refused through the error in every mode.
    for (uint32_t m = 0; m <= 6; ++m) cases.push_back({"empty mesh", empty, mode(m), kEmpty});
    for (const Case& c : cases) {
        vokra::Error error;
        const GridSdf sdf(c.mesh, c.params, error);
        EXPECT_STREQ(error.message, c.message) << c.name;
        // After a failure the object exists but holds no grid.
        EXPECT_EQ(sdf.GetDistanceGrid(), nullptr) << c.name;
    }
    // -0 is a valid padding; an earlier failure makes the constructor do nothing.
    vokra::Error ok;
    EXPECT_NE(GridSdf(UnitCube(), with(Absolute(0.5f), [](GridSdfParams& p) { p.boundaryPadding = -0.0f; }), ok)
                  .GetDistanceGrid(),
              nullptr);
    EXPECT_TRUE(ok.IsOK());
    // The first error sticks: the constructor sees it, builds nothing and leaves the message
    // alone.
    vokra::Error earlier;
    earlier.SetFirstError("earlier", __FILE__, __LINE__);
    EXPECT_EQ(GridSdf(UnitCube(), Absolute(0.5f), earlier).GetDistanceGrid(), nullptr);
    EXPECT_STREQ(earlier.message, "earlier");
}

// The baked field interpolates the mesh collider's exact distance: on random points in the
// grid the two differ by less than a cell's diagonal.
TEST(GridSdfBake, AgreesWithTheMeshColliderWithinACellDiagonal) {
    struct Case { const char* name; vokra::test::SurfaceFixture surface; GridSdfParams params; };
    GridSdfParams padded;
    padded.resolutionDelta = {0.05f, 0.05f, 0.05f};
    padded.boundaryPadding = 0.5f;
    GridSdfParams byEdges;
    byEdges.resolutionMode = GridSdfResolutionMode::MeanEdge;
    byEdges.resolutionDelta = {0.1f, 0.1f, 0.1f};
    byEdges.boundaryPadding = 0.25f;
    const Case cases[] = {{"box", vokra::test::BoxSurface(), padded}, {"tetrahedron", vokra::test::TetrahedronSurface(), byEdges}};
    for (const Case& c : cases) {
        const auto mesh = MeshOf(c.surface);
        vokra::Error error;
        const GridSdf sdf(mesh, c.params, error);
        ASSERT_TRUE(error.IsOK()) << c.name;
        // Takes the same mesh as the bake and must be initialised before it is queried.
        vokra::MeshColliderBvh<Aabb> collider(mesh);
        collider.Initialize(false);

        const DenseGrid3D<float>& grid = *sdf.GetDistanceGrid();
        const Vec3& h = grid.GetSpacing();
        // A distance changes by no more than the length moved. An interpolated value is a weighted
        // mean of the cell's corners, each at most a diagonal away, so its error stays within the
        // diagonal.
        const float diagonal = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        std::mt19937 random(11);
        std::vector<Vec3> points(700);
        for (Vec3& p : points) {
            for (int a = 0; a < 3; ++a) {
                // Drawn inside the grid's bounds, so the upper bound for points beyond the grid
                // does not come into play.
                p[a] = std::uniform_real_distribution<float>(grid.GetBounds().min[a], grid.GetBounds().max[a])(random);
            }
        }
        // An infinite limit turns each of these points into a contact, so index k means the same
        // point in the result and in the input.
        const Contacts found = Query(sdf, points, kInf);
        ASSERT_EQ(found.indices.size(), points.size()) << c.name;
        for (size_t k = 0; k < points.size(); ++k) {
            const Vec3& p = points[k];
            Simd4f out{}, normal{};
            float exact = 0;
            ASSERT_TRUE(collider.QueryPoint(Simd4f{{p[0], p[1], p[2], 0}}, {kInf, true}, out, exact, normal));
            EXPECT_NEAR(found.info.distances[k], exact, diagonal) << c.name << " point " << k;
        }
    }
}

}  // namespace bake

}  // namespace

/*
 * Checks the objects that supply a bounding volume and a squared point distance for each element
 * of a triangle mesh, a tetrahedral mesh or a point set. Mesh objects are built from a mesh and
 * optional replacement coordinates, and the tests follow which of the two sets the boxes and
 * distances use. The point-to-tetrahedron distance is tested on its own, first on cases worked by
 * hand and then on random shapes against a separate inside test. Expected distances are squared
 * throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "support/assertion_recorder.h"
#include "triangle_distance.h"
#include "vokra_core/geometry/bvh_object.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
using vokra::Simd4f;

// The fourth lane carries no coordinate; some tests fill it with a large value to show that it
// does not reach the distance.
Simd4f Lanes(const Vec3& p, float w = 0.0f) { return Simd4f{{p[0], p[1], p[2], w}}; }

std::shared_ptr<const vokra::TriangularMesh> TwoTriangles() {
    // The triangles share the edge from node 0 to node 1. The first lies in the plane z = 0, the
    // second in y = 0, so the box of element 1 is flat in y and reaches z = 5.
    const Vec3 coordinates[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 5}};
    const vokra::NdArray<int, 3> triangles[] = {{0, 1, 2}, {0, 1, 3}};
    return std::make_shared<const vokra::TriangularMesh>(coordinates, triangles);
}

TEST(TriangularMeshBvhObject, UsesTheMeshCoordinatesUnlessGivenOthers) {
    const auto mesh = TwoTriangles();
    // Empty coordinates select the mesh's own.
    const vokra::TriangularMeshBvhObject own(mesh, {});
    EXPECT_TRUE(own.IsInitialized());
    EXPECT_EQ(own.GetNumElements(), 2);
    EXPECT_EQ(own.GetBv(1), vokra::Aabb({0, 0, 0}, {1, 0, 5}));
    // The point is 2 above the inside of triangle 0, which gives 4. With the nodes moved to z = 10
    // below, the gap is 8 and the result 64.
    EXPECT_FLOAT_EQ(own.GetDistanceSqr({0.25f, 0.25f, 2.0f}, 0), 4.0f);

    const std::vector<Vec3> moved = {{0, 0, 10}, {1, 0, 10}, {0, 1, 10}, {0, 0, 15}};
    const vokra::TriangularMeshBvhObject displaced(mesh, moved);
    EXPECT_EQ(displaced.GetBv(0), vokra::Aabb({0, 0, 10}, {1, 1, 10}));
    EXPECT_FLOAT_EQ(displaced.GetDistanceSqr({0.25f, 0.25f, 2.0f}, 0), 64.0f);
    const Simd4f v = displaced.VGetDistanceSqr(Lanes({0.25f, 0.25f, 2.0f}, 1e30f), 0);
    // The result is the same in all four lanes, whatever the point's fourth lane held.
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(v[k], 64.0f);
}

TEST(MeshBvhObjects, InitializeChecks) {
    // Must exist before the constructors run, as it collects their failed checks in call order,
    // one for each of the three objects.
    vokra::test::AssertionRecorder recorder;
    const vokra::TriangularMeshBvhObject none(nullptr, {});
    EXPECT_FALSE(none.IsInitialized());
    // One coordinate for a mesh of four nodes.
    const std::vector<Vec3> tooFew = {{9, 9, 9}};
    const vokra::TriangularMeshBvhObject wrongSize(TwoTriangles(), tooFew);
    // The wrong coordinates are not used: the mesh's own are.
    EXPECT_TRUE(wrongSize.IsInitialized());
    EXPECT_EQ(wrongSize.GetBv(0), vokra::Aabb({0, 0, 0}, {1, 1, 0}));
    const vokra::TetrahedralMeshBvhObject noTetrahedra(nullptr, {});
    ASSERT_EQ(recorder.Records().size(), 3u);
    EXPECT_EQ(recorder.Records()[0].expression, "mesh != nullptr");
    EXPECT_EQ(recorder.Records()[0].message, "Invalid mesh pointer");
    EXPECT_EQ(recorder.Records()[1].expression, "!coordinates || coordinates.size() == mesh->GetNumNodes()");
    EXPECT_EQ(recorder.Records()[1].message, "Invalid coordinates");
    EXPECT_EQ(recorder.Records()[2].message, "Invalid mesh pointer");
}

TEST(TetrahedralMeshBvhObject, BoxesAndDistancesFollowTheCoordinates) {
    const Vec3 coordinates[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const vokra::NdArray<int, 4> elements[] = {{0, 1, 2, 3}};
    const auto mesh = std::make_shared<const vokra::TetrahedralMesh>(coordinates, elements);
    const vokra::TetrahedralMeshBvhObject own(mesh, {});
    EXPECT_EQ(own.GetNumElements(), 1);
    EXPECT_EQ(own.GetBv(0), vokra::Aabb({0, 0, 0}, {1, 1, 1}));
    // The point is 2 below corner 0, which is the nearest point of the solid.
    EXPECT_FLOAT_EQ(own.GetDistanceSqr({0, 0, -2}, 0), 4.0f);
    const std::vector<Vec3> doubled = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
    const vokra::TetrahedralMeshBvhObject scaled(mesh, doubled);
    EXPECT_EQ(scaled.GetBv(0), vokra::Aabb({0, 0, 0}, {2, 2, 2}));
    // The components add up to 1.7: inside the doubled tetrahedron, whose slanted face is x + y +
    // z = 2, but outside the mesh's own, where that sum is 1.
    EXPECT_FLOAT_EQ(scaled.GetDistanceSqr({1.5f, 0.1f, 0.1f}, 0), 0.0f);
}

TEST(VDistancePointTetrahedronSqr, Cases) {
    const Vec3 c[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    struct Case {
        const char* what;
        Vec3 point;
        float expected;
    };
    // The point of the slanted face nearest to (1, 1, 1) has this value in each component. The gap
    // is 2/3 along each axis, so the squared distance is 3 x 4/9 = 4/3.
    const float third = 1.0f / 3;
    const Case cases[] = {
        {"corner", {1, 0, 0}, 0.0f},
        {"on a face", {0.2f, 0.2f, 0.0f}, 0.0f},
        {"centroid", {0.25f, 0.25f, 0.25f}, 0.0f},
        {"beyond the face z = 0", {0.2f, 0.3f, -2.0f}, 4.0f},
        {"beyond the slanted face", {1, 1, 1}, (1 - third) * (1 - third) * 3},
        {"beyond the edge along x", {0.5f, -1.0f, -1.0f}, 2.0f},
        {"beyond corner 0", {-1.0f, -2.0f, -2.0f}, 9.0f},
        {"beyond corner 3", {0, 0, 3}, 4.0f},
    };
    for (const Case& k : cases) {
        const Simd4f d = vokra::VDistancePointTetrahedronSqr(Lanes(k.point), Lanes(c[0]), Lanes(c[1]), Lanes(c[2]), Lanes(c[3]));
        EXPECT_NEAR(d[0], k.expected, 1e-5f) << k.what;
        EXPECT_EQ(d[0], d[3]) << k.what;
    }
}

// Random tetrahedra against an oracle in double: 0 when all barycentric weights are
// non-negative, else the nearest of the four faces; flat ones are their faces.
TEST(VDistancePointTetrahedronSqr, RandomTetrahedraAgreeWithBruteForce) {
    std::mt19937 random(41);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    auto point = [&] { return Vec3{coordinate(random), coordinate(random), coordinate(random)}; };
    using namespace vokra::details;
    for (int n = 0; n < 1000; ++n) {
        Vec3 c[4] = {point(), point(), point(), point()};
        // Every tenth shape repeats a corner, so its volume is exactly 0.
        if (n % 10 == 0) c[3] = c[0];  // flat
        for (int m = 0; m < 8; ++m) {
            const Vec3 p = point();
            // Inside test by signed volumes in double.
            auto volume = [](const Vec3& a, const Vec3& b, const Vec3& cc, const Vec3& d) {
                // The triple product of the edges from a gives six times the signed volume; the
                // factor does not matter, as only signs and a near-zero threshold are used.
                const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                const double v[3] = {cc[0] - a[0], cc[1] - a[1], cc[2] - a[2]};
                const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
                return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
                       (u[0] * v[1] - u[1] * v[0]) * w[2];
            };
            const double total = volume(c[0], c[1], c[2], c[3]);
            // Each part puts p in place of one corner. Divided by the total, it is the barycentric
            // weight of that corner.
            const double parts[4] = {volume(p, c[1], c[2], c[3]), volume(c[0], p, c[2], c[3]),
                                     volume(c[0], c[1], p, c[3]), volume(c[0], c[1], c[2], p)};
            // The threshold keeps flat shapes out: with a total of 0 each product below would be
            // 0, and every point would count as inside.
            bool inside = std::fabs(total) > 1e-9;
            // Multiplying by the total makes the test independent of the corners' orientation,
            // which is random here. A zero part, a point on a face plane, still passes.
            for (double part : parts) inside = inside && part * total >= 0;
            double expected = 0.0;
            if (!inside) {
                expected = 1e300;
                // Row i leaves out corner i, so the four rows cover the whole surface.
                const int faces[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
                for (const auto& f : faces) {
                    // The triangle distance is taken as given; what is tested here is the choice
                    // between zero and the nearest face.
                    expected = std::min<double>(expected, Lane0(PointTriangleDistanceSqr(LoadPoint(p), LoadPoint(c[f[0]]),
                                                                                         LoadPoint(c[f[1]]), LoadPoint(c[f[2]]))));
                }
            }
            const float d = vokra::VDistancePointTetrahedronSqr(Lanes(p), Lanes(c[0]), Lanes(c[1]), Lanes(c[2]), Lanes(c[3]))[0];
            // Points within rounding of the surface may be judged either way; both give ~0.
            EXPECT_NEAR(d, expected, 1e-4 * (1.0 + expected)) << n << " " << m;
        }
        // Stops after the first tetrahedron with a failure, so one defect does not print thousands
        // of messages.
        if (HasFailure()) return;
    }
}

TEST(PointSetBvhObject, ZeroExtentVolumesAndPointDistances) {
    // A point's box has equal corners and its sphere has radius 0, so the distance to an element
    // is the distance to the point itself.
    const Vec3 points[] = {{1, 2, 3}, {-1, 0, 4}};
    const vokra::PointSetBvhObject<vokra::Aabb> boxes(points);
    const vokra::PointSetBvhObject<vokra::Sphere> spheres(points);
    EXPECT_EQ(boxes.GetNumElements(), 2);
    EXPECT_EQ(boxes.GetBv(1), vokra::Aabb({-1, 0, 4}, {-1, 0, 4}));
    EXPECT_EQ(spheres.GetBv(0), (vokra::Sphere{{1, 2, 3}, 0.0f}));
    EXPECT_FLOAT_EQ(boxes.GetDistanceSqr({1, 2, 5}, 0), 4.0f);
    // From (0, 0, 4) to point 1 the gap is 1 along x. The 7 in the fourth lane must not count, and
    // lane 2 is read to show that the result is not in the first lane only.
    EXPECT_FLOAT_EQ(spheres.VGetDistanceSqr(Lanes({0, 0, 4}, 7.0f), 1)[2], 1.0f);
}

}  // namespace

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "triangle_distance.h"
#include "vokra_core/geometry/geometry_utils.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
using Triangle = vokra::NdArray<int, 3>;
using Eigen::Vector3d;

float DistanceSqr(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    using namespace vokra::details;
    return Lane0(PointTriangleDistanceSqr(LoadPoint(p), LoadPoint(a), LoadPoint(b), LoadPoint(c)));
}

Vector3d ToEigen(const Vec3& v) { return {v[0], v[1], v[2]}; }

double SegmentDistanceSqr(const Vector3d& p, const Vector3d& x, const Vector3d& y) {
    const Vector3d e = y - x;
    const double length2 = e.squaredNorm();
    const double t = length2 > 0 ? std::clamp((p - x).dot(e) / length2, 0.0, 1.0) : 0.0;
    return (p - (x + t * e)).squaredNorm();
}

// The oracle, in double and by another road: solve for the barycentric coordinates of the
// projection onto the plane; inside, the distance is the height, otherwise the nearest of the
// three edges. A triangle without area is only its edges.
double OracleDistanceSqr(const Vec3& p32, const Vec3& a32, const Vec3& b32, const Vec3& c32) {
    const Vector3d p = ToEigen(p32), a = ToEigen(a32), b = ToEigen(b32), c = ToEigen(c32);
    const Vector3d u = b - a, v = c - a, w = p - a;
    Eigen::Matrix2d gram;
    gram << u.dot(u), u.dot(v), u.dot(v), v.dot(v);
    const double edges = std::min({SegmentDistanceSqr(p, a, b), SegmentDistanceSqr(p, b, c), SegmentDistanceSqr(p, c, a)});
    if (std::fabs(gram.determinant()) <= 1e-12 * gram.norm() * gram.norm()) return edges;
    const Eigen::Vector2d st = gram.ldlt().solve(Eigen::Vector2d(u.dot(w), v.dot(w)));
    if (st[0] >= 0 && st[1] >= 0 && st[0] + st[1] <= 1) return (w - st[0] * u - st[1] * v).squaredNorm();
    return edges;
}

TEST(PointTriangleDistance, Cases) {
    const Vec3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    struct Case {
        const char* what;
        Vec3 point;
        float expected;
    };
    const Case cases[] = {
        {"above the interior", {0.5f, 0.5f, 3.0f}, 9.0f},
        {"below the interior", {0.5f, 0.25f, -2.0f}, 4.0f},
        {"in the plane, inside", {0.5f, 0.5f, 0.0f}, 0.0f},
        {"in the plane beyond AB", {1.0f, -1.5f, 0.0f}, 2.25f},
        {"beyond AB and raised", {1.0f, -1.0f, 1.0f}, 2.0f},
        {"beyond BC", {2.0f, 2.0f, 0.0f}, 2.0f},
        {"beyond corner A", {-1.0f, -2.0f, 0.0f}, 5.0f},
        {"beyond corner B", {4.0f, -1.0f, 2.0f}, 9.0f},
        {"on corner C", {0.0f, 2.0f, 0.0f}, 0.0f},
    };
    for (const Case& c0 : cases) EXPECT_NEAR(DistanceSqr(c0.point, a, b, c), c0.expected, 1e-5f) << c0.what;
}

TEST(PointTriangleDistance, TrianglesWithoutAreaAreMeasuredToTheirEdges) {
    struct Case {
        const char* what;
        Vec3 a, b, c, point;
        float expected;
    };
    const Case cases[] = {
        {"collinear corners", {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {2, 1, 0}, 1.0f},
        {"collinear, beyond an end", {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {5, 0, 0}, 4.0f},
        {"two equal corners", {0, 0, 0}, {0, 0, 0}, {0, 0, 2}, {0, 3, 1}, 9.0f},
        {"all corners equal", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 4}, 9.0f},
        {"point on the collapsed triangle", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1.5f, 0, 0}, 0.0f},
    };
    for (const Case& c : cases) {
        const float d = DistanceSqr(c.point, c.a, c.b, c.c);
        EXPECT_NEAR(d, c.expected, 1e-5f) << c.what;
    }
}

// Random triangles, a quarter of them without area, and points around them: the kernel agrees
// with the double-precision oracle.
TEST(PointTriangleDistance, RandomTrianglesAgreeWithOracle) {
    std::mt19937 random(31);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    auto randomPoint = [&] { return Vec3{coordinate(random), coordinate(random), coordinate(random)}; };
    for (int n = 0; n < 4000; ++n) {
        Vec3 a = randomPoint(), b = randomPoint(), c = randomPoint();
        switch (n % 8) {
            case 0: b = a; break;                        // repeated corner
            case 1: c = b = a; break;                    // a point
            case 2:                                      // collinear
                for (int k = 0; k < 3; ++k) c[k] = a[k] + 0.5f * (b[k] - a[k]);
                break;
            default: break;
        }
        for (int m = 0; m < 8; ++m) {
            Vec3 p = randomPoint();
            for (float& x : p) x *= 2.0f;
            const double expected = OracleDistanceSqr(p, a, b, c);
            EXPECT_NEAR(DistanceSqr(p, a, b, c), expected, 1e-4 * (1.0 + expected)) << "triangle " << n;
        }
        if (HasFailure()) return;
    }
}

// The eight-lane kernel rounds as the four-lane one, bit for bit in every lane (a zero may
// differ in sign only), so that a search measuring eight triangles at once answers exactly as a
// search of one at a time: random triangles of every scale and shape, with points on them, on
// their planes and at their corners, and coordinates that are not numbers or not finite.
TEST(PointTriangleDistance, EightLanesEqualFourLanes) {
    using namespace vokra::details;
    std::mt19937 random(43);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-12, 12);
    int compared = 0;
    for (int group = 0; group < 20000; ++group) {
        __m128 p[8], a[8], b[8], c[8];
        for (int lane = 0; lane < 8; ++lane) {
            const float scale = std::ldexp(1.0f, exponent(random));
            const Vec3 offset{unit(random) * 100 * scale, unit(random) * scale, unit(random) * scale};
            auto point = [&] { return Vec3{offset[0] + unit(random) * scale, offset[1] + unit(random) * scale, offset[2] + unit(random) * scale}; };
            Vec3 va = point(), vb = point(), vc = point(), vp = point();
            switch ((group + lane) % 9) {
                case 0: vb = va; break;
                case 1: vc = vb = va; break;
                case 2:
                    for (int k = 0; k < 3; ++k) vc[k] = va[k] + 0.25f * (vb[k] - va[k]);
                    break;
                case 3: vp = vc; break;
                case 4:  // in the plane, inside or out
                    for (int k = 0; k < 3; ++k) vp[k] = va[k] + unit(random) * (vb[k] - va[k]) + unit(random) * (vc[k] - va[k]);
                    break;
                case 5:  // on an edge
                    for (int k = 0; k < 3; ++k) vp[k] = va[k] + 0.5f * (vb[k] - va[k]);
                    break;
                case 6:  // not a number, or infinitely far
                    (lane % 2 == 0 ? va : vp)[lane % 3] = lane % 4 < 2 ? std::numeric_limits<float>::quiet_NaN()
                                                                       : std::numeric_limits<float>::infinity();
                    break;
                default: break;
            }
            p[lane] = LoadPoint(vp);
            a[lane] = LoadPoint(va);
            b[lane] = LoadPoint(vb);
            c[lane] = LoadPoint(vc);
        }
        const Vector8 p8 = Transpose8(p), a8 = Transpose8(a), b8 = Transpose8(b), c8 = Transpose8(c);
        for (int lane = 0; lane < 8; ++lane) {
            // The same point in every lane, as a search measures: broadcast lane's coordinates.
            alignas(32) float x[8], y[8], z[8];
            _mm256_store_ps(x, p8.x);
            _mm256_store_ps(y, p8.y);
            _mm256_store_ps(z, p8.z);
            const Vector8 one{_mm256_set1_ps(x[lane]), _mm256_set1_ps(y[lane]), _mm256_set1_ps(z[lane])};
            alignas(32) float wide[8];
            _mm256_store_ps(wide, PointTriangleDistanceSqr8(one, a8, b8, c8));
            for (int t = 0; t < 8; ++t) {
                const float narrow = Lane0(PointTriangleDistanceSqr(p[lane], a[t], b[t], c[t]));
                const bool same = narrow == wide[t] || (std::isnan(narrow) && std::isnan(wide[t]));
                ASSERT_TRUE(same) << "group " << group << " point " << lane << " triangle " << t << ": " << narrow
                                  << " against " << wide[t];
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 20000 * 64);
}

TEST(ClosestFacePointTriangularMesh, NoTrianglesGiveMinusOne) {
    const Vec3 coordinates[] = {{0, 0, 0}};
    EXPECT_EQ(vokra::ClosestFacePointTriangularMesh({1, 2, 3}, coordinates, {}), -1);
}

TEST(ClosestFacePointTriangularMesh, EquallyNearTrianglesGiveTheFirst) {
    // Two triangles mirrored across the plane z = 0, the point in that plane.
    const Vec3 coordinates[] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0, 0, -1}, {1, 0, -1}, {0, 1, -1}};
    const Triangle triangles[] = {{3, 4, 5}, {0, 1, 2}};
    EXPECT_EQ(vokra::ClosestFacePointTriangularMesh({0.2f, 0.2f, 0.0f}, coordinates, triangles), 0);
    EXPECT_EQ(vokra::ClosestFacePointTriangularMesh({0.2f, 0.2f, 0.5f}, coordinates, triangles), 1);
}

TEST(ClosestFacePointTriangularMesh, RandomSoupsAgreeWithBruteForce) {
    std::mt19937 random(37);
    std::uniform_real_distribution<float> coordinate(-5.0f, 5.0f);
    auto randomPoint = [&] { return Vec3{coordinate(random), coordinate(random), coordinate(random)}; };
    for (int soup = 0; soup < 20; ++soup) {
        std::vector<Vec3> coordinates(60);
        for (Vec3& p : coordinates) p = randomPoint();
        std::vector<Triangle> triangles(40);
        std::uniform_int_distribution<int> node(0, 59);
        for (Triangle& t : triangles) t = {node(random), node(random), node(random)};
        for (int q = 0; q < 50; ++q) {
            const Vec3 p = randomPoint();
            double best = std::numeric_limits<double>::infinity();
            for (const Triangle& t : triangles) {
                best = std::min(best, OracleDistanceSqr(p, coordinates[t[0]], coordinates[t[1]], coordinates[t[2]]));
            }
            const int found = vokra::ClosestFacePointTriangularMesh(p, coordinates, triangles);
            ASSERT_GE(found, 0);
            const Triangle& t = triangles[found];
            // Compare distances, not indices: near ties may resolve either way in float.
            EXPECT_NEAR(OracleDistanceSqr(p, coordinates[t[0]], coordinates[t[1]], coordinates[t[2]]), best,
                        1e-4 * (1.0 + best));
        }
    }
}

}  // namespace

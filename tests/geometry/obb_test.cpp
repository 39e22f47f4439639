/*
 * Tests CalcObb, which fits an oriented box to a point set, first on degenerate inputs with exact
 * expected values and then on random clouds. The random test builds each cloud with known axes,
 * runs CalcObb on the same points in two storage forms, and derives the principal axes
 * independently with Eigen. Box axes are the columns of the stored rotation, and their signs are
 * left free, so they are compared through absolute values. The generators have fixed seeds, so
 * each test draws its values in a fixed sequence.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>
#include <vector>

#include "vokra_core/geometry/geometry_utils.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;

// Takes the 3 x 3 part of the row-wise storage and drops the fourth lane, so that column k of the
// result is box axis k in world coordinates.
Eigen::Matrix3d RotationOf(const vokra::Obb& box) {
    Eigen::Matrix3d r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = box.rotation[i][j];
    return r;
}

void ExpectLanes(const vokra::Simd4f& v, const float (&expected)[4], float tolerance, const char* what) {
    // A tolerance of zero makes EXPECT_NEAR demand equal values, which the degenerate cases rely
    // on.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(v[k], expected[k], tolerance) << what << " lane " << k;
}

void ExpectIdentityRotation(const vokra::Obb& box) {
    ExpectLanes(box.rotation[0], {1, 0, 0, 0}, 0.0f, "row 0");
    ExpectLanes(box.rotation[1], {0, 1, 0, 0}, 0.0f, "row 1");
    ExpectLanes(box.rotation[2], {0, 0, 1, 0}, 0.0f, "row 2");
}

TEST(CalcObb, NoPointsGiveTheIdentityBox) {
    const vokra::Obb box = vokra::CalcObb(vokra::Span<const Vec3>());
    ExpectIdentityRotation(box);
    // The fourth lane is part of the contract: 1 for the center and 0 for the half extents, even
    // without points.
    ExpectLanes(box.center, {0, 0, 0, 1}, 0.0f, "center");
    ExpectLanes(box.halfExtents, {0, 0, 0, 0}, 0.0f, "half extents");
}

TEST(CalcObb, OnePointGivesThePaddedPoint) {
    const Vec3 point[] = {{2.0f, -3.0f, 0.5f}};
    const vokra::Obb box = vokra::CalcObb(point);
    ExpectIdentityRotation(box);
    ExpectLanes(box.center, {2.0f, -3.0f, 0.5f, 1.0f}, 0.0f, "center");
    // A single point has no spread, so the half extents consist of the padding alone, the same on
    // the three axes although the coordinates differ.
    ExpectLanes(box.halfExtents, {1.1920929e-6f, 1.1920929e-6f, 1.1920929e-6f, 0.0f}, 0.0f, "half extents");
}

TEST(CalcObb, LongestSpreadAlongZIsTheFirstAxis) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> small(-0.1f, 0.1f), along(-10.0f, 10.0f);
    std::vector<Vec3> points(200);
    for (Vec3& p : points) p = {small(random), small(random), along(random)};
    const Eigen::Matrix3d r = RotationOf(vokra::CalcObb(points));
    // Entry (2, 0) is the z component of the first axis. The axis may point up or down, hence the
    // absolute value; the determinant then rules out a reflection.
    EXPECT_NEAR(std::fabs(r(2, 0)), 1.0, 1e-3);
    EXPECT_NEAR(r.determinant(), 1.0, 1e-5);
}

// Random clouds stretched along random axes: the box is a proper rotation along the principal
// axes that Eigen finds for the same covariance, and it holds every point.
TEST(CalcObb, RandomCloudsAgreeWithEigenAndContainTheirPoints) {
    std::mt19937 random(17);
    std::normal_distribution<float> gaussian;
    for (int cloud = 0; cloud < 50; ++cloud) {
        // Four independent gaussians, once normalized, give a uniformly distributed orientation.
        const Eigen::Quaternionf q(gaussian(random), gaussian(random), gaussian(random), gaussian(random));
        const Eigen::Matrix3f axes = q.normalized().toRotationMatrix();
        // Clearly different spreads keep the principal axes distinct; with equal ones, the axes
        // within their plane would be arbitrary.
        const Eigen::Vector3f spread(4.0f, 2.0f, 0.5f);
        const Eigen::Vector3f offset(gaussian(random) * 10, gaussian(random) * 10, gaussian(random) * 10);
        // Sizes run from 1 point at cloud 0 to 1 + 49 * 7 = 344 at cloud 49, so the single-point
        // case is covered here too.
        std::vector<Vec3> points(1 + cloud * 7);
        std::vector<vokra::Simd4f> lanes(points.size());
        Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        for (size_t i = 0; i < points.size(); ++i) {
            const Eigen::Vector3f local(gaussian(random), gaussian(random), gaussian(random));
            const Eigen::Vector3f p = axes * local.cwiseProduct(spread) + offset;
            points[i] = {p.x(), p.y(), p.z()};
            lanes[i] = vokra::Simd4f{{p.x(), p.y(), p.z(), 1e30f}};  // the fourth lane must not matter
            mean += p.cast<double>();
        }
        mean /= static_cast<double>(points.size());
        for (const Vec3& p : points) {
            const Eigen::Vector3d c = Eigen::Vector3d(p[0], p[1], p[2]) - mean;
            // The sum is not divided by the number of points, since a positive scale changes the
            // eigenvalues but not the eigenvectors.
            covariance += c * c.transpose();
        }
        const vokra::Obb box = vokra::CalcObb(points);
        const vokra::Obb fromLanes = vokra::CalcObb(vokra::Span<const vokra::Simd4f>(lanes.data(), lanes.size()));
        const std::string what = "cloud " + std::to_string(cloud);
        // Both overloads must agree exactly, which also shows that the 1e30 in the fourth lane has
        // no influence.
        for (int k = 0; k < 4; ++k) {
            for (int r = 0; r < 3; ++r) EXPECT_EQ(box.rotation[r][k], fromLanes.rotation[r][k]) << what;
            EXPECT_EQ(box.center[k], fromLanes.center[k]) << what;
            EXPECT_EQ(box.halfExtents[k], fromLanes.halfExtents[k]) << what;
        }
        EXPECT_EQ(box.center[3], 1.0f) << what;
        EXPECT_EQ(box.halfExtents[3], 0.0f) << what;

        const Eigen::Matrix3d r = RotationOf(box);
        EXPECT_NEAR(r.determinant(), 1.0, 1e-4) << what;
        EXPECT_LT((r.transpose() * r - Eigen::Matrix3d::Identity()).norm(), 1e-4) << what;
        // Reached from cloud 7 on, where 1 + 7 * 7 = 50. In small samples two spreads can come
        // close and leave the axes poorly determined; a single point has no preferred axis at all.
        if (points.size() >= 50) {
            // Eigen sorts ascending; the box's first axis has the largest spread.
            const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(covariance);
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_NEAR(std::fabs(r.col(axis).dot(solver.eigenvectors().col(2 - axis))), 1.0, 1e-3)
                    << what << " axis " << axis;
            }
        }
        const Eigen::Vector3d center(box.center[0], box.center[1], box.center[2]);
        for (const Vec3& p : points) {
            // The transpose of a rotation is its inverse, so this gives the point's coordinates
            // along the box axes, directly comparable with the half extents.
            const Eigen::Vector3d local = r.transpose() * (Eigen::Vector3d(p[0], p[1], p[2]) - center);
            for (int k = 0; k < 3; ++k) {
                EXPECT_LE(std::fabs(local[k]), box.halfExtents[k] + 1e-4) << what << " axis " << k;
            }
        }
        // Stops after the first failing cloud instead of repeating similar failures for the rest.
        if (HasFailure()) return;
    }
}

}  // namespace

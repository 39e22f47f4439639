/*
 * Tests FindPointsInAnyShape, which transforms points, keeps those inside a shape, and writes them
 * with their input indices to the front of caller-provided outputs. Most tests go through Select,
 * which sizes both outputs like the input and returns them whole together with the count. The
 * cases use points exactly on the boundary, just outside it and with a NaN coordinate: boundary
 * points count as inside and NaN points do not. Outputs of the wrong size must raise an assertion
 * and yield zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/assertion_recorder.h"
#include "vokra_core/geometry/points_in_shape.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;

// Only the first count entries of points and indices are results; the vectors keep the full input
// length so that the tail can be inspected.
struct Selection {
    int count = 0;
    std::vector<Vec3> points;
    std::vector<int> indices;
};

// The outputs are pre-filled with a marker so that a test sees what was left unwritten.
Selection Select(const vokra::AnyShape& shape, const std::vector<Vec3>& in, const vokra::TransformRT& transform) {
    std::vector<Vec3> points(in.size(), Vec3{-7, -7, -7});
    std::vector<int> indices(in.size(), -7);
    Selection s;
    s.count = vokra::FindPointsInAnyShape(shape, in, transform, points, indices);
    s.points = points;
    s.indices = indices;
    return s;
}

vokra::Obb RotatedBox() {
    // Axes x' = (0, 1, 0), y' = (-1, 0, 0), z' = z: the columns of the stored rotation.
    vokra::Obb box;
    // The initializers are rows, so the axes are read downwards: the first column is (0, 1, 0).
    // With the half extents 2, 1 and 0.5 around (1, 1, 1), the box spans x in [0, 2], y in [-1, 3]
    // and z in [0.5, 1.5].
    box.rotation = {vokra::Simd4f{{0, -1, 0, 0}}, vokra::Simd4f{{1, 0, 0, 0}}, vokra::Simd4f{{0, 0, 1, 0}}};
    box.center = vokra::Simd4f{{1, 1, 1, 1}};
    box.halfExtents = vokra::Simd4f{{2, 1, 0.5f, 0}};
    return box;
}

TEST(FindPointsInAnyShape, EachShape) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const vokra::TransformRT identity;
    struct Case {
        const char* name;
        vokra::AnyShape shape;
        std::vector<Vec3> points;
        std::vector<int> inside;
    };
    // Each inside list holds input indices in ascending order. For the sphere, (0.8, 0.7, 0) is
    // outside because 0.64 + 0.49 = 1.13 exceeds 1; the plane keeps the side where the dot product
    // with its normal is at most 2.
    const Case cases[] = {
        {"sphere", vokra::Sphere{{0, 0, 0}, 1}, {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {0.8f, 0.7f, 0}, {nan, 0, 0}}, {0, 2}},
        {"aabb faces", vokra::Aabb{{0, 0, 0}, {1, 2, 3}}, {{1, 2, 3}, {0, 1, 1}, {1.01f, 1, 1}, {0.5f, -0.01f, 1}, {0.5f, 1, nan}}, {0, 1}},
        // Box coordinate along x' is y - 1 (|.| <= 2), along y' is 1 - x (|.| <= 1).
        {"obb", RotatedBox(), {{1, 3, 1}, {2, 1, 1.5f}, {1, 3.1f, 1}, {2.1f, 1, 1}, {1, 1, 1.6f}, {nan, 1, 1}}, {0, 1}},
        {"plane", vokra::Plane{{0, 0, 1}, 2}, {{0, 0, 2}, {5, 5, -3}, {0, 0, 2.001f}, {0, 0, nan}}, {0, 1}},
    };
    for (const Case& c : cases) {
        const Selection s = Select(c.shape, c.points, identity);
        ASSERT_EQ(s.count, static_cast<int>(c.inside.size())) << c.name;
        for (size_t k = 0; k < c.inside.size(); ++k) {
            EXPECT_EQ(s.indices[k], c.inside[k]) << c.name;
            EXPECT_EQ(s.points[k], c.points[static_cast<size_t>(c.inside[k])]) << c.name;
        }
        // Indices past the count must still hold the marker, so rejected points leave no trace
        // there.
        for (size_t k = c.inside.size(); k < c.points.size(); ++k) EXPECT_EQ(s.indices[k], -7) << c.name;
    }
}

TEST(FindPointsInAnyShape, TransformAppliesBeforeTheTest) {
    vokra::TransformRT shift;
    shift.translation = {0, 0, -5};
    const std::vector<Vec3> points = {{0, 0, 5}, {1, 1, 6}, {2, 2, 4}};
    // After the shift the z values are 0, 1 and -1, so inputs 0 and 2 are kept. The returned
    // points are the transformed ones, while the indices still refer to the input.
    const Selection s = Select(vokra::Plane{{0, 0, 1}, 0}, points, shift);
    ASSERT_EQ(s.count, 2);
    EXPECT_EQ(s.indices[0], 0);
    EXPECT_EQ(s.points[0], (Vec3{0, 0, 0}));
    EXPECT_EQ(s.indices[1], 2);
    EXPECT_EQ(s.points[1], (Vec3{2, 2, -1}));

    // A quarter turn about z takes (1, 0, 0) to (0, 1, 0), which lies in the box around (0, 1, 0).
    vokra::TransformRT turn;
    turn.rotation = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
    // Input 1 lies in the box before the turn and leaves it afterwards, so skipping the transform
    // would select index 1 instead of 0. Turning the opposite way would select nothing.
    const Selection r = Select(vokra::Aabb{{-0.1f, 0.9f, -0.1f}, {0.1f, 1.1f, 0.1f}}, {{1, 0, 0}, {0, 1, 0}}, turn);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.indices[0], 0);
    EXPECT_NEAR(r.points[0][0], 0.0f, 1e-6f);
    EXPECT_NEAR(r.points[0][1], 1.0f, 1e-6f);
}

TEST(FindPointsInAnyShape, EmptyInput) {
    // Empty outputs match the empty input in size, so this is a valid call that finds nothing.
    EXPECT_EQ(vokra::FindPointsInAnyShape(vokra::Sphere{{0, 0, 0}, 1}, {}, {}, {}, {}), 0);
}

TEST(FindPointsInAnyShape, OutputSizeMismatchAsserts) {
    const std::vector<Vec3> in = {{0, 0, 0}, {0, 0, 0}};
    std::vector<Vec3> points(2), shortPoints(1);
    std::vector<int> indices(2), shortIndices(1);
    struct Case {
        vokra::Span<Vec3> points;
        vokra::Span<int> indices;
        const char* expression;
    };
    // Each case shortens just one output, so the recorded expression shows which of the two size
    // checks fired.
    const Case cases[] = {{shortPoints, indices, "inPoints.size() == outPointsInShape.size()"},
                          {points, shortIndices, "inPoints.size() == outIndices.size()"}};
    for (const Case& c : cases) {
        vokra::test::AssertionRecorder recorder;
        // Both points are inside: a one-entry output would be written past its end.
        EXPECT_EQ(vokra::FindPointsInAnyShape(vokra::Sphere{{0, 0, 0}, 1}, in, {}, c.points, c.indices), 0);
        ASSERT_EQ(recorder.Records().size(), 1u);
        EXPECT_EQ(recorder.Records()[0].expression, c.expression);
        EXPECT_EQ(recorder.Records()[0].message, "Incorrect output size");
    }
}

}  // namespace

/*
 * Checks the box functions for plain points, displaced points and an index-chosen subset against a
 * reference that takes one component at a time. Random inputs come from fixed seeds, so a failing
 * case can be repeated. Results go through ExpectBox, which compares without a tolerance, so the
 * reference must arrive at exactly the same floats. The last test feeds arrays of different
 * lengths and reads the failed checks back from a recorder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/assertion_recorder.h"
#include "vokra_core/geometry/geometry_utils.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;

// Bounds the plain way, one component at a time.
vokra::Aabb BruteBounds(const std::vector<Vec3>& points) {
    vokra::Aabb box;
    if (points.empty()) return box;
    // Seeded from a point, not from the zero box: points that all lie at positive coordinates
    // would otherwise keep a minimum of 0.
    box.min = box.max = points[0];
    for (const Vec3& p : points) {
        for (int k = 0; k < 3; ++k) {
            box.min[k] = std::min(box.min[k], p[k]);
            box.max[k] = std::max(box.max[k], p[k]);
        }
    }
    return box;
}

std::vector<Vec3> RandomPoints(std::mt19937& random, size_t count) {
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    std::vector<Vec3> points(count);
    for (Vec3& p : points) p = {coordinate(random), coordinate(random), coordinate(random)};
    return points;
}

// The fourth components are checked apart from min and max, and must be 1 even for an empty or
// rejected input.
void ExpectBox(const vokra::Aabb& box, const vokra::Aabb& expected, const char* what) {
    EXPECT_EQ(box.min, expected.min) << what;
    EXPECT_EQ(box.max, expected.max) << what;
    EXPECT_EQ(box.minW, 1.0f) << what;
    EXPECT_EQ(box.maxW, 1.0f) << what;
}

TEST(CalcAabb, EmptyAndSinglePoint) {
    ExpectBox(vokra::CalcAabb({}), vokra::Aabb({0, 0, 0}, {0, 0, 0}), "empty");
    const Vec3 point[] = {{1.5f, -2.0f, 3.0f}};
    ExpectBox(vokra::CalcAabb(point), vokra::Aabb(point[0], point[0]), "one point");
}

// Sizes around the eight-point step, each in an exactly sized heap block so that a read past
// the last point is caught by the address sanitizer.
TEST(CalcAabb, MatchesBruteForceAcrossSizes) {
    std::mt19937 random(7);
    for (size_t count : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 1001u}) {
        const std::vector<Vec3> points = RandomPoints(random, count);
        ExpectBox(vokra::CalcAabb(points), BruteBounds(points), std::to_string(count).c_str());
    }
}

TEST(CalcAabb, ExtremeAtTheLastPointIsKept) {
    // Nine points are one step of eight and one left over. The last alone sets min x, max y and
    // min z; the zeros set the other sides.
    std::vector<Vec3> points(9, Vec3{0, 0, 0});
    points.back() = {-5, 6, -7};
    ExpectBox(vokra::CalcAabb(points), vokra::Aabb({-5, 0, -7}, {0, 6, 0}), "last point");
}

TEST(CalcAabbWithDisplacements, MatchesBruteForce) {
    std::mt19937 random(11);
    for (size_t count : {0u, 1u, 8u, 13u, 64u}) {
        const std::vector<Vec3> coordinates = RandomPoints(random, count);
        const std::vector<Vec3> displacements = RandomPoints(random, count);
        // Points are moved first and bounded afterwards. Adding the two boxes would be too loose:
        // coordinates 0 and 10 displaced by 5 and -5 both land on 5, while the summed boxes span
        // -5 to 15.
        std::vector<Vec3> moved(count);
        for (size_t i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k) moved[i][k] = coordinates[i][k] + displacements[i][k];
        ExpectBox(vokra::CalcAabbWithDisplacements(coordinates, displacements), BruteBounds(moved),
                  std::to_string(count).c_str());
    }
}

TEST(CalcAabbWithSortedIndices, BoundsOnlyTheNamedPoints) {
    std::mt19937 random(13);
    const std::vector<Vec3> coordinates = RandomPoints(random, 40);
    const std::vector<Vec3> displacements = RandomPoints(random, 40);
    struct Case {
        const char* what;
        std::vector<int> indices;
    };
    // Indices ascend within each case, and 39 is the last of the 40 points. The empty case expects
    // the default box.
    const Case cases[] = {
        {"none", {}},
        {"first only", {0}},
        {"ends with the last point", {1, 5, 6, 7, 20, 21, 22, 23, 24, 39}},
        {"every third", {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33}},
    };
    for (const Case& c : cases) {
        std::vector<Vec3> named;
        for (int k : c.indices) {
            Vec3 p;
            for (int j = 0; j < 3; ++j) p[j] = coordinates[k][j] + displacements[k][j];
            named.push_back(p);
        }
        const vokra::Span<const int> indices(c.indices.data(), c.indices.size());
        ExpectBox(vokra::CalcAabbWithSortedIndices(coordinates, displacements, indices), BruteBounds(named), c.what);
    }
}

TEST(CalcAabbWithDisplacements, DifferentSizesRaiseTheAssertion) {
    const Vec3 coordinates[] = {{1, 1, 1}, {2, 2, 2}};
    const Vec3 displacements[] = {{0, 0, 0}};
    // Index 0 is valid in both arrays, so only the lengths, 2 against 1, can fail the check.
    const int indices[] = {0};
    vokra::test::AssertionRecorder recorder;
    // The check fails before anything is read, and the zero box comes back.
    ExpectBox(vokra::CalcAabbWithDisplacements(coordinates, displacements), vokra::Aabb(), "displacements");
    ExpectBox(vokra::CalcAabbWithSortedIndices(coordinates, displacements, indices), vokra::Aabb(), "indices");
    // Fatal on a wrong count, since the loop below would pass on an empty list.
    ASSERT_EQ(recorder.Records().size(), 2u);
    for (const auto& record : recorder.Records()) {
        // The condition is compared as source text, so renaming those parameters in the checked
        // functions breaks this test.
        EXPECT_EQ(record.expression, "coordinates.size() == displacements.size()");
        EXPECT_EQ(record.message, "");
    }
}

}  // namespace

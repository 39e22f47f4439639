#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "support/assertion_recorder.h"
#include "vokra_core/contact/mapped_sdf_contacts.h"
#include "vokra_core/geometry/grid_sdf.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
using Jacobian = vokra::NdArray<vokra::Simd4f, 3>;
constexpr float kInf = std::numeric_limits<float>::infinity();

// A map of our own: shifts every point by a fixed offset, and records for each mapped point a
// Jacobian and a record that carry its input index, so that tests can follow the elements.
class ShiftMap : public vokra::BaseMap {
public:
    explicit ShiftMap(Vec3 shift) : _shift(shift) { mapValue = 42; }

    void MapPoints(vokra::Span<const Vec3> points, vokra::Span<const int> indices, const void* context,
                   vokra::DynamicArray<Vec3>& outPositions, vokra::DynamicArray<int>& outIndices,
                   vokra::DynamicArray<Jacobian>* outJacobians,
                   vokra::DynamicArray<vokra::ColliderJacDofs>* outJacobianDofs) override {
        ++calls;
        contexts += context == nullptr ? 0 : 1;
        seen.assign(indices.begin(), indices.end());
        for (uint64_t k = 0; k < points.size; ++k) {
            outPositions.push_back({points[k][0] + _shift[0], points[k][1] + _shift[1], points[k][2] + _shift[2]});
            outIndices.push_back(indices[k]);
            const auto tag = static_cast<float>(indices[k]);
            if (outJacobians != nullptr) outJacobians->push_back({vokra::Simd4f{{tag, 0, 0, 0}}, {}, {}});
            if (outJacobianDofs != nullptr) {
                vokra::ColliderJacDofs dofs{};
                dofs.bytes[0] = static_cast<unsigned char>(indices[k]);
                dofs.bytes[1199] = 0xAB;
                outJacobianDofs->push_back(dofs);
            }
        }
    }

    int calls = 0;
    int contexts = 0;
    std::vector<int> seen;

private:
    Vec3 _shift;
};

// The unit sphere's distance |p| - 1 sampled on [-2, 2]^3 in the map's reference frame.
std::unique_ptr<vokra::GridSdf> UnitSphereGrid() {
    const int n = 33;
    vokra::DynamicArray<float> values;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                const float x = -2 + 4.0f * i / (n - 1), y = -2 + 4.0f * j / (n - 1), z = -2 + 4.0f * k / (n - 1);
                values.push_back(std::sqrt(x * x + y * y + z * z) - 1);
            }
    const vokra::Aabb bounds({-2, -2, -2}, {2, 2, 2});
    auto grid = std::make_shared<const vokra::DenseGrid3D<float>>(vokra::NdArray<int, 3>{n, n, n}, bounds, bounds,
                                                                    std::move(values));
    const vokra::GridSdf::Matrix4 identity = {vokra::Simd4f{{1, 0, 0, 0}}, vokra::Simd4f{{0, 1, 0, 0}},
                                              vokra::Simd4f{{0, 0, 1, 0}}, vokra::Simd4f{{0, 0, 0, 1}}};
    return std::make_unique<vokra::GridSdf>(grid, identity);
}

struct Result {
    vokra::DynamicArray<int> indices;
    vokra::DynamicArray<Vec3> positions;
    vokra::SdfInfo sdf;
    bool unit = true;
    int mapValue = 0;
    vokra::DynamicArray<Jacobian> jacobians;
    vokra::DynamicArray<vokra::ColliderJacDofs> dofs;
};

// Twelve points along x in the caller's frame; the collider sits at x = 10, so point i is at
// collider x = i - 10 + 0.05 and, after the map's shift of (9, 0, 0), at reference x = i - 0.95.
std::vector<Vec3> Points() {
    std::vector<Vec3> points;
    for (int i = 0; i < 12; ++i) points.push_back({static_cast<float>(i) + 0.05f, 0, 0});
    return points;
}

vokra::TransformRT Pose() {
    vokra::TransformRT pose;
    pose.translation = {10, 0, 0};
    return pose;
}

void Query(const vokra::MappedSdfCollider& collider, const vokra::AnyShape& bounds, float margin, Result& r,
         bool withSdf = true, bool withOptional = true) {
    const std::vector<Vec3> points = Points();
    vokra::FindPointContactsMapped(vokra::Span<const Vec3>(points.data(), points.size()), &collider, {margin, true}, Pose(), bounds, r.indices, r.positions,
                                   withSdf ? &r.sdf : nullptr, r.unit, withOptional ? &r.mapValue : nullptr,
                                   withOptional ? &r.jacobians : nullptr, withOptional ? &r.dofs : nullptr);
}

std::vector<int> Ints(const vokra::DynamicArray<int>& a) { return {a.begin(), a.end()}; }

// Collider x of point i is i - 9.95: the box selects points by that.
vokra::Aabb SelectX(float lo, float hi) { return vokra::Aabb({lo, -1, -1}, {hi, 1, 1}); }

TEST(FindPointContactsMapped, ContactsReindexedToTheCallersPoints) {
    const auto grid = UnitSphereGrid();
    ShiftMap map({9, 0, 0});
    const vokra::MappedSdfCollider collider{grid.get(), &map};
    // Points 0 to 2 are in the box (collider x -9.95 .. -7.95), at reference x -0.95, 0.05, 1.05;
    // with margin 0 the first two are inside the unit sphere.
    Result r;
    Query(collider, SelectX(-10, -7.5f), 0.0f, r);
    EXPECT_EQ(map.calls, 1);
    EXPECT_EQ(map.contexts, 0);
    EXPECT_EQ(map.seen, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Ints(r.indices), (std::vector<int>{0, 1}));
    ASSERT_EQ(r.sdf.distances.size(), 2u);
    EXPECT_NEAR(r.sdf.distances[0], -0.05f, 0.02f);
    EXPECT_NEAR(r.positions[1][0], 0.05f, 1e-5f);
    EXPECT_FALSE(r.unit);
    EXPECT_EQ(r.mapValue, 42);
    ASSERT_EQ(r.jacobians.size(), 2u);
    EXPECT_EQ(r.jacobians[1][0][0], 1.0f);
    ASSERT_EQ(r.dofs.size(), 2u);
    EXPECT_EQ(r.dofs[1].bytes[0], 1);
    EXPECT_EQ(r.dofs[1].bytes[1199], 0xAB);
}

TEST(FindPointContactsMapped, AllMappedPointsAreContacts) {
    const auto grid = UnitSphereGrid();
    ShiftMap map({9, 0, 0});
    const vokra::MappedSdfCollider collider{grid.get(), &map};
    Result r;
    Query(collider, SelectX(-8.5f, -6.5f), kInf, r);  // points 2 and 3
    EXPECT_EQ(Ints(r.indices), (std::vector<int>{2, 3}));
    EXPECT_EQ(r.jacobians.size(), 2u);
    EXPECT_EQ(r.jacobians[0][0][0], 2.0f);
}

TEST(FindPointContactsMapped, NothingInTheBoundingShape) {
    const auto grid = UnitSphereGrid();
    ShiftMap map({9, 0, 0});
    const vokra::MappedSdfCollider collider{grid.get(), &map};
    Result r;
    Query(collider, vokra::Sphere{{100, 0, 0}, 1}, kInf, r);
    EXPECT_EQ(map.calls, 1);
    EXPECT_TRUE(map.seen.empty());
    EXPECT_TRUE(r.indices.empty());
    EXPECT_TRUE(r.sdf.distances.empty());
    EXPECT_FALSE(r.unit);
}

TEST(FindPointContactsMapped, WithoutDistancesEveryMappedPointIsAContact) {
    ShiftMap map({9, 0, 0});
    // No shape at all: it is not examined without a distance output.
    const vokra::MappedSdfCollider collider{nullptr, &map};
    Result r;
    Query(collider, SelectX(-8.5f, -5.5f), -kInf, r, false, false);
    EXPECT_EQ(Ints(r.indices), (std::vector<int>{2, 3, 4}));
    ASSERT_EQ(r.positions.size(), 3u);
    EXPECT_NEAR(r.positions[0][0], 2.05f - 10 + 9, 1e-5f);
    EXPECT_FALSE(r.unit);
}

// The caller's arrays may already hold contacts of an earlier query: they are kept, and only this
// query's contacts are re-indexed and gathered.
TEST(FindPointContactsMapped, PreviousContentsAreKept) {
    const auto grid = UnitSphereGrid();
    ShiftMap map({9, 0, 0});
    const vokra::MappedSdfCollider collider{grid.get(), &map};
    Result r;
    r.indices.push_back(77);
    r.positions.push_back({7, 7, 7});
    r.sdf.distances.push_back(7);
    r.sdf.normals.push_back({7, 7, 7});
    r.jacobians.push_back({vokra::Simd4f{{77, 0, 0, 0}}, {}, {}});
    r.dofs.push_back({});
    Query(collider, SelectX(-10, -7.5f), 0.0f, r);
    EXPECT_EQ(Ints(r.indices), (std::vector<int>{77, 0, 1}));
    ASSERT_EQ(r.jacobians.size(), 3u);
    EXPECT_EQ(r.jacobians[0][0][0], 77.0f);
    EXPECT_EQ(r.jacobians[2][0][0], 1.0f);
    EXPECT_EQ(r.dofs.size(), 3u);
}

class OtherSdf : public vokra::Sdf {
public:
    void FindPointContacts(vokra::Span<const Vec3>, const vokra::TransformRT&, const vokra::ContactDetectionParams&,
                           vokra::DynamicArray<int>&, vokra::DynamicArray<Vec3>&, vokra::SdfInfo&, bool&) const override {}
    vokra::AnyShape GetColliderBounds() const override { return vokra::Aabb(); }
};

TEST(FindPointContactsMapped, OnlyGridSdfsGiveDistances) {
    ShiftMap map({9, 0, 0});
    OtherSdf other;
    struct Case {
        const vokra::Sdf* shape;
        const char* expression;
        const char* message;
    };
    const Case cases[] = {{&other, "gridSdf", "Only grid SDF is supported."}, {nullptr, "collider->shape", ""}};
    for (const Case& c : cases) {
        const vokra::MappedSdfCollider collider{c.shape, &map};
        vokra::test::AssertionRecorder recorder;
        Result r;
        Query(collider, SelectX(-10, -7.5f), kInf, r);
        ASSERT_EQ(recorder.Records().size(), 1u);
        EXPECT_EQ(recorder.Records()[0].expression, c.expression);
        EXPECT_EQ(recorder.Records()[0].message, c.message);
        EXPECT_TRUE(r.indices.empty());
    }
}

TEST(ReindexResult, Cases) {
    struct Case {
        const char* name;
        std::vector<int> mapped;
        std::vector<int> contacts;
        std::vector<int> expected;
        std::vector<float> expectedJacobianTags;  // empty: the arrays must stay as they were
    };
    const Case cases[] = {
        {"two of three points", {4, 9, 11}, {0, 2}, {4, 11}, {4, 11}},
        {"every point", {4, 9, 11}, {0, 1, 2}, {4, 9, 11}, {}},
        {"none", {4, 9, 11}, {}, {}, {-1}},
    };
    for (const Case& c : cases) {
        vokra::DynamicArray<Jacobian> jacobians;
        vokra::DynamicArray<vokra::ColliderJacDofs> dofs;
        for (int m : c.mapped) {
            jacobians.push_back({vokra::Simd4f{{float(m), 0, 0, 0}}, {}, {}});
            vokra::ColliderJacDofs d{};
            d.bytes[0] = static_cast<unsigned char>(m);
            dofs.push_back(d);
        }
        std::vector<int> contacts = c.contacts;
        vokra::BaseMap::ReindexResult(vokra::Span<const int>(c.mapped.data(), c.mapped.size()), vokra::Span<int>(contacts.data(), contacts.size()), &jacobians, &dofs);
        EXPECT_EQ(contacts, c.expected) << c.name;
        if (c.expectedJacobianTags.empty()) {
            EXPECT_EQ(jacobians.size(), c.mapped.size()) << c.name;
        } else if (c.expectedJacobianTags[0] < 0) {
            EXPECT_TRUE(jacobians.empty()) << c.name;
        } else {
            ASSERT_EQ(jacobians.size(), c.expectedJacobianTags.size()) << c.name;
            for (size_t k = 0; k < jacobians.size(); ++k) {
                EXPECT_EQ(jacobians[k][0][0], c.expectedJacobianTags[k]) << c.name;
                EXPECT_EQ(dofs[k].bytes[0], static_cast<unsigned char>(c.expectedJacobianTags[k])) << c.name;
            }
        }
    }
}

TEST(ReindexResult, ContactsOutsideTheMappedPointsAssert) {
    const std::vector<int> mapped = {4, 9};
    for (std::vector<int> contacts : {std::vector<int>{0, 5}, std::vector<int>{-1}, std::vector<int>{1, 0}}) {
        vokra::test::AssertionRecorder recorder;
        const std::vector<int> before = contacts;
        vokra::BaseMap::ReindexResult(vokra::Span<const int>(mapped.data(), mapped.size()), vokra::Span<int>(contacts.data(), contacts.size()), nullptr, nullptr);
        EXPECT_EQ(recorder.Records().size(), 1u);
        EXPECT_EQ(contacts, before);
    }
}

}  // namespace

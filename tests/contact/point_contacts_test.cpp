#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "vokra_core/geometry/contact_types.h"
#include "vokra_core/geometry/shapes.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Contacts {
    vokra::DynamicArray<int> indices;
    vokra::DynamicArray<Vec3> positions;
    vokra::SdfInfo sdf;
    bool unit = false;
};

template <typename Collider>
Contacts Find(const Collider& collider, const std::vector<Vec3>& points, float margin, const vokra::TransformRT& pose,
              Contacts c = {}) {
    vokra::FindPointContactsT(vokra::Span<const Vec3>(points.data(), points.size()), &collider, {margin, true}, pose,
                              c.indices, c.positions, c.sdf, c.unit);
    return c;
}

// The reference, one point at a time in double, written from the definitions.
struct Rotation {
    double m[3][3];  // R, row-major
    explicit Rotation(const vokra::Quaternion& q) {
        const double x = q.x, y = q.y, z = q.z, w = q.w;
        const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                                {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                                {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
    }
};

struct Ref {
    bool contact = false;
    double y[3], distance = 0, normal[3];
};

void ToCollider(const vokra::TransformRT& pose, const Vec3& x, double y[3]) {
    const Rotation R(pose.rotation);
    for (int i = 0; i < 3; ++i) {
        y[i] = 0;
        for (int k = 0; k < 3; ++k) y[i] += R.m[k][i] * (double(x[k]) - pose.translation[k]);
    }
}

Ref RefPlane(const vokra::Plane& p, const Vec3& x, float margin, const vokra::TransformRT& pose) {
    Ref r;
    ToCollider(pose, x, r.y);
    r.distance = r.y[0] * p.normal[0] + r.y[1] * p.normal[1] + r.y[2] * p.normal[2] - p.distance;
    r.contact = r.distance <= margin;
    for (int i = 0; i < 3; ++i) r.normal[i] = p.normal[i];
    return r;
}

Ref RefSphere(const vokra::Sphere& s, const Vec3& x, float margin, const vokra::TransformRT& pose) {
    Ref r;
    ToCollider(pose, x, r.y);
    const double d[3] = {r.y[0] - s.center[0], r.y[1] - s.center[1], r.y[2] - s.center[2]};
    const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    r.distance = rho - s.radius;
    r.contact = r.distance <= margin;
    for (int i = 0; i < 3; ++i) r.normal[i] = rho < 1.1920929e-6 ? (i == 0 ? 1 : 0) : d[i] / rho;
    return r;
}

Ref RefBox(const vokra::Obb& b, const Vec3& x, float margin, const vokra::TransformRT& pose) {
    Ref r;
    double y[3];
    ToCollider(pose, x, y);
    double l[3], h[3];
    for (int k = 0; k < 3; ++k) {
        l[k] = 0;
        for (int i = 0; i < 3; ++i) l[k] += (y[i] - b.center[i]) * b.rotation[i][k];
        h[k] = b.halfExtents[k];
    }
    r.contact = std::fabs(l[0]) <= h[0] + margin && std::fabs(l[1]) <= h[1] + margin && std::fabs(l[2]) <= h[2] + margin;
    int axis = 0;
    double g[3];
    for (int k = 0; k < 3; ++k) g[k] = h[k] - std::fabs(l[k]);
    for (int k = 1; k < 3; ++k)
        if (g[k] < g[axis]) axis = k;
    const double s = l[axis] >= 0 ? 1 : -1;
    double p[3], n[3];
    for (int k = 0; k < 3; ++k) p[k] = g[axis] >= 0 ? l[k] : std::fmax(-h[k], std::fmin(l[k], h[k]));
    if (g[axis] >= 0) p[axis] = s * h[axis];
    const double off[3] = {l[0] - p[0], l[1] - p[1], l[2] - p[2]};
    const double length = std::sqrt(off[0] * off[0] + off[1] * off[1] + off[2] * off[2]);
    r.distance = g[axis] >= 0 ? -length : length;
    for (int k = 0; k < 3; ++k) n[k] = r.distance < 1.1920929e-6 ? (k == axis ? s : 0) : off[k] / r.distance;
    for (int i = 0; i < 3; ++i) {
        r.y[i] = b.center[i];
        r.normal[i] = 0;
        for (int k = 0; k < 3; ++k) {
            r.y[i] += l[k] * b.rotation[i][k];
            r.normal[i] += n[k] * b.rotation[i][k];
        }
    }
    return r;
}

template <typename Collider, typename Reference>
void ExpectMatchesReference(const Collider& collider, const Reference& reference, const std::vector<Vec3>& points,
                            float margin, const vokra::TransformRT& pose, const char* what) {
    const Contacts c = Find(collider, points, margin, pose);
    EXPECT_TRUE(c.unit);
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const Ref r = reference(collider, points[i], margin, pose);
        if (!r.contact) continue;
        ASSERT_LT(k, c.indices.size()) << what << " missing point " << i;
        ASSERT_EQ(c.indices[k], int(i)) << what;
        EXPECT_NEAR(c.sdf.distances[k], r.distance, 1e-4) << what << " point " << i;
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(c.positions[k][j], r.y[j], 1e-4) << what << " point " << i;
            EXPECT_NEAR(c.sdf.normals[k][j], r.normal[j], 1e-4) << what << " point " << i;
        }
        ++k;
    }
    EXPECT_EQ(c.indices.size(), k) << what;
    EXPECT_EQ(c.positions.size(), k) << what;
    EXPECT_EQ(c.sdf.distances.size(), k) << what;
    EXPECT_EQ(c.sdf.normals.size(), k) << what;
}

vokra::Obb TiltedBox() {
    vokra::Obb b;
    const float c = std::cos(0.4f), s = std::sin(0.4f);
    b.rotation = {vokra::Simd4f{{c, -s, 0, 0}}, vokra::Simd4f{{s, c, 0, 0}}, vokra::Simd4f{{0, 0, 1, 0}}};
    b.center = vokra::Simd4f{{0.1f, -0.2f, 0.05f, 1}};
    b.halfExtents = vokra::Simd4f{{0.6f, 0.4f, 0.5f, 0}};
    return b;
}

TEST(FindPointContacts, AnalyticKindsMatchTheReferenceForEveryTail) {
    vokra::TransformRT pose;
    pose.rotation = {std::sin(0.35f) * 0.6f, std::sin(0.35f) * 0.8f, 0, std::cos(0.35f)};
    pose.translation = {0.3f, -0.1f, 0.2f};
    const vokra::Plane plane{{0, 0.6f, 0.8f}, 0.1f};
    const vokra::Sphere sphere{{0.1f, 0, -0.1f}, 0.8f};
    const vokra::Obb box = TiltedBox();
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(-1.2f, 1.2f);
    // Margins for no hits, about half and every point.
    for (float margin : {-kInf, 0.05f, kInf}) {
        for (int count = 0; count <= 17; ++count) {
            std::vector<Vec3> points(static_cast<size_t>(count));
            for (Vec3& p : points) p = {coordinate(random), coordinate(random), coordinate(random)};
            ExpectMatchesReference(plane, RefPlane, points, margin, pose, "plane");
            ExpectMatchesReference(sphere, RefSphere, points, margin, pose, "sphere");
            ExpectMatchesReference(box, RefBox, points, margin, pose, "box");
        }
    }
    // Many points, so that the staged candidates are flushed several times.
    std::vector<Vec3> cloud(1000);
    for (Vec3& p : cloud) p = {coordinate(random), coordinate(random), coordinate(random)};
    ExpectMatchesReference(plane, RefPlane, cloud, 0.05f, pose, "plane cloud");
    ExpectMatchesReference(sphere, RefSphere, cloud, 0.05f, pose, "sphere cloud");
    ExpectMatchesReference(box, RefBox, cloud, 0.05f, pose, "box cloud");
}

TEST(FindPointContacts, EdgeCases) {
    const vokra::TransformRT identity;
    vokra::Obb box;
    box.halfExtents = vokra::Simd4f{{1, 1, 1, 0}};
    struct Case {
        const char* name;
        Contacts found;
        float distance;
        Vec3 normal;
    };
    const Case cases[] = {
        {"sphere centre", Find(vokra::Sphere{{1, 2, 3}, 0.5f}, {{1, 2, 3}}, 0, identity), -0.5f, {1, 0, 0}},
        {"box, x and y faces equally near", Find(box, {{0.5f, 0.5f, 0}}, 0, identity), -0.5f, {1, 0, 0}},
        {"box coordinate 0 takes +", Find(box, {{0, 0, 0}}, 0, identity), -1.0f, {1, 0, 0}},
        {"just outside a face", Find(box, {{1 + 5e-7f, 0.2f, 0}}, 0.1f, identity), 5e-7f, {1, 0, 0}},
        {"beyond an edge, within the grown box", Find(box, {{1.08f, 1.08f, 0}}, 0.1f, identity),
         0.08f * std::sqrt(2.0f), {std::sqrt(0.5f), std::sqrt(0.5f), 0}},
        {"on the plane", Find(vokra::Plane{{0, 0, 1}, 1}, {{3, 4, 1}}, 0, identity), 0.0f, {0, 0, 1}},
        {"non-unit plane normal kept", Find(vokra::Plane{{0, 0, 2}, 0}, {{0, 0, -1}}, 0, identity), -2.0f, {0, 0, 2}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.found.indices.size(), 1u) << c.name;
        EXPECT_NEAR(c.found.sdf.distances[0], c.distance, 1e-6f) << c.name;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.found.sdf.normals[0][i], c.normal[i], 1e-6f) << c.name;
    }
}

TEST(FindPointContacts, OutputsAreReplaced) {
    const std::vector<Vec3> points = {{0, 0, -1}, {0, 0, 1}, {0, 0, -2}};
    Contacts c = Find(vokra::Plane{{0, 0, 1}, 0}, points, 0, {});
    c = Find(vokra::Plane{{0, 0, 1}, 0}, {{0, 0, -3}}, 0, {}, std::move(c));
    ASSERT_EQ(c.indices.size(), 1u);
    EXPECT_EQ(c.indices[0], 0);
    EXPECT_EQ(c.sdf.distances.size(), 1u);
    const Contacts empty = Find(vokra::Sphere{{0, 0, 0}, 1}, {}, kInf, {});
    EXPECT_TRUE(empty.indices.empty());
    EXPECT_TRUE(empty.sdf.normals.empty());
}

// Interior points are deeper than the margin reaches when radius + margin < 0: none is a contact,
// although (radius + margin)^2 would admit the points near the centre.
TEST(FindPointContacts, SphereWithNegativeReachHasNoContacts) {
    const Contacts c = Find(vokra::Sphere{{0, 0, 0}, 1}, {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.5f, 0}}, -1.5f, {});
    EXPECT_TRUE(c.indices.empty());
}

TEST(FindPointContacts, NanPointsAreNeverContacts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Vec3> points(9, Vec3{nan, 0, 0});
    vokra::Obb box;
    box.halfExtents = vokra::Simd4f{{1, 1, 1, 0}};
    EXPECT_TRUE(Find(box, points, kInf, {}).indices.empty());
    EXPECT_TRUE(Find(vokra::Sphere{{0, 0, 0}, 1}, points, kInf, {}).indices.empty());
    EXPECT_TRUE(Find(vokra::Plane{{1, 0, 0}, 0}, points, kInf, {}).indices.empty());
}

}  // namespace

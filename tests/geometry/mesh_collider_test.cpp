/*
 * Checks a mesh collider that answers signed distance queries, negative inside and positive
 * outside, through a bounding volume hierarchy or by brute force. Small helpers build a collider
 * from a fixture, run single-point or batched queries and compare the results. Expected values
 * come from hand-worked tetrahedron, box and triangle cases, from the brute-force search, and from
 * a winding number computed without the collider. Later tests cover welding, chunked parallel
 * queries, refitting to moved nodes, error handling and the point-triangle distance kernel. A
 * collider is initialised before it is queried, and refitting requires that it was initialised
 * with refitting allowed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "mesh_fixtures.h"
#include "support/assertion_recorder.h"
#include "vokra_core/geometry/mesh_collider_bvh.h"
#include "vokra_core/utils/task_scheduler.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
using Tri = vokra::NdArray<int, 3>;
using Collider = vokra::MeshColliderBvh<vokra::Aabb>;

// As a margin this accepts a contact at any finite distance, so a query becomes a plain
// closest-point lookup.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Outputs of one batched query, held as parallel arrays: entry k of the indices, positions,
// distances and normals describes the same contact.
struct Contacts {
    // Index of the query point that produced the contact, not of a triangle or node. Points
    // rejected by the margin leave gaps in the sequence.
    vokra::DynamicArray<int> indices;
    // Query points in the collider's frame, that is after the inverse of the pose has been
    // applied.
    vokra::DynamicArray<Vec3> positions;
    vokra::SdfInfo sdf;
    // Starts false so that a true value seen after a call must have been written by that call.
    bool normalsAreUnit = false;
};

// Initialize runs before the collider is returned, so callers can query it at once. The refitting
// flag also decides what happens to the mesh: without it duplicate corners are welded, with it the
// nodes stay as given, which keeps displacement arrays aligned with the input nodes.
std::shared_ptr<Collider> MakeCollider(const std::vector<Vec3>& coordinates, const std::vector<Tri>& triangles,
                                       bool allowRefitting = false) {
    auto mesh = std::make_shared<const vokra::TriangularMesh>(coordinates, triangles);
    auto collider = std::make_shared<Collider>(mesh);
    collider->Initialize(allowRefitting);
    return collider;
}

std::shared_ptr<Collider> MakeCollider(const vokra::test::SurfaceFixture& surface, bool allowRefitting = false) {
    return MakeCollider(surface.coordinates, surface.triangles, allowRefitting);
}

// A closed latitude-longitude sphere of radius 1, wound outward.
vokra::test::SurfaceFixture UvSphere(int rings, int segments) {
    return vokra::test::Surface(vokra::test::small_mesh::UvSphere(1.0f, rings, segments));
}

// Generalised winding number of the closed surface around p, from the solid angles of its
// triangles (in double): 1 inside, 0 outside.
double WindingNumber(const vokra::test::SurfaceFixture& s, const Vec3& p) {
    // Each triangle adds its signed solid angle as seen from p. Outward winding makes the sum 4 pi
    // for a point inside; outside, the near and far sides cancel to 0. A point lying on the
    // surface has no meaningful result, so callers skip those.
    double total = 0.0;
    for (const Tri& t : s.triangles) {
        double v[3][3];
        double length[3];
        for (int c = 0; c < 3; ++c) {
            // Corners are taken relative to p and widened to double before subtracting, which
            // keeps rounding small when p is close to the surface.
            for (int i = 0; i < 3; ++i) v[c][i] = double(s.coordinates[static_cast<size_t>(t[c])][i]) - p[i];
            length[c] = std::sqrt(v[c][0] * v[c][0] + v[c][1] * v[c][1] + v[c][2] * v[c][2]);
        }
        auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
        const double cross[3] = {v[1][1] * v[2][2] - v[1][2] * v[2][1], v[1][2] * v[2][0] - v[1][0] * v[2][2],
                                 v[1][0] * v[2][1] - v[1][1] * v[2][0]};
        // The triple product carries the sign: it is positive when the triangle's outward side
        // faces away from p. The solid angle then satisfies tan(angle / 2) = numerator /
        // denominator.
        const double numerator = dot(v[0], cross);
        const double denominator = length[0] * length[1] * length[2] + dot(v[0], v[1]) * length[2] +
                                   dot(v[0], v[2]) * length[1] + dot(v[1], v[2]) * length[0];
        // atan2 rather than a division, because the denominator turns negative once a triangle
        // covers more than a solid angle of pi, and a plain arctangent would then land in the
        // wrong quadrant.
        total += 2.0 * std::atan2(numerator, denominator);
    }
    return total / (4.0 * 3.14159265358979323846);
}

// Uniform points in the cube [-extent, extent]^3. The fixed seed makes runs repeatable, but the
// standard leaves the distribution's algorithm to the library, so tests must not rely on
// particular coordinates.
std::vector<Vec3> RandomPoints(int count, float extent, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-extent, extent);
    std::vector<Vec3> points(static_cast<size_t>(count));
    // Braced initialisers are evaluated left to right, so x, y and z take successive draws in a
    // defined order.
    for (Vec3& p : points) p = {coordinate(random), coordinate(random), coordinate(random)};
    return points;
}

// Runs the serial batched query into fresh outputs, so the result holds the contacts of this call
// alone. With the default pose the points are taken as already being in the collider's frame.
Contacts Find(const Collider& collider, const std::vector<Vec3>& points, float margin, bool useBvh,
              const vokra::TransformRT& pose = {}) {
    Contacts c;
    vokra::FindPointContactsT(vokra::Span<const Vec3>(points), &collider, vokra::ContactDetectionParams{margin, useBvh},
                              pose, c.indices, c.positions, c.sdf, c.normalsAreUnit);
    return c;
}

// Positions and distances must match to the last bit; only the normals get a tolerance, and 0
// makes those exact too. A failed ASSERT leaves this helper but not the calling test, which
// carries on with its next statement.
void ExpectSameContacts(const Contacts& a, const Contacts& b, float normalTolerance, const char* what) {
    ASSERT_EQ(a.indices.size(), b.indices.size()) << what;
    // Sizes are checked before the loop because the arrays are indexed together by k.
    ASSERT_EQ(a.sdf.distances.size(), a.indices.size()) << what;
    ASSERT_EQ(b.sdf.normals.size(), b.indices.size()) << what;
    for (size_t k = 0; k < a.indices.size(); ++k) {
        ASSERT_EQ(a.indices[k], b.indices[k]) << what << " contact " << k;
        EXPECT_EQ(a.positions[k], b.positions[k]) << what << " contact " << k;
        EXPECT_EQ(a.sdf.distances[k], b.sdf.distances[k]) << what << " contact " << k;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.sdf.normals[k][i], b.sdf.normals[k][i], normalTolerance) << what;
    }
    EXPECT_EQ(a.normalsAreUnit, b.normalsAreUnit) << what;
}

struct Query {
    bool contact = false;
    float distance = 0.0f;
    Vec3 normal{};
};

// Queries one point directly, bypassing the batched functions and the pose. The defaults give the
// closest feature at any distance through the BVH. The fourth SIMD lane is padding and is set to
// 0.
Query QueryAt(const Collider& collider, const Vec3& p, float margin = kInf, bool useBvh = true) {
    vokra::Simd4f out, normal;
    Query q;
    q.contact = collider.QueryPoint(vokra::Simd4f{{p[0], p[1], p[2], 0}}, {margin, useBvh}, out, q.distance, normal);
    q.normal = {normal[0], normal[1], normal[2]};
    return q;
}

void ExpectNear(const Vec3& a, const Vec3& b, float tolerance, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << what << " component " << i;
}

// Visits each kind of closest feature, with both search methods. The slanted face lies on x + y +
// z = 1, so (0.25, 0.25, 0.25) is (1 - 0.75) / sqrt(3) = 0.144 below it, nearer than the 0.25 to
// the axis-aligned faces. On the vertex itself the offset to the closest point is zero and gives
// no direction, so the stored node normal is expected instead.
TEST(MeshColliderBvh, TetrahedronFeatures) {
    const auto collider = MakeCollider(vokra::test::TetrahedronSurface());
    EXPECT_TRUE(collider->IsClosed());
    const float r3 = 1.0f / std::sqrt(3.0f);
    // Node 0's normal is angle-weighted over three right angles: (-1, -1, -1) / sqrt(3).
    const Vec3 node0 = collider->GetNodeNormals()[0];
    ExpectNear(node0, {-r3, -r3, -r3}, 1e-6f, "node normal 0");
    struct Case {
        const char* name;
        Vec3 point;
        float distance;
        Vec3 normal;
    };
    const Case cases[] = {
        {"inside, slanted face closest", {0.25f, 0.25f, 0.25f}, -0.25f * r3, {r3, r3, r3}},
        {"on a vertex", {0, 0, 0}, 0.0f, node0},
        {"beyond a vertex", {-1, -1, -1}, std::sqrt(3.0f), {-r3, -r3, -r3}},
        {"beyond an edge", {0.5f, -1, -1}, std::sqrt(2.0f), {0, -std::sqrt(0.5f), -std::sqrt(0.5f)}},
        {"outside a face", {0.2f, 0.2f, -0.5f}, 0.5f, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        for (bool useBvh : {true, false}) {
            const Query q = QueryAt(*collider, c.point, kInf, useBvh);
            ASSERT_TRUE(q.contact) << c.name;
            EXPECT_NEAR(q.distance, c.distance, 1e-6f) << c.name;
            ExpectNear(q.normal, c.normal, 1e-6f, c.name);
        }
    }
}

// A point exactly on an edge has distance 0 and no offset to normalise, so the query must return
// the stored edge normal. Each result is compared with both the collider's own table and a value
// worked out by hand.
TEST(MeshColliderBvh, PointsOnEdgesTakeTheEdgeNormal) {
    const auto collider = MakeCollider(vokra::test::BoxSurface());
    const auto& edges = collider->GetEdgeNormals();
    const auto& halfEdges = collider->GetHalfEdges();
    // The edge normal of the undirected edge (u, v), found through the half-edges.
    auto edgeNormal = [&](int u, int v) {
        for (size_t h = 0; h < halfEdges.halfEdges.size(); ++h) {
            const vokra::HalfEdge& half = halfEdges.halfEdges[h];
            // A half-edge stores only the node it ends at. In a triangle, following next twice
            // reaches the previous half-edge, whose end node is this one's start.
            const int start = halfEdges.halfEdges[static_cast<size_t>(halfEdges.halfEdges[static_cast<size_t>(half.next)].next)].node;
            // Both directions are accepted, since the two half-edges of a shared edge run opposite
            // ways.
            if ((start == u && half.node == v) || (start == v && half.node == u)) return edges[static_cast<size_t>(half.edge)];
        }
        // The lambda returns a value, so the ASSERT macros, which need a void function, cannot be
        // used here. The failure is recorded and a zero normal returned.
        ADD_FAILURE() << "no edge " << u << "-" << v;
        return Vec3{};
    };
    // Two perpendicular faces average to a normal with two components of sqrt(0.5). The diagonal
    // joins two coplanar triangles, so its normal is simply that of the face.
    const float h = std::sqrt(0.5f);
    struct Case {
        const char* name;
        Vec3 point;
        Vec3 normal;
        int u, v;
    };
    // Box [0, 2] x [0, 3] x [0, 1]: node 0 (0,0,0), 1 (2,0,0), 4 (0,0,1), 2 (2,3,0).
    const Case cases[] = {
        {"edge between bottom and front", {1, 0, 0}, {0, -h, -h}, 0, 1},
        {"edge between front and left", {0, 0, 0.5f}, {-h, -h, 0}, 0, 4},
        {"diagonal inside the bottom face", {1, 1.5f, 0}, {0, 0, -1}, 0, 2},
    };
    for (const Case& c : cases) {
        const Query q = QueryAt(*collider, c.point);
        ASSERT_TRUE(q.contact) << c.name;
        EXPECT_EQ(q.distance, 0.0f) << c.name;
        ExpectNear(q.normal, edgeNormal(c.u, c.v), 1e-6f, c.name);
        ExpectNear(q.normal, c.normal, 1e-6f, c.name);
    }
}

// The points lie at signed distances -0.5, 0.05, 0.5 and sqrt(9 + 4 + 16) = 5.39 from the box.
TEST(MeshColliderBvh, ContactMarginsAndPose) {
    const auto collider = MakeCollider(vokra::test::BoxSurface());
    const std::vector<Vec3> points = {{1, 1, 0.5f}, {1, 1, 1.05f}, {1, 1, 1.5f}, {5, 5, 5}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float margin;
        std::vector<int> expected;
    };
    // A contact needs distance <= margin. Margin 0.1 keeps -0.5 and 0.05; margin -0.6 drops even
    // the inside point, as -0.5 is greater. NaN compares false with everything, so it must yield
    // no contacts rather than all of them.
    const Case cases[] = {{kInf, {0, 1, 2, 3}}, {-kInf, {}}, {nan, {}}, {0.0f, {0}}, {0.1f, {0, 1}}, {-0.6f, {}}};
    for (const Case& c : cases) {
        for (bool useBvh : {true, false}) {
            const Contacts found = Find(*collider, points, c.margin, useBvh);
            EXPECT_EQ(std::vector<int>(found.indices.begin(), found.indices.end()), c.expected) << c.margin;
            EXPECT_TRUE(found.normalsAreUnit);
        }
    }
    // A pose moving the box by (10, 0, 0): query points are carried back into the box frame.
    vokra::TransformRT pose;
    pose.translation = {10, 0, 0};
    // The world point (11, 1, 1.05) becomes (1, 1, 1.05) in the box frame, 0.05 above the top face
    // at z = 1.
    const Contacts moved = Find(*collider, {{11, 1, 1.05f}}, 0.1f, true, pose);
    ASSERT_EQ(moved.indices.size(), 1u);
    ExpectNear(moved.positions[0], {1, 1, 1.05f}, 1e-6f, "position in the collider frame");
    EXPECT_NEAR(moved.sdf.distances[0], 0.05f, 1e-6f);
    ExpectNear(moved.sdf.normals[0], {0, 0, 1}, 1e-5f, "normal");
}

// The query functions append and do not clear, so a caller that reuses its outputs must empty them
// itself. Two calls with one point each leave two contacts.
TEST(MeshColliderBvh, AppendsToWhatTheOutputsHold) {
    const auto collider = MakeCollider(vokra::test::BoxSurface());
    Contacts c;
    const std::vector<Vec3> points = {{1, 1, 0.5f}};
    for (int call = 0; call < 2; ++call) {
        vokra::FindPointContactsT(vokra::Span<const Vec3>(points), collider.get(), {kInf, true}, {}, c.indices,
                                  c.positions, c.sdf, c.normalsAreUnit);
    }
    EXPECT_EQ(c.indices.size(), 2u);
    EXPECT_EQ(c.sdf.distances.size(), 2u);
    // An empty point list touches nothing but the flag.
    c.normalsAreUnit = false;
    vokra::FindPointContactsT(vokra::Span<const Vec3>(), collider.get(), {kInf, true}, {}, c.indices, c.positions,
                              c.sdf, c.normalsAreUnit);
    EXPECT_TRUE(c.normalsAreUnit);
    EXPECT_EQ(c.indices.size(), 2u);
}

TEST(MeshColliderBvh, SphereMeshAgreesWithBruteForceAndWindingNumber) {
    const vokra::test::SurfaceFixture sphere = UvSphere(14, 24);
    const auto collider = MakeCollider(sphere);
    ASSERT_TRUE(collider->IsClosed());
    const std::vector<Vec3> points = RandomPoints(10000, 1.5f, 7);
    const Contacts bvh = Find(*collider, points, kInf, true);
    const Contacts brute = Find(*collider, points, kInf, false);
    // Where the closest point is a shared edge or corner the two searches may settle on different
    // triangles of equal distance, whose weights rebuild that point with float rounding.
    ExpectSameContacts(bvh, brute, 1e-3f, "BVH against brute force");
    // With an infinite margin no point is dropped, so contact k belongs to point k. The loop below
    // depends on this when it pairs distances with points.
    ASSERT_EQ(bvh.indices.size(), points.size());
    int checked = 0;
    for (size_t k = 0; k < points.size(); ++k) {
        const float s = bvh.sdf.distances[k];
        // Within rounding of the surface the side is not defined by either method.
        if (std::fabs(s) < 1e-4f) continue;
        const double winding = WindingNumber(sphere, points[k]);
        // The absolute difference from 0.5 equals 0.5 for a winding of either 0 or 1, so one check
        // covers both sides. It guards the reference value itself before the sign is compared with
        // it.
        ASSERT_NEAR(std::fabs(winding - 0.5), 0.5, 1e-6) << "a closed surface winds 0 or 1 times";
        EXPECT_EQ(s < 0.0f, winding > 0.5) << "point " << k << " distance " << s;
        ++checked;
        const Vec3& n = bvh.sdf.normals[k];
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-5f);
    }
    // Keeps the skip above honest: if many distances collapsed to about zero, the loop would
    // otherwise pass while checking almost nothing.
    EXPECT_GT(checked, 9900);
    // A margin keeps exactly the points at most that far out, in ascending order.
    const Contacts near = Find(*collider, points, 0.1f, true);
    size_t expected = 0;
    // The expected count comes from the unbounded run, with the same inclusive comparison the
    // margin uses.
    for (float s : bvh.sdf.distances) expected += s <= 0.1f ? 1 : 0;
    EXPECT_EQ(near.indices.size(), expected);
    for (size_t k = 1; k < near.indices.size(); ++k) EXPECT_LT(near.indices[k - 1], near.indices[k]);
}

// Points where several triangles are (almost) equally near: the vertices and edge midpoints of
// the sphere, pulled in and pushed out along their radius, the centre (equally far from every
// triangle) and points on the axis through the poles (equally far from the triangles of a
// pole's fan). The BVH search picks the triangle the brute-force search picks, so the contacts
// are the same to the last bit, normals included.
TEST(MeshColliderBvh, NearTiesAgreeWithBruteForceExactly) {
    const vokra::test::SurfaceFixture sphere = UvSphere(14, 24);
    const auto collider = MakeCollider(sphere);
    std::vector<Vec3> anchors(sphere.coordinates);
    for (const Tri& t : sphere.triangles) {
        for (int k = 0; k < 3; ++k) {
            const Vec3& a = sphere.coordinates[static_cast<size_t>(t[k])];
            const Vec3& b = sphere.coordinates[static_cast<size_t>(t[(k + 1) % 3])];
            // An edge shared by two triangles contributes its midpoint twice. The repeats only add
            // queries and do not affect the comparison.
            anchors.push_back({0.5f * (a[0] + b[0]), 0.5f * (a[1] + b[1]), 0.5f * (a[2] + b[2])});
        }
    }
    std::vector<Vec3> points = {{0, 0, 0}};
    for (const Vec3& a : anchors) {
        // Scale 0 lands on the centre, 1 on the anchor itself, and 0.999 and 1.001 just to either
        // side of it, where rounding decides between neighbouring triangles.
        for (float scale : {0.0f, 0.3f, 0.999f, 1.0f, 1.001f, 1.7f}) points.push_back({scale * a[0], scale * a[1], scale * a[2]});
    }
    for (float z : {-3.0f, -1.2f, -0.9f, -0.5f, 0.25f, 0.8f, 1.1f, 2.0f}) points.push_back({0, 0, z});
    const Contacts bvh = Find(*collider, points, kInf, true);
    const Contacts brute = Find(*collider, points, kInf, false);
    // Tolerance 0 means both searches must settle ties the same way; choosing another equally near
    // triangle could change the normal in its last bits.
    ExpectSameContacts(bvh, brute, 0.0f, "near ties");
    EXPECT_EQ(bvh.indices.size(), points.size());
}

TEST(MeshColliderBvh, OpenMeshIsWeldedClosed) {
    // The tetrahedron with every face's corners stored separately.
    const vokra::test::SurfaceFixture tet = vokra::test::TetrahedronSurface();
    vokra::test::SurfaceFixture split;
    for (const Tri& t : tet.triangles) {
        // Corner numbering restarts from the current node count, so the second triangle gets 3, 4,
        // 5 and no two triangles share a node. Four faces give 12 nodes for 4 distinct positions.
        const int base = static_cast<int>(split.coordinates.size());
        for (int c = 0; c < 3; ++c) split.coordinates.push_back(tet.coordinates[static_cast<size_t>(t[c])]);
        split.triangles.push_back({base, base + 1, base + 2});
    }
    const auto welded = MakeCollider(split);
    EXPECT_TRUE(welded->IsClosed());
    EXPECT_EQ(welded->GetMesh()->_coordinates.size(), 4u);
    EXPECT_NEAR(QueryAt(*welded, {0.25f, 0.25f, 0.25f}).distance, -0.25f / std::sqrt(3.0f), 1e-6f);
    // With refitting the mesh is kept as given, and open.
    const auto kept = MakeCollider(split, true);
    EXPECT_FALSE(kept->IsClosed());
    EXPECT_EQ(kept->GetMesh()->_coordinates.size(), 12u);
}

// The parallel query must give exactly the serial result, order included, however the points are
// divided.
TEST(MeshColliderBvh, ParallelEqualsSerial) {
    const auto collider = MakeCollider(UvSphere(10, 16));
    const std::vector<Vec3> points = RandomPoints(12000, 1.5f, 11);
    vokra::TransformRT pose;
    // The components are the sine and cosine of one angle, so the rotation has unit length without
    // normalising.
    pose.rotation = {0, std::sin(0.3f), 0, std::cos(0.3f)};
    pose.translation = {0.1f, -0.2f, 0.3f};
    struct Case {
        const char* name;
        float margin;
        int minChunk;
        int threads;  // 0: no scheduler
    };
    // With 12000 points, a minimum of 5000 allows two chunks, while 20000 exceeds the whole count.
    // A small margin makes chunks produce differing numbers of contacts, so where a chunk writes
    // depends on the counts before it, not on its first point.
    const Case cases[] = {{"every point, 2 chunks of 6000", kInf, 5000, 0},
                          {"margin, small chunks", 0.05f, 100, 0},
                          {"minimum 0 counts as 1", 0.05f, 0, 0},
                          {"negative minimum", 0.05f, -3, 0},
                          {"minimum above the count", 0.05f, 20000, 0},
                          {"on a scheduler", 0.05f, 500, 4}};
    for (const Case& c : cases) {
        // Declared outside the condition so that the scheduler stays alive through the query
        // below; it is not passed to the call as an argument.
        std::unique_ptr<vokra::TaskScheduler> scheduler;
        if (c.threads > 0) scheduler = std::make_unique<vokra::TaskScheduler>(c.threads);
        // Pre-filled outputs: the chunk offsets apply only to what this call appends.
        Contacts serial, parallel;
        for (Contacts* out : {&serial, &parallel}) {
            out->indices.push_back(-1);
            out->positions.push_back({9, 9, 9});
            out->sdf.distances.push_back(9);
            out->sdf.normals.push_back({9, 9, 9});
        }
        const vokra::ContactDetectionParams params{c.margin, true};
        vokra::FindPointContactsT(vokra::Span<const Vec3>(points), collider.get(), params, pose, serial.indices,
                                  serial.positions, serial.sdf, serial.normalsAreUnit);
        vokra::FindPointContactsParallel(points, collider.get(), params, pose, parallel.indices, parallel.positions,
                                         parallel.sdf, parallel.normalsAreUnit, c.minChunk);
        ExpectSameContacts(serial, parallel, 0.0f, c.name);
        if (c.margin == kInf) {
            // Slot 0 holds the pre-filled -1, so point 0 sits in slot 1 and slot k must hold k -
            // 1.
            for (size_t k = 1; k < parallel.indices.size(); ++k) ASSERT_EQ(parallel.indices[k], int(k) - 1) << c.name;
        }
    }
}

// Refitting keeps the existing tree and moves its nodes, so it must answer like a collider built
// from the moved mesh. Both colliders are created with refitting allowed, so neither is welded and
// their nodes correspond.
TEST(MeshColliderBvh, RefitEqualsColliderOnTheMovedMesh) {
    const vokra::test::SurfaceFixture sphere = UvSphere(10, 16);
    const auto collider = MakeCollider(sphere, true);
    std::vector<float> displacements;
    vokra::test::SurfaceFixture moved = sphere;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> wobble(-0.1f, 0.1f);
    for (Vec3& p : moved.coordinates) {
        // Shifts the sphere by about 0.5 in x, jitters x and y by up to 0.1, and stretches z by a
        // factor of 1.2. Nodes therefore move relative to each other, and normals and bounds must
        // be updated, not merely translated.
        const Vec3 d{0.5f + wobble(random), wobble(random), 0.2f * p[2]};
        for (int i = 0; i < 3; ++i) {
            // Displacements are a flat x, y, z sequence in node order, three floats per node.
            displacements.push_back(d[i]);
        }
        p = {p[0] + d[0], p[1] + d[1], p[2] + d[2]};
    }
    vokra::Error error;
    collider->Refit({static_cast<int32_t>(displacements.size()), displacements.data()}, error);
    ASSERT_TRUE(error.IsOK());
    const auto rebuilt = MakeCollider(moved, true);
    const std::vector<Vec3> points = RandomPoints(3000, 1.8f, 5);
    for (bool useBvh : {true, false}) {
        // The brute-force pass checks the refitted nodes and normals without the tree; the BVH
        // pass adds the updated bounds. Distances must still match exactly, and only normals are
        // given slack.
        ExpectSameContacts(Find(*collider, points, 0.05f, useBvh), Find(*rebuilt, points, 0.05f, useBvh), 1e-5f,
                           useBvh ? "refitted BVH" : "refitted brute force");
    }
}

TEST(MeshColliderBvh, RefitFailures) {
    const auto fixed = MakeCollider(vokra::test::TetrahedronSurface(), false);
    // The tetrahedron has 4 nodes, so 12 floats is the matching size.
    std::vector<float> displacements(12, 0.5f);
    vokra::Error error;
    fixed->Refit({12, displacements.data()}, error);
    ASSERT_FALSE(error.IsOK());
    EXPECT_STREQ(error.message, "Trying to refit MeshCollider created with allowRefitting = false");

    // With an error already set nothing happens, even on a refittable collider.
    const auto refittable = MakeCollider(vokra::test::TetrahedronSurface(), true);
    // The error still holds the failure from the first collider. Had the refit run, node 0 would
    // have moved to (0.5, 0.5, 0.5).
    refittable->Refit({12, displacements.data()}, error);
    EXPECT_EQ(refittable->GetNodeCoordinates()[0], (Vec3{0, 0, 0}));

    // Must exist before the mismatched call, so that the failed assertion is captured for
    // inspection. The checks below match its text exactly, so rewording the assertion or renaming
    // what it mentions breaks this test.
    vokra::test::AssertionRecorder recorder;
    vokra::Error fresh;
    // Nine floats describe only three of the four nodes. The call must leave the coordinates
    // untouched, with no partial update.
    refittable->Refit({9, displacements.data()}, fresh);
    ASSERT_EQ(recorder.Records().size(), 1u);
    EXPECT_EQ(recorder.Records()[0].expression, "displacements.size() == 3 * _nodeCoordinates.size()");
    EXPECT_EQ(recorder.Records()[0].message, "Size of displacements does not match mesh");
    EXPECT_EQ(refittable->GetNodeCoordinates()[0], (Vec3{0, 0, 0}));
}

TEST(MeshColliderBvh, MeshWithoutTriangles) {
    // The vector types are spelled out to select the overload that takes coordinates and
    // triangles.
    const auto collider = MakeCollider(std::vector<Vec3>{{0, 0, 0}}, std::vector<Tri>{});
    float distance = 0.0f;
    // Face 0 is returned even though no face exists, so the index alone does not show that
    // something was found; the infinite distance does.
    EXPECT_EQ(collider->FindClosestFaceBruteForce(vokra::Simd4f{{1, 2, 3, 0}}, distance), 0);
    EXPECT_EQ(distance, kInf);
    // An infinite distance would satisfy distance <= margin when the margin is infinite too, so
    // this combination checks that an empty mesh still reports no contact.
    for (bool useBvh : {true, false}) EXPECT_FALSE(QueryAt(*collider, {1, 2, 3}, kInf, useBvh).contact);
}

// Covers the face, edge and corner regions of the triangle (0,0,0), (1,0,0), (0,1,0). For (3, -1,
// 0) the closest point is corner b, the offset is (2, -1, 0), the squared distance 4 + 1 = 5, and
// all weight goes to b.
TEST(VDistancePointTriangleSqr, RegionsAndWeights) {
    const vokra::Simd4f a{{0, 0, 0, 0}}, b{{1, 0, 0, 0}}, c{{0, 1, 0, 0}};
    struct Case {
        const char* name;
        vokra::Simd4f p;
        float distanceSqr;
        float sign;
        float weights[3];
    };
    const Case cases[] = {
        {"above the face", {{0.25f, 0.25f, 2}}, 4, 1, {0.5f, 0.25f, 0.25f}},
        {"below the face", {{0.25f, 0.25f, -1}}, 1, -1, {0.5f, 0.25f, 0.25f}},
        {"beyond edge ab", {{0.5f, -2, 0}}, 4, 1, {0.5f, 0.5f, 0}},
        {"beyond corner b", {{3, -1, 0}}, 5, 1, {0, 1, 0}},
        {"beyond corner a", {{-1, -1, 0}}, 2, -1, {1, 0, 0}},
    };
    for (const Case& k : cases) {
        vokra::VDistanceSignParams sign;
        // Node normals chosen so that each corner's sign test shows: a's gives -1, b's +1.
        sign.nodeNormals[0] = {{1, 1, 0}};
        sign.nodeNormals[1] = {{1, 0, 0}};
        sign.nodeNormals[2] = {{0, 1, 0}};
        sign.edgeNormals[0] = {{0, -1, 0}};
        sign.edgeNormals[1] = {{1, 1, 0}};
        sign.edgeNormals[2] = {{-1, 0, 0}};
        sign.computeSign = true;
        vokra::Simd4f w{};
        const vokra::Simd4f d = vokra::VDistancePointTriangleSqr(k.p, a, b, c, sign, &w);
        // The squared distance is repeated in all four lanes, so callers may read any of them.
        for (int lane = 0; lane < 4; ++lane) EXPECT_NEAR(d[lane], k.distanceSqr, 1e-5f) << k.name;
        EXPECT_EQ(sign.sign, k.sign) << k.name;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], k.weights[i], 1e-6f) << k.name;
        // Only three weights exist; the fourth lane duplicates the third.
        EXPECT_EQ(w[3], w[2]) << k.name;
    }
}

// A triangle without area has no face to project on (its weights would divide by zero): it is
// measured to its edges, with finite weights.
TEST(VDistancePointTriangleSqr, TriangleWithoutArea) {
    const vokra::Simd4f a{{0, 0, 0, 0}}, b{{1, 0, 0, 0}}, c{{2, 0, 0, 0}};
    vokra::VDistanceSignParams sign;
    for (int k = 0; k < 3; ++k) sign.edgeNormals[k] = sign.nodeNormals[k] = {{0, 1, 0, 0}};
    sign.computeSign = true;
    vokra::Simd4f w{};
    // The three corners lie on the x axis, so the closest point is (1.5, 0, 0), the squared
    // distance is 4, and the offset (0, -2, 0) opposes the normals, giving sign -1.
    const vokra::Simd4f d = vokra::VDistancePointTriangleSqr({{1.5f, -2, 0, 0}}, a, b, c, sign, &w);
    EXPECT_FLOAT_EQ(d[0], 4.0f);
    EXPECT_EQ(sign.sign, -1.0f);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(w[i]));
    // Edges bc and ca both contain the closest point, with weights (0, 0.5, 0.5) or (0.25, 0,
    // 0.75). Either is valid, so only their sum is checked.
    EXPECT_FLOAT_EQ(w[0] + w[1] + w[2], 1.0f);
}

}  // namespace

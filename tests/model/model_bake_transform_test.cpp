/*
 * Applies BakeTransform, FlipWindingOrder and BakeCoordinateSpaceTransform to models and compares
 * the outcome with an independent calculation in Eigen. Simple shapes are checked against values
 * worked out by hand; for tilted or stretched ones, points are mapped with the local Bake function
 * and must lie on the baked shape. Mirrors are checked through the sign of an enclosed volume,
 * which shows whether triangles still face outward. Whole models are compared as JSON text where
 * nothing may change.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "model_fixtures.h"
#include "support/log_capture.h"
#include "vokra_core/model/model_utils.h"

namespace {

using vokra::Error;
using vokra::ModelData;
using vokra::Quaternion;
using vokra::test::Array;
using vokra::test::MessageOf;
using Vec3 = vokra::NdArray<float, 3>;

// The sine and cosine of 45 degrees, half the angle of a quarter turn. The quaternion built from
// it takes the x axis to the y axis.
const float kHalfSqrt2 = std::sqrt(0.5f);
const Quaternion kQuarterTurnZ{0, 0, kHalfSqrt2, kHalfSqrt2};

Eigen::Vector3f E(const Vec3& v) { return {v[0], v[1], v[2]}; }
// Eigen's constructor takes w first, while Quaternion lists x, y, z, w, so the order has to change
// here.
Eigen::Quaternionf E(const Quaternion& q) { return {q.w, q.x, q.y, q.z}; }

// The bake's map x ↦ R(q)·(s ⊙ x) + t, by Eigen.
Eigen::Vector3f Bake(const Vec3& s, const Quaternion& q, const Vec3& t, const Eigen::Vector3f& x) {
    // The scale acts first, in the unrotated axes, then the rotation and last the translation.
    // Normalising keeps rounding in a quaternion such as tilt from adding a small scale of its
    // own.
    return E(q).normalized() * Eigen::Vector3f(s[0] * x[0], s[1] * x[1], s[2] * x[2]) + E(t);
}

void ExpectNear(const Eigen::Vector3f& actual, const Eigen::Vector3f& expected, float tolerance, const std::string& what) {
    // Compares the length of the difference, so one tolerance covers all three components. A NaN
    // also fails, because the comparison is then false.
    EXPECT_LE((actual - expected).norm(), tolerance) << what << ": (" << actual.transpose() << ") vs ("
                                                     << expected.transpose() << ")";
}

// Turning the whole model into text lets one comparison cover every part that is saved, instead of
// listing fields.
std::string Json(const ModelData& model) {
    Error error;
    return std::string(vokra::model::SaveToJsonString(model, error).c_str());
}

// The numbers are chosen so that mistakes show: the sphere is off the origin, the three box half
// extents differ so a swapped axis is noticed, and the plane has a non-zero distance.
ModelData Shapes() {
    ModelData model = vokra::test::ModelWithMesh(vokra::test::Square());
    model.sphere = vokra::Sphere{{1, 2, 3}, 0.5f};
    model.box = vokra::Box{{1, 0, 0}, {0.5f, 1, 2}, Quaternion::Identity()};
    model.plane = vokra::Plane{{0, 0, 1}, 2};
    return model;
}

TEST(BakeTransform, FailuresAndTheirMessages) {
    // setUp adds to a Square model the part that the transform must refuse. In the first three
    // cases it does nothing, because the parameters themselves are at fault.
    struct Case {
        const char* name;
        std::function<void(ModelData&)> setUp;
        Vec3 scale;
        Quaternion rotation;
        Vec3 translation;
        const char* message;
    };
    // The scale 1e-8 counts as zero, so the check uses a tolerance. Stretching is refused for a
    // sphere, which would become an ellipsoid, and for a box turned against the scale axes, which
    // would no longer have right angles.
    const Case cases[] = {
        {"zero rotation", [](ModelData&) {}, {1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0},
         "Rotation quaternion cannot have zero magnitude."},
        {"zero scale", [](ModelData&) {}, {1, 1, 1e-8f}, {0, 0, 0, 1}, {0, 0, 0},
         "Scale of zero is not allowed since it would result in zero volume."},
        {"not finite", [](ModelData&) {}, {1, 1, 1}, {0, 0, 0, 1}, {0, std::nanf(""), 0}, "Parameters must be finite."},
        {"stretched sphere", [](ModelData& m) { m.sphere = vokra::Sphere{{0, 0, 0}, 1}; }, {1, 2, 1}, {0, 0, 0, 1},
         {0, 0, 0}, "Cannot apply non-uniform scale to an implicit sphere."},
        {"stretched rotated box", [](ModelData& m) { m.box = vokra::Box{{0, 0, 0}, {1, 1, 1}, kQuarterTurnZ}; },
         {1, 2, 1}, {0, 0, 0, 1}, {0, 0, 0}, "Cannot apply non-uniform scale to a rotated implicit box."},
        {"axes on triangles", [](ModelData& m) { m.elementFrameAxes = Array<float>({0, 0, 1, 0, 0, 1}); }, {2, 2, 2},
         {0, 0, 0, 1}, {0, 0, 0}, "Element frame axes can only be transformed for polyline meshes."},
        {"axes without a mesh",
         [](ModelData& m) {
             // Without segments there is nothing to match the axes to, which needs its own message
             // apart from a mesh of the wrong kind.
             m.mesh.reset();
             m.elementFrameAxes = Array<float>({0, 0, 1});
         },
         {2, 2, 2}, {0, 0, 0, 1}, {0, 0, 0}, "Model has element frame axes but no simulation mesh."},
        {"axes not finite",
         [](ModelData& m) {
             m.mesh = vokra::test::OpenPolyline();
             // Nine floats are the right count for the three segments, so the infinite value is
             // the only thing left to refuse.
             m.elementFrameAxes = Array<float>({0, 0, 1, 0, 0, 1, 0, 0, INFINITY});
         },
         {2, 2, 2}, {0, 0, 0, 1}, {0, 0, 0}, "Element frame axes must be finite."},
        {"ragged coordinates", [](ModelData& m) { m.mesh->coordinates.push_back(1); }, {2, 2, 2}, {0, 0, 0, 1},
         {0, 0, 0}, "Coordinates array size must be a multiple of three."},
        {"anisotropic material",
         [](ModelData& m) {
             m.material.emplace();
             // One angle for each of the two triangles of the square. The scale here is not the
             // identity, so the stored directions would have to change with it.
             m.material->anisoTheta = Array<float>({0.1f, 0.2f});
         },
         {1, 1, 2}, {0, 0, 0, 1}, {0, 0, 0},
         "Transformation of per-element ActiveNeoHookean material data (anisoTheta and anisoPhi) is not currently "
         "supported."},
    };
    for (const Case& c : cases) {
        ModelData model = vokra::test::ModelWithMesh(vokra::test::Square());
        c.setUp(model);
        Error error;
        vokra::model::BakeTransform(model, c.scale, c.rotation, c.translation, error);
        EXPECT_STREQ(MessageOf(error), c.message) << c.name;
    }
}

TEST(BakeTransform, ElementFrameAxesCountFollowsThePolylineKind) {
    // Five nodes: open (8 indices) needs 12 floats, closed (10 indices) 15.
    struct Case { std::vector<int32_t> connectivity; size_t axisFloats; bool ok; };
    // A polyline has one axis per segment, not per node. Four segments need 4 * 3 = 12 floats and
    // five need 15, so each count is tried on both polylines and is right for only one of them.
    const Case cases[] = {{{0, 1, 1, 2, 2, 3, 3, 4}, 12, true}, {{0, 1, 1, 2, 2, 3, 3, 4}, 15, false},
                          {{0, 1, 1, 2, 2, 3, 3, 4, 4, 0}, 15, true}, {{0, 1, 1, 2, 2, 3, 3, 4, 4, 0}, 12, false}};
    for (const Case& c : cases) {
        ModelData model;
        model.mesh.emplace();
        model.mesh->nodesPerElement = 2;
        for (int n = 0; n < 5; ++n) {
            // All nodes lie on the x axis, so every segment runs along it, including the one that
            // closes the loop.
            for (float v : {float(n), 0.0f, 0.0f}) model.mesh->coordinates.push_back(v);
        }
        for (int32_t i : c.connectivity) model.mesh->connectivity.push_back(i);
        model.elementFrameAxes.emplace();
        // Writes (0, 0, 1) for each axis: unit length and orthogonal to the segments, so only the
        // count can make a case fail.
        for (size_t k = 0; k < c.axisFloats; ++k) model.elementFrameAxes->push_back(k % 3 == 2 ? 1.0f : 0.0f);
        Error error;
        vokra::model::BakeTransform(model, {2, 2, 2}, Quaternion::Identity(), {0, 0, 0}, error);
        EXPECT_EQ(error.IsOK(), c.ok) << c.connectivity.size() << " indices, " << c.axisFloats << " floats";
        if (!c.ok) {
            EXPECT_STREQ(MessageOf(error), "Element frame axes array size is incorrect. Expected 3 values per element.");
        }
    }
}

TEST(BakeTransform, IdentityChangesNothing) {
    // The quaternions with w = 1 and w = -1 are the same rotation, so both have to count as no
    // change.
    for (const Quaternion& rotation : {Quaternion{0, 0, 0, 1}, Quaternion{0, 0, 0, -1}}) {
        ModelData model = Shapes();
        // A turned box would show a rotation that was multiplied and rounded, or one whose sign
        // was flipped, which an identity rotation might hide.
        model.box->rotation = kQuarterTurnZ;
        const std::string before = Json(model);
        Error error;
        vokra::model::BakeTransform(model, {1, 1, 1}, rotation, {0, 0, 0}, error);
        EXPECT_TRUE(error.IsOK()) << MessageOf(error);
        // An exact text comparison: the bake may not even alter a last digit.
        EXPECT_EQ(Json(model), before);
    }
}

TEST(BakeTransform, AnalyticShapes) {
    struct Case {
        const char* name;
        Vec3 scale;
        Quaternion rotation;
        Vec3 translation;
        vokra::Sphere sphere;
        Vec3 boxHalfExtents;
        vokra::Plane plane;
    };
    // Shapes(): sphere (1, 2, 3) r 0.5, box at (1, 0, 0) half (0.5, 1, 2), plane z = 2.
    const Case cases[] = {
        {"scale 2, shifted", {2, 2, 2}, {0, 0, 0, 1}, {1, 1, 1}, {{3, 5, 7}, 1}, {1, 2, 4}, {{0, 0, 1}, 5}},
        {"mirror x", {-1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, {{-1, 2, 3}, 0.5f}, {0.5f, 1, 2}, {{0, 0, 1}, 2}},
        {"turn about z", {1, 1, 1}, kQuarterTurnZ, {0, 0, 1}, {{-2, 1, 4}, 0.5f}, {0.5f, 1, 2}, {{0, 0, 1}, 3}},
    };
    for (const Case& c : cases) {
        ModelData model = Shapes();
        Error error;
        vokra::model::BakeTransform(model, c.scale, c.rotation, c.translation, error);
        ASSERT_TRUE(error.IsOK()) << c.name << ": " << MessageOf(error);
        ExpectNear(E(model.sphere->center), E(c.sphere.center), 1e-5f, c.name);
        EXPECT_FLOAT_EQ(model.sphere->radius, c.sphere.radius) << c.name;
        // In the turned case the half extents stay as they were, because they are measured in the
        // box's own frame.
        ExpectNear(E(model.box->halfExtents), E(c.boxHalfExtents), 1e-6f, c.name);
        ExpectNear(E(model.plane->normal), E(c.plane.normal), 1e-6f, c.name);
        EXPECT_NEAR(model.plane->distance, c.plane.distance, 1e-5) << c.name;
    }
}

// Where a closed form is not obvious, the baked shapes must hold the baked points: the box's
// corners, points on the plane, and element frame axes orthogonal to their baked segments.
TEST(BakeTransform, BakedShapesHoldTheBakedPoints) {
    struct Case { const char* name; Vec3 scale; Quaternion rotation; Vec3 translation; bool rotatedBox; };
    // The squares of x, y and z add up to 0.14, so this w makes a unit quaternion about an axis
    // that is not a coordinate axis.
    const Quaternion tilt = Quaternion{0.2f, -0.3f, 0.1f, std::sqrt(1 - 0.14f)};
    const Case cases[] = {
        {"uniform with a tilt", {1.5f, 1.5f, 1.5f}, tilt, {1, -2, 0.5f}, true},
        {"mirrored uniform", {-2, 2, 2}, tilt, {0, 1, 0}, true},
        {"stretched", {1, 3, 0.5f}, tilt, {0.5f, 0, 0}, false},
    };
    for (const Case& c : cases) {
        ModelData model = Shapes();
        model.mesh = vokra::test::OpenPolyline();
        // Unit axes orthogonal to the three segments (x, x, then y).
        model.elementFrameAxes = Array<float>({0, kHalfSqrt2, kHalfSqrt2, 0, 0, 1, 1, 0, 0});
        // Only the uniform cases turn the box; the stretched one keeps it aligned with the scale
        // axes, since a turned box would be refused.
        if (c.rotatedBox) model.box->rotation = kQuarterTurnZ;
        if (!c.rotatedBox) model.sphere.reset();  // a sphere takes no stretch
        // The bake changes the model in place, so the reference points are taken from this copy.
        const ModelData before = model;
        Error error;
        vokra::model::BakeTransform(model, c.scale, c.rotation, c.translation, error);
        ASSERT_TRUE(error.IsOK()) << c.name << ": " << MessageOf(error);

        const vokra::Box& b0 = *before.box;
        const vokra::Box& b1 = *model.box;
        for (int corner = 0; corner < 8; ++corner) {
            // Each bit of corner picks the sign on one axis: corner 5, binary 101, is +x, -y, +z.
            const Eigen::Vector3f local((corner & 1 ? 1 : -1) * b0.halfExtents[0], (corner & 2 ? 1 : -1) * b0.halfExtents[1],
                                        (corner & 4 ? 1 : -1) * b0.halfExtents[2]);
            const Eigen::Vector3f baked = Bake(c.scale, c.rotation, c.translation, E(b0.rotation) * local + E(b0.center));
            // In the new box's frame the baked corner is a corner of the new box.
            const Eigen::Vector3f q = E(b1.rotation).conjugate() * (baked - E(b1.center));
            // The absolute value is used because a mirror can send a corner to the opposite side;
            // the test asks for a corner of the box, not for a particular one.
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(std::fabs(q[a]), b1.halfExtents[a], 1e-4) << c.name << " corner " << corner;
        }
        // Three points with z = 2 that are not on one line, so together they fix the plane.
        for (const Eigen::Vector3f& onPlane : {Eigen::Vector3f(0, 0, 2), Eigen::Vector3f(3, -1, 2), Eigen::Vector3f(-2, 5, 2)}) {
            const Eigen::Vector3f baked = Bake(c.scale, c.rotation, c.translation, onPlane);
            // A point x is on the plane when normal · x equals the distance. Checking points this
            // way needs no separate formula for how a stretch changes the normal.
            EXPECT_NEAR(E(model.plane->normal).dot(baked), model.plane->distance, 1e-4) << c.name;
        }
        EXPECT_NEAR(E(model.plane->normal).norm(), 1.0f, 1e-6) << c.name;
        for (int e = 0; e < 3; ++e) {
            const auto node = [&](const ModelData& m, int n) {
                return Eigen::Vector3f(m.mesh->coordinates[3 * n], m.mesh->coordinates[3 * n + 1], m.mesh->coordinates[3 * n + 2]);
            };
            // The segments are read from the copy, so that both models are compared at the same
            // node numbers.
            const int a = before.mesh->connectivity[2 * e], b = before.mesh->connectivity[2 * e + 1];
            ExpectNear(node(model, a), Bake(c.scale, c.rotation, c.translation, node(before, a)), 1e-5f, c.name);
            const Eigen::Vector3f axis((*model.elementFrameAxes)[3 * e], (*model.elementFrameAxes)[3 * e + 1],
                                       (*model.elementFrameAxes)[3 * e + 2]);
            // A stretch changes the length of a mapped vector, so unit length shows that the axes
            // were normalised afterwards.
            EXPECT_NEAR(axis.norm(), 1.0f, 1e-5) << c.name;
            EXPECT_NEAR(axis.dot(node(model, b) - node(model, a)), 0.0f, 1e-5) << c.name << " segment " << e;
        }
    }
}

// Signed volume of a closed triangle surface: positive when its normals point out.
double SignedVolume(const vokra::MeshData& mesh) {
    double volume = 0;
    for (size_t t = 0; t < mesh.connectivity.size(); t += 3) {
        Eigen::Vector3d p[3];
        for (int k = 0; k < 3; ++k) {
            const int n = mesh.connectivity[t + k];
            p[k] = {mesh.coordinates[3 * n], mesh.coordinates[3 * n + 1], mesh.coordinates[3 * n + 2]};
        }
        volume += p[0].dot(p[1].cross(p[2])) / 6;
    }
    return volume;
}

vokra::MeshData OutwardTetrahedronSurface() {
    return vokra::test::Mesh(3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
}

TEST(BakeTransform, MirrorRewindsSoNormalsStayOutward) {
    // The sign of the product decides. One or three negative factors mirror the mesh and need a
    // rewind, while (-1, -1, 1) is a half turn about z and must not be rewound.
    for (const Vec3& scale : {Vec3{-1, 1, 1}, Vec3{1, -2, 1}, Vec3{-1, -1, -1}, Vec3{-1, -1, 1}}) {
        ModelData model = vokra::test::ModelWithMesh(OutwardTetrahedronSurface());
        // The visual mesh has connectivity of its own, so it must be rewound separately from the
        // simulation mesh.
        model.visualMesh = OutwardTetrahedronSurface();
        ASSERT_GT(SignedVolume(*model.mesh), 0);
        Error error;
        vokra::model::BakeTransform(model, scale, kQuarterTurnZ, {1, 2, 3}, error);
        ASSERT_TRUE(error.IsOK()) << MessageOf(error);
        EXPECT_GT(SignedVolume(*model.mesh), 0) << scale[0] << " " << scale[1] << " " << scale[2];
        EXPECT_GT(SignedVolume(*model.visualMesh), 0) << scale[0] << " " << scale[1] << " " << scale[2];
    }
    // A mirror of x alone: x negated, (a, b, c) becomes (b, a, c).
    ModelData model = vokra::test::ModelWithMesh(vokra::test::Square());
    Error error;
    vokra::model::BakeTransform(model, {-1, 1, 1}, Quaternion::Identity(), {0, 0, 0}, error);
    // Negating x turns 0 into -0, which still compares equal to 0 here.
    EXPECT_EQ(std::vector<float>(model.mesh->coordinates.begin(), model.mesh->coordinates.end()),
              (std::vector<float>{0, 0, 0, -1, 0, 0, -1, 1, 0, 0, 1, 0}));
    // The triangles (0, 1, 2) and (0, 2, 3) each have their first two indices swapped.
    EXPECT_EQ(std::vector<int32_t>(model.mesh->connectivity.begin(), model.mesh->connectivity.end()),
              (std::vector<int32_t>{1, 0, 2, 2, 0, 3}));
}

// x_model = translation + R(rotation)·(scale ⊙ x_grid), absent parts the identity.
Eigen::Vector3f GridToModel(const vokra::GridSdfData& sdf, const Eigen::Vector3f& g) {
    // Falling back to the identity lets the same formula serve a bare grid and a placed one,
    // before and after the bake.
    const Vec3 s = sdf.scale.value_or(Vec3{1, 1, 1});
    return Bake(s, sdf.rotation.value_or(Quaternion::Identity()), sdf.translation.value_or(Vec3{0, 0, 0}), {g[0], g[1], g[2]});
}

TEST(BakeTransform, GridSdfPlacementFollowsTheBake) {
    struct Case {
        const char* name;
        std::optional<Vec3> scale;
        std::optional<Quaternion> rotation;
        std::optional<Vec3> translation;
        Vec3 bakeScale;
        Quaternion bakeRotation;
        Vec3 bakeTranslation;
    };
    const Quaternion tilt = Quaternion{0.2f, -0.3f, 0.1f, std::sqrt(1 - 0.14f)};
    // The cases place grids by different parts and bake them with plain, mirrored and turned
    // transforms. Both scales have equal magnitudes on the three axes in every case, so the
    // combined map can again be written as one scale, one rotation and one translation.
    const Case cases[] = {
        {"bare grid, scale 2", std::nullopt, std::nullopt, std::nullopt, {2, 2, 2}, {0, 0, 0, 1}, {1, 0, 0}},
        {"placed grid, uniform bake", Vec3{1.5f, 1.5f, 1.5f}, kQuarterTurnZ, Vec3{0, 1, 0}, {2, 2, 2}, tilt, {1, 2, 3}},
        {"placed grid, mirrored bake", Vec3{1.5f, 1.5f, 1.5f}, kQuarterTurnZ, Vec3{0, 1, 0}, {-2, 2, 2}, tilt, {1, 2, 3}},
        {"mirrored grid, turned bake", Vec3{-1, 1, 1}, std::nullopt, Vec3{0, 0, 1}, {3, 3, 3}, kQuarterTurnZ, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        ModelData model;
        model.sdf.emplace();
        model.sdf->scale = c.scale;
        model.sdf->rotation = c.rotation;
        model.sdf->translation = c.translation;
        // The expected points need the placement as it was before the bake overwrites it.
        const vokra::GridSdfData before = *model.sdf;
        Error error;
        vokra::model::BakeTransform(model, c.bakeScale, c.bakeRotation, c.bakeTranslation, error);
        ASSERT_TRUE(error.IsOK()) << c.name;
        ASSERT_TRUE(model.sdf.has_value()) << c.name;
        // An affine map is fixed by four points that do not share a plane, so agreement here
        // covers the whole placement. Points are compared and not the fields, because different
        // scale and rotation pairs can describe the same mirrored map.
        for (const Eigen::Vector3f& g : {Eigen::Vector3f(0, 0, 0), Eigen::Vector3f(1, 0, 0), Eigen::Vector3f(0, 2, -1),
                                         Eigen::Vector3f(-0.5f, 0.25f, 3)}) {
            const Eigen::Vector3f expected = Bake(c.bakeScale, c.bakeRotation, c.bakeTranslation, GridToModel(before, g));
            ExpectNear(GridToModel(*model.sdf, g), expected, 1e-4f, c.name);
        }
    }
    // The Part's example: scale (2, 2, 2), translation (1, 0, 0), no rotation.
    ModelData model;
    model.sdf.emplace();
    Error error;
    vokra::model::BakeTransform(model, {2, 2, 2}, Quaternion::Identity(), {1, 0, 0}, error);
    EXPECT_EQ(model.sdf->scale, (Vec3{2, 2, 2}));
    EXPECT_EQ(model.sdf->translation, (Vec3{1, 0, 0}));
    // A part that stays the identity is left absent instead of being filled in.
    EXPECT_FALSE(model.sdf->rotation.has_value());
}

// Stretching one axis would change distances by different factors in different directions, so the
// stored values would no longer be distances. The bake drops the SDF and goes on: the error stays
// clear and a single warning is logged.
TEST(BakeTransform, GridSdfThatCannotFollowIsDroppedWithAWarning) {
    ModelData model;
    model.sdf.emplace();
    // Created before the bake, so that the warning is caught.
    vokra::test::LogCapture sink;
    Error error;
    vokra::model::BakeTransform(model, {1, 2, 1}, Quaternion::Identity(), {0, 0, 0}, error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_FALSE(model.sdf.has_value());
    ASSERT_EQ(sink.Records().size(), 1u);
    EXPECT_EQ(sink.Records()[0].channel, vokra::LogChannel::Warning);
}

TEST(FlipWindingOrder, TwiceIsTheIdentityAndPolylinesStay) {
    // The flip swaps the first two indices of an element, for triangles and tetrahedra alike, so a
    // second flip restores them. A polyline has no facing; its connectivity stays as it is and the
    // call still succeeds.
    for (const vokra::MeshData& mesh : {vokra::test::Square(), vokra::test::Tetrahedron(), vokra::test::OpenPolyline()}) {
        vokra::MeshData flipped = mesh;
        Error error;
        vokra::model::FlipWindingOrder(flipped, error);
        if (mesh.nodesPerElement == 2) {
            EXPECT_EQ(Json(vokra::test::ModelWithMesh(flipped)), Json(vokra::test::ModelWithMesh(mesh)));
        } else {
            // Without this check, a flip that did nothing at all would pass the comparison after
            // the second call.
            EXPECT_EQ(flipped.connectivity[0], mesh.connectivity[1]);
        }
        vokra::model::FlipWindingOrder(flipped, error);
        EXPECT_TRUE(error.IsOK());
        EXPECT_EQ(Json(vokra::test::ModelWithMesh(flipped)), Json(vokra::test::ModelWithMesh(mesh)));
    }
    struct Case { vokra::MeshData mesh; const char* message; };
    // The first mesh has an element size that is not supported. The second is of triangles, but
    // its two indices do not fill one.
    const Case cases[] = {
        {vokra::test::Mesh(5, {}, {}),
         "Mesh element size must be 2 for a polyline mesh, 3 for triangle mesh, or 4 for tetrahedral mesh."},
        {vokra::test::Mesh(3, {}, {0, 1}), "Invalid mesh connectivity. Must be a multiple of the element size."},
    };
    for (const Case& c : cases) {
        vokra::MeshData mesh = c.mesh;
        Error error;
        vokra::model::FlipWindingOrder(mesh, error);
        EXPECT_STREQ(MessageOf(error), c.message);
    }
}

TEST(BakeCoordinateSpaceTransform, SameSpaceChangesNothingAndHandednessRewinds) {
    using vokra::CoordinateSpace;
    using vokra::CoordinateSpaceAxes;
    const CoordinateSpace flu(CoordinateSpaceAxes::FLU, 1.0);
    ModelData same = vokra::test::ModelWithMesh(OutwardTetrahedronSurface());
    same.sphere = vokra::Sphere{{1, 2, 3}, 1};
    const std::string before = Json(same);
    Error error;
    // Equal spaces give the identity, so the text must match although the model also holds a
    // sphere.
    vokra::model::BakeCoordinateSpaceTransform(same, flu, flu, error);
    EXPECT_EQ(Json(same), before);

    // Y right instead of left, and centimetres: y negated, everything times 100, rewound.
    const CoordinateSpace fruCm(CoordinateSpaceAxes::FRU, 100.0);
    ModelData model = same;
    vokra::MeshData mesh = *same.mesh;
    // The model and the bare mesh go through separate overloads, which the loop below expects to
    // agree.
    vokra::model::BakeCoordinateSpaceTransform(model, flu, fruCm, error);
    vokra::model::BakeCoordinateSpaceTransform(mesh, flu, fruCm, error);
    // The same Error went through all three calls, so this one check covers them together.
    ASSERT_TRUE(error.IsOK()) << MessageOf(error);
    EXPECT_GT(SignedVolume(*model.mesh), 0);
    EXPECT_GT(SignedVolume(mesh), 0);
    for (size_t k = 0; k < mesh.coordinates.size(); ++k) {
        EXPECT_NEAR(model.mesh->coordinates[k], mesh.coordinates[k], 1e-4);
        // k % 3 == 1 picks the y components, the only ones that change sign.
        EXPECT_NEAR(mesh.coordinates[k], (k % 3 == 1 ? -100.0f : 100.0f) * same.mesh->coordinates[k], 1e-4);
    }
    ExpectNear(E(model.sphere->center), Eigen::Vector3f(100, -200, 300), 1e-3f, "sphere centre");
    // The radius takes the factor 100 without the mirror's sign, while the centre's y is negated.
    EXPECT_FLOAT_EQ(model.sphere->radius, 100);

    vokra::CoordinateSpace invalid(CoordinateSpaceAxes::FLU, -1.0);
    // A fresh Error, so that the failure found below can only come from the space with the
    // negative unit.
    Error invalidError;
    vokra::model::BakeCoordinateSpaceTransform(model, flu, invalid, invalidError);
    EXPECT_FALSE(invalidError.IsOK());
}

}  // namespace

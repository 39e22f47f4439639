#include <gtest/gtest.h>

#include <functional>

#include <filament/Engine.h>
#include <filament/Renderer.h>
#include <filament/View.h>
#include <math/mat4.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "support/assertion_recorder.h"
#include "support/small_meshes.h"
#include "viewport/deformable_actors.h"
#include "viewport/render_scene.h"
#include "viewport/render_target.h"
#include "viewport/renderer.h"
#include "viewport/rigid_actors.h"
#include "viewport/viewport_camera.h"
#include "viewport/viewport_gl_test.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/mesh_batch.h"
#include "vokra_renderer/scene.h"

namespace {

using filament::math::float3;
using filament::math::float4;
using vokra::CoordinateSpace;
using vokra::CoordinateSpaceAxes;
using vokra::dbg::MakeRgba8;
using vokra::dbg::ObjectTransform;
using vokra::dbg::RenderScene;
using vokra::dbg::RenderSettings;
using vokra::dbg::test::MakeDebugDraw;
using vokra::dbg::test::ViewportGl;

using MeshData = vokra::test::small_mesh::IndexedMesh;
using vokra::test::small_mesh::Tetrahedron;
using vokra::test::small_mesh::Triangle;

MeshData Cube() { return vokra::test::small_mesh::Cube(0.5f); }

// A pose five units in front of the default camera at the origin, and where a point of that
// plane shows in its 512 x 512 target.
ObjectTransform InFront(float x, float y) {
    ObjectTransform pose;
    pose.position = {x, y, -5.0f};
    return pose;
}

vokra::dbg::test::Pixel PixelAt(const vokra::dbg::test::Image& image, float x, float y) {
    constexpr float kTanHalfFov = 0.46630766f;  // tan(25 degrees)
    return image.At(static_cast<int>(256.0f + x / 5.0f / kTanHalfFov * 256.0f),
                    static_cast<int>(256.0f - y / 5.0f / kTanHalfFov * 256.0f));
}

bool IsRed(const vokra::dbg::test::Pixel& p) { return p.r > p.g + 40 && p.r > p.b + 40; }
bool IsGreen(const vokra::dbg::test::Pixel& p) { return p.g > p.r + 40 && p.g > p.b + 40; }
bool IsDark(const vokra::dbg::test::Pixel& p) { return p.r < 70 && p.g < 70 && p.b < 75; }

// Arrays shared as the debug client's cache shares them.
template <typename T>
std::shared_ptr<vokra::DynamicArray<T>> SharedArrayOf(const std::vector<T>& values) {
    auto array = std::make_shared<vokra::DynamicArray<T>>();
    array->append(values.data(), values.size());
    return array;
}

class RenderSceneTest : public vokra::dbg::test::RenderSceneGlTest {
protected:
    int32_t Add(const MeshData& mesh, bool movable = true, bool dynamic = false, vokra::dbg::Rgba8 color = 0xFF0000FF,
                const ObjectTransform& transform = {}) {
        std::vector<float> normals;
        if (dynamic) {
            for (size_t i = 0; i < mesh.positions.size(); ++i) normals.push_back(i % 3 == 2 ? 1.0f : 0.0f);
        }
        const int32_t id = scene->AddMesh(mesh.positions.data(), mesh.positions.size(), normals.data(),
                                          normals.size(), transform, {mesh.indices.data(), mesh.indices.size()}, color,
                                          movable, dynamic);
        scene->Update();
        return id;
    }

    // The vertices an object draws: a rigid object's part of its batch, a dynamic one's own mesh.
    uint64_t DrawnVertices(int32_t id) const {
        if (const vokra_renderer::MeshBatch* batch = scene->GetBatch(id)) {
            return batch->GetPartVertexCount(scene->GetRigid(id)->slot.part);
        }
        return scene->GetOwnMesh(id)->GetVertexCount();
    }
    uint64_t DrawnIndices(int32_t id) const {
        if (const vokra_renderer::MeshBatch* batch = scene->GetBatch(id)) {
            return batch->GetPartIndexCount(scene->GetRigid(id)->slot.part);
        }
        return scene->GetOwnMesh(id)->GetIndexCount();
    }
};

TEST_F(RenderSceneTest, AddMeshRefusesBrokenData) {
    struct Case {
        const char* what;
        std::vector<float> positions;
        std::vector<float> normals;
        std::vector<int32_t> indices;
        bool accepted;
    };
    // Indices outside the vertices never arrive: the debug client refuses them at the wire.
    const std::vector<float> p = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const Case cases[] = {
        {"8 floats of positions", {0, 0, 0, 1, 0, 0, 0, 1}, {}, {0, 1, 2}, false},
        {"5 indices", p, {}, {0, 1, 2, 0, 1}, false},
        {"normals unlike the positions", p, {0, 0, 1}, {0, 1, 2}, false},
        {"no triangles", p, {}, {}, false},
        {"no positions", {}, {}, {0, 1, 2}, false},
        {"no normals", p, {}, {0, 1, 2}, true},
        {"one normal per position", p, {0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 1, 2}, true},
    };
    int32_t expectedId = 1;
    for (const Case& c : cases) {
        const int32_t id = scene->AddMesh(c.positions.data(), c.positions.size(), c.normals.data(), c.normals.size(),
                                          {}, {c.indices.data(), c.indices.size()}, 0xFFFFFFFF, true, false);
        EXPECT_EQ(id, c.accepted ? expectedId : 0) << c.what;
        if (c.accepted) ++expectedId;
    }
    EXPECT_EQ(scene->GetObjectCount(), 2u);
    // Ids are never reused, not even after Clear; id 0 and unknown ids do nothing.
    scene->Clear();
    EXPECT_EQ(scene->GetObjectCount(), 0u);
    EXPECT_EQ(Add(Triangle()), expectedId);
    scene->RemoveObject(0);
    scene->SetObjectVisible(99, false);
    scene->SetObjectTransform(99, {});
    scene->UpdateMeshGeometry(99, nullptr, 0, nullptr, 0);
    EXPECT_EQ(scene->GetObjectCount(), 1u);
}

// What runs under the debug client's lock builds nothing: a rigid mesh handed with its owners
// keeps the caller's arrays, uncopied, and Update builds its closedness, bounds and layout from
// them; they stay kept (the layout is written from them into the batch, and picking reads them)
// until the object goes. Without owners the arrays are copied, so a caller that reuses its
// memory at once changes nothing that is built later.
TEST_F(RenderSceneTest, RigidMeshesAreBuiltAtUpdateFromKeptArraysOrACopy) {
    const MeshData cube = Cube();
    auto positions = std::make_shared<vokra::DynamicArray<float>>();
    positions->append(cube.positions.data(), cube.positions.size());
    auto indices = std::make_shared<vokra::DynamicArray<int32_t>>();
    indices->append(cube.indices.data(), cube.indices.size());
    const int32_t kept = scene->AddMesh(positions->data(), positions->size(), nullptr, 0, {},
                                        {indices->data(), indices->size()}, 0xFF0000FF, true, false, 0,
                                        {positions, indices, nullptr});
    MeshData reused = cube;
    const int32_t copied = scene->AddMesh(reused.positions.data(), reused.positions.size(), nullptr, 0, {},
                                          {reused.indices.data(), reused.indices.size()}, 0xFF0000FF, true, false);
    std::fill(reused.positions.begin(), reused.positions.end(), 7.0f);
    std::fill(reused.indices.begin(), reused.indices.end(), 0);

    const vokra::dbg::RigidActor& object = *scene->GetRigid(kept);
    EXPECT_EQ(object.geometry->sourcePositions.data, positions->data()) << "the kept arrays were copied";
    EXPECT_EQ(object.geometry->sourceIndices.data, indices->data());
    EXPECT_FALSE(object.geometry->IsBuilt());
    EXPECT_FALSE(object.hasBounds);
    EXPECT_EQ(scene->GetDrawnGeometry(kept), nullptr);

    scene->Update();
    EXPECT_EQ(object.geometry->sourcePositions.data, positions->data()) << "kept as they are";
    EXPECT_GT(positions.use_count(), 1);
    EXPECT_GT(indices.use_count(), 1);
    for (const int32_t id : {kept, copied}) {
        const vokra::dbg::ActorRecord& built = *scene->GetObject(id);
        EXPECT_TRUE(built.closed) << id;
        ASSERT_TRUE(built.hasBounds) << id;
        EXPECT_EQ(built.boundsMin, float4(-0.5f, -0.5f, -0.5f, 1.0f)) << id;
        EXPECT_EQ(built.boundsMax, float4(0.5f, 0.5f, 0.5f, 1.0f)) << id;
        EXPECT_EQ(DrawnVertices(id), 24u) << id;
        EXPECT_EQ(DrawnIndices(id), 36u) << id;
    }
    scene->RemoveObject(kept);
    scene->Update();
    EXPECT_EQ(positions.use_count(), 1) << "the arrays are held past their object";
    EXPECT_EQ(indices.use_count(), 1);
}

// The scene stores what it is handed in the room of its kind, building nothing: a dynamic mesh
// with owners keeps the caller's arrays as they are and one without copies them, a mesh key
// reaches the rigid geometry, and Clear empties every room and gives every handle back. What the
// rooms then decide needs no pixel and is tested in their own tests, on the no-op engine.
TEST_F(RenderSceneTest, AddMeshHandsItsDataToTheRoomOfItsKind) {
    const MeshData cube = Cube();
    std::vector<float> upNormals;
    for (size_t i = 0; i < cube.positions.size(); ++i) upNormals.push_back(i % 3 == 2 ? 1.0f : 0.0f);
    const auto positions = SharedArrayOf(cube.positions);
    const auto indices = SharedArrayOf(cube.indices);
    const auto normals = SharedArrayOf(upNormals);
    const int32_t kept = scene->AddMesh(positions->data(), positions->size(), normals->data(), normals->size(), {},
                                        {indices->data(), indices->size()}, 0xFF0000FF, true, true, 0,
                                        {positions, indices, normals});
    MeshData reused = cube;
    std::vector<float> reusedNormals = upNormals;
    const int32_t copied = scene->AddMesh(reused.positions.data(), reused.positions.size(), reusedNormals.data(),
                                          reusedNormals.size(), {}, {reused.indices.data(), reused.indices.size()},
                                          0xFF0000FF, true, true);
    const vokra::dbg::DeformableActor& object = *scene->GetDeformable(kept);
    EXPECT_EQ(object.positions.data, positions->data()) << "the kept arrays were copied";
    EXPECT_EQ(object.indices.data, indices->data());
    EXPECT_EQ(object.normals.data, normals->data());
    EXPECT_NE(scene->GetDeformable(copied)->positions.data, reused.positions.data()) << "arrays without owners kept";
    EXPECT_EQ(scene->GetOwnMesh(kept), nullptr) << "built at the next Update";

    const auto keyed = [&](uint64_t key) {
        return scene->AddMesh(cube.positions.data(), cube.positions.size(), nullptr, 0, {},
                              {cube.indices.data(), cube.indices.size()}, 0xFF0000FF, true, false, key);
    };
    const int32_t a = keyed(7), b = keyed(7);
    EXPECT_EQ(scene->GetRigid(a)->geometry, scene->GetRigid(b)->geometry) << "the mesh key reaches the geometry";

    scene->Update();
    ASSERT_NE(scene->GetOwnMesh(kept), nullptr);
    ASSERT_NE(scene->GetBatch(a), nullptr);
    scene->Clear();
    EXPECT_EQ(scene->GetObjectCount(), 0u);
    EXPECT_EQ(scene->GetBatchCount(), 0u);
    EXPECT_EQ(scene->GetResources().GetMaterialCount(), 0u);
    EXPECT_EQ(scene->GetResources().Budget().Held(), vokra_renderer::DriverHandles{}) << "every handle given back";
    s_gl->GetEngine()->flushAndWait();
    EXPECT_EQ(positions.use_count(), 1) << "the arrays are held past the object";
}

TEST_F(RenderSceneTest, FlatShadingRebuildsStaticMeshesAndSwapsDynamicMaterials) {
    const int32_t stat = Add(Cube(), false, false);
    const int32_t dyn = Add(Cube(), true, true);
    EXPECT_EQ(DrawnVertices(stat), 24u);
    EXPECT_EQ(DrawnVertices(dyn), 8u);
    EXPECT_FALSE(scene->GetObject(dyn)->applied.flat);

    RenderSettings settings;
    settings.flatShading = true;
    scene->SetSettings(settings);
    Render();
    EXPECT_EQ(DrawnVertices(stat), 36u);
    EXPECT_EQ(DrawnIndices(stat), 36u);
    EXPECT_EQ(scene->GetBatch(stat)->GetDrawnVertexCount(), 36u) << "the batch draws the flat layout";
    EXPECT_EQ(DrawnVertices(dyn), 8u);
    EXPECT_TRUE(scene->GetObject(dyn)->applied.flat);
    EXPECT_FALSE(scene->GetObject(stat)->applied.flat);

    settings.flatShading = false;
    scene->SetSettings(settings);
    Render();
    EXPECT_EQ(DrawnVertices(stat), 24u);
    EXPECT_EQ(scene->GetBatch(stat)->GetDrawnVertexCount(), 24u);
    EXPECT_FALSE(scene->GetObject(dyn)->applied.flat);
}

TEST_F(RenderSceneTest, MaterialsFollowTheColour) {
    RenderSettings settings;
    settings.dynamicUseSharedMaterial = true;
    settings.dynamicColor = MakeRgba8(10, 20, 30, 254);
    scene->SetSettings(settings);
    const int32_t id = Add(Triangle(), true, false, MakeRgba8(200, 100, 50, 255));
    const vokra::dbg::ActorRecord* object = scene->GetObject(id);
    EXPECT_TRUE(object->SeeThrough()) << "the shared colour with alpha 254 is see-through";
    EXPECT_EQ(object->applied.color, settings.dynamicColor);
    EXPECT_EQ(object->color, MakeRgba8(200, 100, 50, 255)) << "a shared colour leaves the own colour";

    struct Step {
        bool useShared;
        vokra::dbg::Rgba8 shared;
        bool seeThrough;
        bool newMaterial;
        vokra::dbg::Rgba8 applied;
    };
    const Step steps[] = {
        {true, MakeRgba8(10, 20, 30, 255), false, true, MakeRgba8(10, 20, 30, 255)},   // opaque again
        // RGB only: the object moves to the instance of its new colour, as the instance it
        // leaves may be shared.
        {true, MakeRgba8(90, 20, 30, 255), false, true, MakeRgba8(90, 20, 30, 255)},
        {false, MakeRgba8(90, 20, 30, 255), false, true, MakeRgba8(200, 100, 50, 255)},  // own colour back
    };
    for (const Step& step : steps) {
        const auto before = scene->GetMaterial(id);
        settings.dynamicUseSharedMaterial = step.useShared;
        settings.dynamicColor = step.shared;
        scene->SetSettings(settings);
        Render();
        EXPECT_EQ(object->SeeThrough(), step.seeThrough);
        EXPECT_EQ(scene->GetMaterial(id) != before, step.newMaterial);
        EXPECT_EQ(object->applied.color, step.applied);
    }
}

TEST_F(RenderSceneTest, StaticMeshesGetTheirOwnColourWhenSharingIsOff) {
    const vokra::dbg::Rgba8 own = MakeRgba8(1, 2, 3, 255);
    const int32_t id = Add(Triangle(), false, false, own);
    EXPECT_EQ(scene->GetObject(id)->applied.color, RenderSettings().staticColor);
    RenderSettings settings;
    settings.staticUseSharedMaterial = false;
    scene->SetSettings(settings);
    Render();
    EXPECT_EQ(scene->GetObject(id)->applied.color, own);
}

// The world position of a vertex through the scene object's transform matrix.
float3 WorldOf(const vokra_renderer::SceneObject& object, const float3& p) {
    return (object.GetWorldTransform() * float4(p, 1.0f)).xyz;
}

// The same for a part of a batch: placed by its pose (the part's bone) in the batch's space,
// then by the batch's transform.
float3 WorldOfPart(const vokra_renderer::MeshBatch& batch, const ObjectTransform& pose, const float3& p) {
    const filament::math::quatf q(pose.rotation.w, pose.rotation.x, pose.rotation.y, pose.rotation.z);
    const float3 placed = q * p + float3(pose.position[0], pose.position[1], pose.position[2]);
    return WorldOf(batch, placed);
}

TEST_F(RenderSceneTest, TransformsScaleToMetresAndMirrorLeftHandedSpaces) {
    // A quarter turn about +Z and an offset, in the simulation's own units and axes.
    ObjectTransform transform;
    const float h = std::sqrt(0.5f);
    transform.rotation = {0.0f, 0.0f, h, h};
    transform.position = {10.0f, 20.0f, 30.0f};
    const int32_t id = Add(Triangle(), true, true, 0xFFFFFFFF, transform);
    const int32_t batched = Add(Triangle(), true, false, 0xFFFFFFFF, transform);
    const float3 vertex(1.0f, 0.0f, 0.0f);  // turned onto (0, 1, 0), then offset
    const float3 simulation(10.0f, 21.0f, 30.0f);

    struct Case {
        CoordinateSpaceAxes axes;
        double unitsPerMeter;
        bool mirrored;
    };
    const Case cases[] = {{CoordinateSpaceAxes::RUB, 1.0, false},
                          {CoordinateSpaceAxes::RUF, 1.0, true},
                          {CoordinateSpaceAxes::RUB, 1000.0, false},
                          {CoordinateSpaceAxes::FLU, 100.0, false},
                          {CoordinateSpaceAxes::FRU, 100.0, true}};
    for (const Case& c : cases) {
        scene->SetCoordinateSpace({c.axes, c.unitsPerMeter});
        const float s = static_cast<float>(1.0 / c.unitsPerMeter);
        EXPECT_EQ(scene->IsMirrored(), c.mirrored);
        EXPECT_EQ(scene->GetScale(), float3(s, s, c.mirrored ? -s : s));
        const float3 expected = float3(simulation.x, simulation.y, c.mirrored ? -simulation.z : simulation.z) * s;
        for (const float3& world : {WorldOf(*scene->GetOwnMesh(id), vertex),
                                    WorldOfPart(*scene->GetBatch(batched), transform, vertex)}) {
            EXPECT_NEAR(world.x, expected.x, 1e-5f) << c.unitsPerMeter;
            EXPECT_NEAR(world.y, expected.y, 1e-5f) << c.unitsPerMeter;
            EXPECT_NEAR(world.z, expected.z, 1e-5f) << c.unitsPerMeter;
        }
        // A mirrored transform is still a proper rotation times a reflection: the determinant
        // of the upper 3x3 is -s^3 exactly when mirrored.
        const auto m = scene->GetOwnMesh(id)->GetWorldTransform().upperLeft();
        EXPECT_NEAR(dot(m[0], cross(m[1], m[2])), (c.mirrored ? -1.0f : 1.0f) * s * s * s, 1e-6f * s * s * s + 1e-12f);
    }
}

TEST_F(RenderSceneTest, SpacesWithoutAFiniteScaleAreInvalid) {
    struct Case {
        const char* what;
        CoordinateSpace space;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"zero units", {CoordinateSpaceAxes::RUB, 0.0}},
        {"negative units", {CoordinateSpaceAxes::RUB, -2.0}},
        {"infinite units", {CoordinateSpaceAxes::RUB, inf}},
        {"NaN units", {CoordinateSpaceAxes::RUB, std::nan("")}},
        {"scale beyond single precision", {CoordinateSpaceAxes::RUB, 1e-300}},
        {"units beyond single precision", {CoordinateSpaceAxes::RUB, 1e300}},
        {"units that make the scale zero in single precision", {CoordinateSpaceAxes::RUB, 1e39}},
        {"two axes on one line", {static_cast<CoordinateSpaceAxes>(0), 1.0}},
    };
    scene->SetCoordinateSpace({CoordinateSpaceAxes::RUF, 2.0});
    for (const Case& c : cases) {
        vokra::Error error;
        vokra::dbg::ValidateViewportSpace(c.space, error);
        EXPECT_FALSE(error.IsOK()) << c.what;
        vokra::test::AssertionRecorder asserts;
        scene->SetCoordinateSpace(c.space);
        ASSERT_EQ(asserts.Records().size(), 1u) << c.what;
        EXPECT_EQ(asserts.Records()[0].message, error.message) << c.what;
        EXPECT_EQ(scene->GetCoordinateSpace().unitsPerMeter, 2.0) << c.what;
        EXPECT_EQ(scene->GetScale(), float3(0.5f, 0.5f, -0.5f)) << c.what;
    }
    vokra::Error error;
    vokra::dbg::ValidateViewportSpace({CoordinateSpaceAxes::RUB, 1e-30}, error);
    EXPECT_TRUE(error.IsOK()) << "small but representable";
}

TEST_F(RenderSceneTest, OnlyDynamicMeshesTakeNewGeometry) {
    const int32_t stat = Add(Triangle(), true, false);
    const int32_t dyn = Add(Triangle(), true, true);
    const std::vector<float> moved = {0, 0, 0, 2, 0, 0, 0, 2, 0};
    const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    {
        vokra::test::AssertionRecorder asserts;
        scene->UpdateMeshGeometry(stat, moved.data(), moved.size(), normals.data(), normals.size());
        ASSERT_EQ(asserts.Records().size(), 1u);
        EXPECT_EQ(asserts.Records()[0].expression, "!rigid");
        EXPECT_EQ(asserts.Records()[0].message, "UpdateMeshGeometry is only valid for dynamic meshes.");
        EXPECT_FLOAT_EQ(scene->GetObject(stat)->boundsMax.x, 1.0f);
    }
    scene->UpdateMeshGeometry(dyn, moved.data(), moved.size(), normals.data(), normals.size());
    EXPECT_FLOAT_EQ(scene->GetObject(dyn)->boundsMax.x, 2.0f);
    EXPECT_FLOAT_EQ(scene->GetDeformable(dyn)->positions[3], 2.0f);
}

TEST_F(RenderSceneTest, SceneBoundsUniteTheVisibleObjects) {
    ObjectTransform transform;
    const float h = std::sqrt(0.5f);
    transform.rotation = {0.0f, 0.0f, h, h};  // (1, 0, 0) turns onto (0, 1, 0)
    transform.position = {5.0f, 0.0f, 0.0f};
    const int32_t a = Add(Triangle(), true, false, 0xFFFFFFFF, transform);
    const vokra::dbg::ActorRecord* object = scene->GetObject(a);
    EXPECT_NEAR(object->boundsMin.x, 4.0f, 1e-6f);
    EXPECT_NEAR(object->boundsMax.x, 5.0f, 1e-6f);
    EXPECT_NEAR(object->boundsMax.y, 1.0f, 1e-6f);
    EXPECT_EQ(object->boundsMax.w, 1.0f);

    ObjectTransform far;
    far.position = {-10.0f, -10.0f, -10.0f};
    const int32_t b = Add(Triangle(), true, false, 0xFFFFFFFF, far);
    RenderSettings settings;
    settings.showMeshes = false;  // hidden meshes still count; only the visible flag does not
    scene->SetSettings(settings);
    Render();
    ASSERT_TRUE(scene->HasBounds());
    EXPECT_EQ(scene->GetBoundsMin(), float4(-10.0f, -10.0f, -10.0f, 1.0f));
    EXPECT_NEAR(scene->GetBoundsMax().x, 5.0f, 1e-6f);
    scene->SetObjectVisible(b, false);
    Render();
    EXPECT_NEAR(scene->GetBoundsMin().x, 4.0f, 1e-6f);
    scene->SetObjectVisible(a, false);
    Render();
    EXPECT_FALSE(scene->HasBounds());
}

// A still scene is drawn once: every later Render is free until something the image shows
// changes, and a call that hands over what the scene already holds is no change.
TEST_F(RenderSceneTest, RendersOnlyWhenWhatItShowsChanged) {
    const MeshData dynamicMesh = Tetrahedron();
    const int32_t still = Add(Cube());
    const int32_t moving = Add(dynamicMesh, true, true);
    const std::vector<float> line = {0, 0, 0, 1, 1, 1};
    const std::vector<uint8_t> lineColour = {255, 0, 0, 255, 255, 0, 0, 255};
    scene->SetDebugDraw(MakeDebugDraw(line, lineColour));
    ASSERT_TRUE(Render()) << "the first frame";
    EXPECT_FALSE(Render()) << "nothing changed";

    ObjectTransform moved;
    moved.position = {0.5f, 0.0f, 0.0f};
    std::vector<float> bent = dynamicMesh.positions;
    bent[0] = 0.25f;
    std::vector<float> normals(bent.size(), 0.0f);
    std::vector<float> sameNormals;
    for (size_t i = 0; i < dynamicMesh.positions.size(); ++i) sameNormals.push_back(i % 3 == 2 ? 1.0f : 0.0f);
    const std::vector<float> longer = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    RenderSettings brighter;
    brighter.sunIntensity = 0.9f;
    struct Case {
        const char* what;
        std::function<void()> call;
        bool renders;
    };
    const Case cases[] = {
        {"the same pose", [&] { scene->SetObjectTransform(still, {}); }, false},
        {"a new pose", [&] { scene->SetObjectTransform(still, moved); }, true},
        {"the same visibility", [&] { scene->SetObjectVisible(still, true); }, false},
        {"hidden", [&] { scene->SetObjectVisible(still, false); }, true},
        {"the same geometry",
         [&] { scene->UpdateMeshGeometry(moving, dynamicMesh.positions.data(), dynamicMesh.positions.size(), sameNormals.data(), sameNormals.size()); },
         false},
        {"new geometry", [&] { scene->UpdateMeshGeometry(moving, bent.data(), bent.size(), normals.data(), normals.size()); }, true},
        {"the same lines", [&] { scene->SetDebugDraw(MakeDebugDraw(line, lineColour)); }, false},
        {"more lines", [&] { scene->SetDebugDraw(MakeDebugDraw(longer)); }, true},
        {"the same settings", [&] { scene->SetSettings(RenderSettings()); }, false},
        {"other settings", [&] { scene->SetSettings(brighter); }, true},
        {"the same size", [&] { scene->SetSize(512, 512, 1.0f); }, false},
        {"another size", [&] { scene->SetSize(300, 200, 1.0f); }, true},
        {"the camera moved", [&] { camera.position.x += 0.1f; }, true},
        {"the camera turned", [&] { camera.yaw += 0.1f; }, true},
        {"an object removed", [&] { scene->RemoveObject(still); }, true},
        {"an id that names nothing", [&] { scene->RemoveObject(still); }, false},
        {"the same space", [&] { scene->SetCoordinateSpace(scene->GetCoordinateSpace()); }, true},
        {"the debug geometry cleared", [&] { scene->ClearDebugData(); }, true},
        {"nothing left to clear", [&] { scene->ClearDebugData(); }, false},
        {"every object gone", [&] { scene->Clear(); }, true},
        {"an empty scene cleared", [&] { scene->Clear(); }, false},
    };
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(Render(), c.renders) << c.what;
        EXPECT_FALSE(Render()) << "again after " << c.what;
    }
}

// Batched objects as the picture shows them: each at its own pose, in its own colour, hidden
// alone, and see-through, while other parts of the same batch stay as they are. Pixels are
// where a pinhole camera of the viewport's field of view puts the cubes, computed here.
TEST_F(RenderSceneTest, BatchedObjectsShowTheirPoseColourVisibilityAndSeeThrough) {
    using vokra::dbg::test::Image;
    using vokra::dbg::test::Pixel;
    const auto at = InFront;
    const vokra::dbg::Rgba8 red = MakeRgba8(220, 30, 30, 255), green = MakeRgba8(30, 200, 30, 255);
    const MeshData cube = vokra::test::small_mesh::Cube(0.25f);
    const int32_t a = Add(cube, true, false, red, at(-1.0f, 0.8f));
    const int32_t b = Add(cube, true, false, red, at(-1.0f, -0.8f));
    const int32_t c = Add(cube, true, false, green, at(1.0f, 0.0f));
    ASSERT_EQ(scene->GetBatch(a), scene->GetBatch(b));
    const auto shot = [&](const char* name) {
        EXPECT_TRUE(Render()) << name;
        Image image = ViewportGl::ReadTexture(static_cast<uint32_t>(scene->GetTextureId()), 512, 512);
        if (HasFailure()) image.Save(std::string("batched_") + name);
        return image;
    };
    const auto pixel = PixelAt;
    const auto isRed = IsRed;
    const auto isGreen = IsGreen;
    const auto isDark = IsDark;

    Image image = shot("placed");
    EXPECT_TRUE(isRed(pixel(image, -1.0f, 0.8f)));
    EXPECT_TRUE(isRed(pixel(image, -1.0f, -0.8f)));
    EXPECT_TRUE(isGreen(pixel(image, 1.0f, 0.0f)));
    EXPECT_TRUE(isDark(pixel(image, 0.0f, 0.0f)));

    scene->SetObjectTransform(b, at(0.0f, 0.0f));
    image = shot("moved");
    EXPECT_TRUE(isRed(pixel(image, 0.0f, 0.0f))) << "a part moves by its own pose";
    EXPECT_TRUE(isDark(pixel(image, -1.0f, -0.8f)));
    EXPECT_TRUE(isRed(pixel(image, -1.0f, 0.8f))) << "the other part of the batch stays";

    scene->SetObjectVisible(a, false);
    image = shot("hidden");
    EXPECT_TRUE(isDark(pixel(image, -1.0f, 0.8f)));
    EXPECT_TRUE(isRed(pixel(image, 0.0f, 0.0f)));

    // The moving objects take one shared colour, opaque and then see-through: the batch of the
    // new colour draws them, and a see-through one lets the background through.
    RenderSettings settings;
    settings.dynamicUseSharedMaterial = true;
    settings.dynamicColor = MakeRgba8(40, 40, 230, 255);
    scene->SetSettings(settings);
    image = shot("shared");
    const Pixel opaque = pixel(image, 1.0f, 0.0f);
    EXPECT_TRUE(opaque.b > opaque.r + 40) << "blue";
    EXPECT_EQ(scene->GetBatch(b), scene->GetBatch(c));
    settings.dynamicColor = MakeRgba8(40, 40, 230, 90);
    scene->SetSettings(settings);
    image = shot("see_through");
    const Pixel faint = pixel(image, 1.0f, 0.0f);
    EXPECT_TRUE(scene->GetObject(c)->SeeThrough());
    EXPECT_TRUE(faint.b > faint.r + 10) << "still blue";
    EXPECT_LT(faint.b + 20, opaque.b) << "the dark background shows through";
    EXPECT_TRUE(isDark(pixel(image, -1.0f, 0.8f))) << "the hidden one stays hidden in its new batch";
}

// Meshes of different sizes that one actor each shows are laid out straight into one batch: each
// part is drawn where its pose puts it while parts hide, go (the others close up over them) and
// come, whether or not the engine has taken the batch's last upload yet.
TEST_F(RenderSceneTest, DistinctMeshesOfOneBatchStayWhereTheirPartsAre) {
    using vokra::dbg::test::Image;
    const auto at = InFront;
    const vokra::dbg::Rgba8 red = MakeRgba8(220, 30, 30, 255);
    struct Actor {
        MeshData mesh;
        float x, y;
        int32_t id = 0;
    };
    std::vector<Actor> actors = {{vokra::test::small_mesh::Cube(0.25f), -1.5f, 0.0f},
                                 {vokra::test::small_mesh::UvSphere(0.3f, 6, 10), -0.5f, 0.0f},
                                 {vokra::test::small_mesh::Cube(0.2f), 0.5f, 0.0f},
                                 {vokra::test::small_mesh::UvSphere(0.25f, 12, 16), 1.5f, 0.0f},
                                 {vokra::test::small_mesh::Cube(0.3f), 0.0f, 1.2f}};
    for (size_t k = 0; k + 1 < actors.size(); ++k) {
        actors[k].id = Add(actors[k].mesh, true, false, red, at(actors[k].x, actors[k].y));
    }
    const vokra_renderer::MeshBatch* batch = scene->GetBatch(actors[0].id);
    ASSERT_NE(batch, nullptr);
    for (size_t k = 0; k + 1 < actors.size(); ++k) {
        EXPECT_EQ(scene->GetBatch(actors[k].id), batch) << k;
        ASSERT_NE(scene->GetDrawnGeometry(actors[k].id), nullptr) << k;
        EXPECT_NE(scene->GetDrawnGeometry(actors[k].id)->layout, nullptr) << k << ": written into the batch";
    }
    EXPECT_NE(DrawnVertices(actors[1].id), DrawnVertices(actors[3].id));

    const auto shot = [&](const char* name) {
        EXPECT_TRUE(Render()) << name;
        Image image = ViewportGl::ReadTexture(static_cast<uint32_t>(scene->GetTextureId()), 512, 512);
        if (HasFailure()) image.Save(std::string("distinct_") + name);
        return image;
    };
    // Shown actors are red at their centre, the others leave the background there; the gaps
    // between them stay dark, so no part's triangles reach into another's vertices.
    const auto expect = [&](const Image& image, const char* name, const std::vector<bool>& shown) {
        for (size_t k = 0; k < actors.size(); ++k) {
            const vokra::dbg::test::Pixel p = PixelAt(image, actors[k].x, actors[k].y);
            EXPECT_TRUE(shown[k] ? IsRed(p) : IsDark(p))
                << name << ": actor " << k << " at " << actors[k].x << ", " << actors[k].y;
        }
        for (const float x : {-1.0f, 0.0f, 1.0f}) {
            EXPECT_TRUE(IsDark(PixelAt(image, x, 0.0f))) << name << ": between the actors at x " << x;
        }
    };
    expect(shot("placed"), "placed", {true, true, true, true, false});

    scene->SetObjectVisible(actors[1].id, false);
    expect(shot("hidden"), "hidden", {true, false, true, true, false});

    scene->RemoveObject(actors[0].id);
    scene->Update();
    actors[4].id = Add(actors[4].mesh, true, false, red, at(actors[4].x, actors[4].y));
    EXPECT_EQ(scene->GetBatch(actors[4].id), batch) << "the new part joins the batch";
    expect(shot("removed_and_added"), "removed and added", {false, false, true, true, true});

    // The last sphere moves into the removed cube's place, which leaves its own place dark.
    scene->SetObjectVisible(actors[1].id, true);
    scene->SetObjectTransform(actors[3].id, at(-1.5f, 0.0f));
    std::swap(actors[0].x, actors[3].x);
    expect(shot("shown_and_moved"), "shown and moved", {false, true, true, true, true});
}

// Two actors of one mesh too large to pack beside others draw from one copy of it, each with
// its own pose, visibility and colour.
TEST_F(RenderSceneTest, ActorsOfOneLargeMeshKeepTheirOwnPoseVisibilityAndColour) {
    using vokra::dbg::test::Image;
    using vokra::dbg::test::Pixel;
    const auto at = InFront;
    const MeshData ball = vokra::test::small_mesh::UvSphere(0.3f, 520, 520);
    const auto add = [&](vokra::dbg::Rgba8 color, const ObjectTransform& pose) {
        return scene->AddMesh(ball.positions.data(), ball.positions.size(), nullptr, 0, pose,
                              {ball.indices.data(), ball.indices.size()}, color, true, false, 5);
    };
    const int32_t a = add(MakeRgba8(220, 30, 30, 255), at(-1.0f, 0.0f));
    const int32_t b = add(MakeRgba8(30, 200, 30, 255), at(1.0f, 0.0f));
    scene->Update();
    ASSERT_NE(scene->GetBatch(a), scene->GetBatch(b));
    ASSERT_TRUE(scene->GetBatch(a)->SharesGeometry());
    EXPECT_EQ(scene->GetBatch(a)->GetVertexBuffer(), scene->GetBatch(b)->GetVertexBuffer());
    const auto shot = [&](const char* name) {
        EXPECT_TRUE(Render()) << name;
        Image image = ViewportGl::ReadTexture(static_cast<uint32_t>(scene->GetTextureId()), 512, 512);
        if (HasFailure()) image.Save(std::string("large_shared_") + name);
        return image;
    };
    const auto pixel = PixelAt;
    const auto isRed = IsRed;
    const auto isGreen = IsGreen;
    const auto isBlue = [](const Pixel& p) { return p.b > p.r + 40 && p.b > p.g + 40; };
    const auto isDark = IsDark;

    Image image = shot("placed");
    EXPECT_TRUE(isRed(pixel(image, -1.0f, 0.0f)));
    EXPECT_TRUE(isGreen(pixel(image, 1.0f, 0.0f)));
    EXPECT_TRUE(isDark(pixel(image, 0.0f, 0.0f)));

    scene->SetObjectTransform(b, at(0.0f, 0.8f));
    scene->SetObjectVisible(a, false);
    image = shot("moved_and_hidden");
    EXPECT_TRUE(isGreen(pixel(image, 0.0f, 0.8f))) << "moved by its own pose";
    EXPECT_TRUE(isDark(pixel(image, 1.0f, 0.0f)));
    EXPECT_TRUE(isDark(pixel(image, -1.0f, 0.0f))) << "hidden while the other shows";

    scene->SetObjectVisible(a, true);
    RenderSettings settings;
    settings.dynamicUseSharedMaterial = true;
    settings.dynamicColor = MakeRgba8(40, 40, 230, 255);
    scene->SetSettings(settings);
    image = shot("recoloured");
    EXPECT_TRUE(isBlue(pixel(image, -1.0f, 0.0f)));
    EXPECT_TRUE(isBlue(pixel(image, 0.0f, 0.8f)));
    EXPECT_EQ(scene->GetBatch(a)->GetVertexBuffer(), scene->GetBatch(b)->GetVertexBuffer());
}

// Two see-through actors of one colour share a batch; each writes depth, so where they overlap
// both show only when the farther is drawn first. Seen from either side, the overlap is bluer
// than either actor alone; drawn near first it would be the near one's single layer.
TEST_F(RenderSceneTest, SeeThroughActorsOfOneBatchShowThroughEachOther) {
    using vokra::dbg::test::Image;
    using vokra::dbg::test::Pixel;
    const vokra::dbg::Rgba8 glass = MakeRgba8(40, 40, 230, 110);
    ObjectTransform first, second;
    first.position = {-0.25f, 0.0f, -4.5f};
    second.position = {0.25f, 0.0f, -6.0f};
    const int32_t a = Add(Cube(), true, false, glass, first);
    const int32_t b = Add(Cube(), true, false, glass, second);
    ASSERT_EQ(scene->GetBatch(a), scene->GetBatch(b));
    ASSERT_TRUE(scene->GetObject(a)->SeeThrough());
    // Points of the faces turned to the camera: on the near cube alone, on the far one alone,
    // and on the near one in front of the far one. From behind, the roles and x turn over.
    struct View {
        const char* name;
        float3 eye;
        float yaw;
        float3 nearOnly, farOnly, both;
    };
    const View views[] = {
        {"front", {0.0f, 0.0f, 0.0f}, 0.0f, {-0.464f, 0.2f, -4.0f}, {0.545f, 0.2f, -5.5f}, {0.036f, 0.2f, -4.0f}},
        {"back", {0.0f, 0.0f, -10.5f}, 3.14159265f, {0.464f, 0.2f, -6.5f}, {-0.545f, 0.2f, -5.0f},
         {-0.036f, 0.2f, -6.5f}},
    };
    for (const View& view : views) {
        camera.position = view.eye;
        camera.yaw = view.yaw;
        ASSERT_TRUE(Render()) << view.name;
        Image image = ViewportGl::ReadTexture(static_cast<uint32_t>(scene->GetTextureId()), 512, 512);
        const float scale = 256.0f / std::tan(camera.fovY / 2.0f);
        const auto pixel = [&](const float3& p) {
            const float3 d = p - camera.position;
            const float depth = dot(d, camera.GetForward());
            return image.At(static_cast<int>(256.0f + scale * dot(d, camera.GetRight()) / depth),
                            static_cast<int>(256.0f - scale * dot(d, camera.GetUp()) / depth));
        };
        const Pixel nearOnly = pixel(view.nearOnly), farOnly = pixel(view.farOnly), both = pixel(view.both);
        // How far blue stands above the grey background's level: a second layer of glass adds to it.
        const auto blueness = [](const Pixel& p) { return static_cast<int>(p.b) - static_cast<int>(p.r); };
        EXPECT_GT(blueness(nearOnly), 20) << view.name << ": the near actor shows";
        EXPECT_GT(blueness(farOnly), 20) << view.name << ": the far actor shows";
        EXPECT_GT(blueness(both), blueness(nearOnly) + 12) << view.name << ": the far actor shows through the near one";
        EXPECT_GT(blueness(both), blueness(farOnly) + 12) << view.name;
        if (HasFailure()) image.Save(std::string("see_through_batch_") + view.name);
    }
}

// Frames alternate between two textures: the one shown and the one drawn. A new size is taken
// by the frames after it, never by the image shown meanwhile.
TEST_F(RenderSceneTest, ResizingKeepsOrRenewsTheTexture) {
    EXPECT_EQ(scene->GetTextureId(), 0u) << "no image before the first frame";
    ASSERT_TRUE(Render());
    const uint64_t first = scene->GetTextureId();
    ASSERT_NE(first, 0u);
    camera.yaw += 0.01f;
    ASSERT_TRUE(Render());
    const uint64_t second = scene->GetTextureId();
    EXPECT_NE(second, first) << "the next frame is drawn into the other texture";
    scene->SetSize(256, 256, 2.0f);
    EXPECT_FALSE(Render()) << "the same size is no change";
    EXPECT_EQ(scene->GetTextureId(), second);

    scene->SetSize(300, 0, 1.0f);
    int width = 0, height = 0;
    scene->GetShownSize(width, height);
    EXPECT_EQ(width, 512) << "the image shown keeps its size until a frame of the new one is done";
    EXPECT_EQ(scene->GetTextureId(), second);
    ASSERT_TRUE(scene->Render(camera));
    EXPECT_EQ(scene->GetTextureId(), second) << "nor while it is drawn";
    scene->FinishFrame();
    scene->GetShownSize(width, height);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 1);
    EXPECT_NE(scene->GetTextureId(), 0u);
    EXPECT_NE(scene->GetTextureId(), second);
    EXPECT_TRUE(ViewportGl::IsTexture(static_cast<uint32_t>(scene->GetTextureId())));
    EXPECT_TRUE(ViewportGl::IsTexture(static_cast<uint32_t>(second))) << "the other is kept for the next frame";
}

// Multi-sampling alone smooths the edges, without FXAA over it: along the rows that cross a
// slanted edge of a turned cube stand pixels between the background's colour and the cube's.
TEST_F(RenderSceneTest, EdgesAreSmoothedByMultisamplingAlone) {
    filament::View* view = scene->GetScene().GetView();
    EXPECT_EQ(view->getAntiAliasing(), filament::View::AntiAliasing::NONE);
    EXPECT_EQ(view->getDithering(), filament::View::Dithering::TEMPORAL);
    ObjectTransform pose = InFront(0.0f, 0.0f);
    pose.rotation = {0.0f, 0.0f, std::sin(0.25f), std::cos(0.25f)};
    Add(Cube(), true, false, 0xFF0000FF, pose);
    ASSERT_TRUE(Render());
    const vokra::dbg::test::Image image = ViewportGl::ReadTexture(static_cast<uint32_t>(scene->GetTextureId()), 512, 512);
    const int background = image.At(40, 256).r, inside = image.At(256, 256).r;
    ASSERT_GT(inside, background + 100) << "the cube is not where it was put";
    int smoothRows = 0, rows = 0;
    for (int y = 226; y < 286; ++y, ++rows) {
        for (int x = 40; x < 256; ++x) {
            const int r = image.At(x, y).r;
            if (r > background + 25 && r < inside - 25) {
                ++smoothRows;
                break;
            }
        }
    }
    // A staircase has none; at four samples a row crossing the edge where it meets a pixel's side
    // has none either, which a third of them do.
    EXPECT_GT(smoothRows, rows / 2) << "the edge is a staircase";
    if (HasFailure()) image.Save("edge_smoothing");
}

TEST_F(RenderSceneTest, RenderTargetLifecycle) {
    auto target = vokra::dbg::RenderTarget::Create(s_gl->GetEngine(), 64, 32);
    const uint32_t texture = target->GetGLTexture();
    EXPECT_TRUE(ViewportGl::IsTexture(texture));
    target->Destroy();
    int width = -1, height = -1;
    target->GetSize(width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(target->GetGLTexture(), 0u);
    EXPECT_FALSE(ViewportGl::IsTexture(texture));

    vokra::test::AssertionRecorder asserts;
    EXPECT_EQ(vokra::dbg::RenderTarget::Create(nullptr, 4, 4), nullptr);
    EXPECT_EQ(vokra::dbg::Renderer::Create(nullptr, nullptr, 4, 4), nullptr);
    EXPECT_EQ(RenderScene::Create(nullptr), nullptr);
    ASSERT_EQ(asserts.Records().size(), 3u);
    EXPECT_EQ(asserts.Records()[0].expression, "engine != nullptr");
    EXPECT_EQ(asserts.Records()[1].expression, "engine != nullptr");
    EXPECT_EQ(asserts.Records()[2].expression, "vokraRenderer != nullptr");
}

// Eight samples are asked for; a context that offers fewer (four on Mesa's software
// rasteriser) gets as many as it offers.
TEST_F(RenderSceneTest, MultisamplingStaysWithinWhatTheContextOffers) {
    const int32_t offered = vokra::dbg::test::ViewportGl::MaxSamples();
    ASSERT_GE(offered, 1);
    EXPECT_EQ(static_cast<int32_t>(scene->GetScene().GetView()->getSampleCount()), std::min(8, offered));
}

TEST_F(RenderSceneTest, RendererOwnsOnlyWhatItMade) {
    filament::Engine* engine = s_gl->GetEngine();
    auto own = vokra::dbg::Renderer::Create(engine, nullptr, 16, 16);
    EXPECT_TRUE(own->OwnsRenderer());
    EXPECT_NE(own->GetFilamentRenderer(), nullptr);
    EXPECT_EQ(own->GetClearColor(), float4(0.0f, 0.0f, 0.0f, 1.0f));
    own->SetClearColor({0.1f, 0.2f, 0.3f, 1.0f});
    EXPECT_EQ(own->GetClearColor(), float4(0.1f, 0.2f, 0.3f, 1.0f));
    own.reset();

    filament::Renderer* shared = engine->createRenderer();
    auto borrowed = vokra::dbg::Renderer::Create(engine, shared, 16, 16);
    EXPECT_FALSE(borrowed->OwnsRenderer());
    EXPECT_EQ(borrowed->GetFilamentRenderer(), shared);
    borrowed.reset();
    // Still ours to destroy: destroying it twice would be a Filament precondition failure.
    EXPECT_TRUE(engine->destroy(shared));
}

}  // namespace

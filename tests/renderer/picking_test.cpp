/*
 * Tests picking from pixel to answer: a pixel becomes a world ray, the nearest thing on it is
 * found, and a callback receives the result once the engine is flushed. The fixture puts the eye
 * at z = 5 looking towards -z, and the tests place boxes, batches or a ground plane so that the
 * hit position can be worked out by hand. Several tests change the camera, an object or the scene
 * between issuing a pick and its answer, because a result must not carry a pointer to something
 * that has gone in the meantime.
 */
#include <filament/Camera.h>
#include <gtest/gtest.h>
#include <utils/EntityManager.h>

#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "renderer/batch_geometry.h"
#include "renderer/box_geometry.h"
#include "renderer/noop_engine_fixture.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/mesh_batch.h"
#include "vokra_renderer/scene.h"

namespace {

using filament::math::double3;
using filament::math::float3;
using filament::math::quatf;
using vokra_renderer::CameraMode;
using vokra_renderer::Mesh;
using vokra_renderer::MeshBatch;
using vokra_renderer::PickResult;
using vokra_renderer::Ray;
using vokra_renderer::Scene;
using vokra_renderer::SceneObject;

// A part another object answers picks for, like the parts of a composite object.
class OwnedPart final : public SceneObject {
public:
    // The entity gets no renderable component: it can be resolved to this object but shows
    // nothing. A null owner makes a part that nobody answers for.
    OwnedPart(filament::Engine* engine, SceneObject* owner, bool internal)
        : SceneObject(engine), _entity(utils::EntityManager::get().create()) {
        _pickOwner = owner;
        _isInternal = internal;
    }
    ~OwnedPart() override { utils::EntityManager::get().destroy(_entity); }
    utils::Entity GetRootEntity() const override { return _entity; }
    // The span is built on the member's address, so it is valid only while this object lives.
    vokra::Span<const utils::Entity> GetEntities() const override { return {&_entity, 1}; }
    vokra_renderer::IInstanceable* GetInstanceable() override { return nullptr; }

private:
    utils::Entity _entity;
};

class PickingTest : public vokra::test::NoopEngineTest {
protected:
    // With an even side, kSize / 2 = 50 is the boundary between two pixels; the centre of pixel 50
    // lies at 50.5, half a pixel off the camera's axis.
    static constexpr int kSize = 100;
    void SetUp() override {
        NoopEngineTest::SetUp();
        scene = Scene::Create(engine.get(), vokra_renderer::SceneViewSettings{});
        ASSERT_TRUE(scene);
        scene->SetViewport(kSize, kSize, 60.0f, 0.1f, 100.0f);
        // Of two boxes on the axis, the one with the larger z is therefore the nearer, and its
        // front face is at cz + half.
        scene->CameraLookAt(double3(0, 0, 5), double3(0, 0, 0), double3(0, 1, 0));
    }
    void TearDown() override {
        // The scene was created on the engine, so it is released before the base class has its
        // turn. In a test that has already reset it, this does nothing.
        scene.reset();
        NoopEngineTest::TearDown();
    }
    // The scene takes ownership and the returned pointer is borrowed: it dangles once the object
    // or the scene is destroyed.
    Mesh* AddBox(float cx, float cy, float cz, float half) {
        const vokra::test::BoxGeometry box = vokra::test::MakeBox(half, half, half, cx, cy, cz);
        return scene->AddSceneObject(
            Mesh::CreateMesh(engine.get(), box.positions, box.normals, box.indices, lit->NewInstance(), false, true));
    }
    // Issues the pick and lets the engine process it.
    std::optional<PickResult> Pick(float x, float y) {
        std::optional<PickResult> result;
        scene->PickSceneObjectWithPosition(x, y, [&](const PickResult& r) { result = r; });
        EXPECT_FALSE(result.has_value()) << "delivered before the engine processed the query";
        // The callback holds a reference to the local result, so the answer has to arrive in this
        // call, before the function returns.
        engine->flushAndWait();
        return result;
    }

    // The pixel, along x (axis 0) or y (axis 1), whose centre ray from the eye on the z axis is
    // nearest to the value at the depth z.
    float PixelOver(int axis, float value, float z) const {
        float best = 0.0f, error = INFINITY;
        for (int i = 0; i < kSize; ++i) {
            // Pixel i covers i to i + 1, so its centre is at i + 0.5. The other coordinate stays
            // at 50.5, the centre of the middle pixel.
            const float centre = static_cast<float>(i) + 0.5f;
            const Ray ray = axis == 0 ? scene->ScreenPixelToWorldRay(centre, kSize / 2.0f + 0.5f)
                                      : scene->ScreenPixelToWorldRay(kSize / 2.0f + 0.5f, centre);
            // Follows the ray to the plane at depth z, at t = (z - origin.z) / direction.z. At z =
            // 0.5, 4.5 from the eye, a pixel of the 60 degree view is about 0.052 wide, so a value
            // in view is met within about 0.026.
            const float at = ray.origin[axis] + ray.direction[axis] * (z - ray.origin.z) / ray.direction.z;
            if (std::abs(at - value) < error) {
                error = std::abs(at - value);
                // The index is kept, not the centre, because the tests pass it to Pick as a pixel
                // coordinate.
                best = static_cast<float>(i);
            }
        }
        return best;
    }

    std::unique_ptr<Scene> scene;
};

void ExpectNear(const float3& a, const float3& b, float tolerance, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << what << " " << i;
}

TEST_F(PickingTest, TheCentreRayPointsAlongTheCameraAxis) {
    const Ray ray = scene->ScreenPixelToWorldRay(kSize / 2.0f, kSize / 2.0f);
    ExpectNear(ray.direction, float3(0, 0, -1), 1e-5f, "direction");
    ExpectNear(ray.origin, float3(0, 0, 5 - 0.1f), 1e-4f, "origin on the near plane");
    // From another eye, the centre ray is the camera's forward axis there too.
    scene->CameraLookAt(double3(3, 4, 0), double3(0, 0, 0), double3(0, 1, 0));
    // The eye is 5 away from the target, so the forward axis is (-3/5, -4/5, 0).
    ExpectNear(scene->ScreenPixelToWorldRay(kSize / 2.0f, kSize / 2.0f).direction, float3(-0.6f, -0.8f, 0), 1e-5f,
               "turned");
    // Off centre the rays spread in perspective and stay parallel in orthographic mode.
    scene->CameraLookAt(double3(0, 0, 5), double3(0, 0, 0), double3(0, 1, 0));
    // The left edge of this square view lies 30 degrees off the axis, which puts x near -0.5; the
    // bound asks only for a clear spread to the left.
    EXPECT_LT(scene->ScreenPixelToWorldRay(0, kSize / 2.0f).direction.x, -0.1f);
    scene->SetCameraMode(CameraMode::Orthographic);
    const Ray left = scene->ScreenPixelToWorldRay(0, kSize / 2.0f);
    ExpectNear(left.direction, float3(0, 0, -1), 1e-5f, "orthographic");
    // In orthographic mode the pixel's offset goes into the origin instead of the direction.
    EXPECT_LT(left.origin.x, -1.0f);
}

TEST_F(PickingTest, APickFindsTheNearestObjectAndWhereItWasHit) {
    Mesh* front = AddBox(0, 0, 1, 0.5f);
    // This box's front face is at z = -2 + 1.5 = -0.5, on the same ray but behind the first one's
    // at 1.5. It is larger and added later, so neither size nor order may decide.
    AddBox(0, 0, -2, 1.5f);
    const std::optional<PickResult> result = Pick(kSize / 2.0f, kSize / 2.0f);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->hit);
    EXPECT_EQ(result->sceneObject, front);
    // The pixel centre's ray meets the front face z = 1.5 next to the axis.
    ExpectNear(result->position, float3(0, 0, 1.5f), 0.05f, "position");
    // The ray runs half a pixel beside the axis, about 0.02 at 3.5 from the eye, hence the loose
    // tolerance on x and y. The face is flat in z, so z can be held tightly.
    EXPECT_NEAR(result->position.z, 1.5f, 1e-4f);
}

TEST_F(PickingTest, ABoxTurnedAndMovedIsHitOnItsTriangles) {
    // A quarter turn about y leaves a cube a cube; moved to x = 1 it is met beside the axis.
    Mesh* box = AddBox(0, 0, 0, 0.5f);
    // This quaternion takes w last, so the values are sin 45 and cos 45 degrees for a turn of 90
    // about y. The quatf used for batch parts takes w first.
    box->SetLocalTransform(vokra::Quaternion{0, std::sqrt(0.5f), 0, std::sqrt(0.5f)}, {{1, 0, 0}}, nullptr);
    const vokra_renderer::Ray ray = scene->ScreenPixelToWorldRay(kSize / 2.0f, kSize / 2.0f);
    ASSERT_NEAR(ray.direction.z, -1.0f, 1e-5f);
    // The first pixel right of the centre whose ray has reached x = 1 at the box's front, 4.5
    // in front of the eye: the picked x is about 1.
    float x = kSize / 2.0f;
    while (x < kSize && scene->ScreenPixelToWorldRay(x, kSize / 2.0f).direction.x * 4.5f < 1.0f) x += 1.0f;
    // The search stops at column 70. Its centre, 70.5, meets the front face at x of about 1.065,
    // inside the 0.1 allowed below.
    const std::optional<PickResult> result = Pick(x, kSize / 2.0f);
    ASSERT_TRUE(result && result->hit);
    EXPECT_EQ(result->sceneObject, box);
    EXPECT_NEAR(result->position.z, 0.5f, 1e-3f);
    EXPECT_NEAR(result->position.x, 1.0f, 0.1f);
}

TEST_F(PickingTest, EmptySpaceGivesNothing) {
    AddBox(3, 0, 0, 0.5f);
    const std::optional<PickResult> result = Pick(kSize / 2.0f, kSize / 2.0f);
    // A miss is answered too: the callback runs with cleared fields, which differs from no answer
    // at all.
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->hit);
    EXPECT_EQ(result->sceneObject, nullptr);
    EXPECT_EQ(result->position, float3(0));
}

TEST_F(PickingTest, HiddenObjectsAreNotPicked) {
    Mesh* hidden = AddBox(0, 0, 1, 0.5f);
    Mesh* behind = AddBox(0, 0, -2, 0.5f);
    hidden->SetVisible(false);
    const std::optional<PickResult> result = Pick(kSize / 2.0f, kSize / 2.0f);
    ASSERT_TRUE(result);
    // The hidden box is nearer on the same ray: it must neither be returned nor block the one
    // behind it.
    EXPECT_EQ(result->sceneObject, behind);
}

TEST_F(PickingTest, TheGroundPlaneIsHitButBelongsToNoObject) {
    // From z = 5 the default camera would look along the plane edge-on. Raised to (0, 3, 3) it
    // looks down at 45 degrees and meets y = 0 at the origin.
    scene->CameraLookAt(double3(0, 3, 3), double3(0, 0, 0), double3(0, 1, 0));
    scene->CreateGroundPlane(0.0f, float3(10, 0, 10));
    const std::optional<PickResult> result = Pick(kSize / 2.0f, kSize / 2.0f);
    ASSERT_TRUE(result);
    // hit and sceneObject are separate answers, so a caller has to check the pointer even after a
    // hit.
    EXPECT_TRUE(result->hit);
    EXPECT_EQ(result->sceneObject, nullptr);
    ExpectNear(result->position, float3(0, 0, 0), 0.1f, "on the ground");
    EXPECT_NEAR(result->position.y, 0.0f, 1e-4f);
}

TEST_F(PickingTest, TheMatricesAreThoseOfTheMomentThePickWasIssued) {
    Mesh* box = AddBox(0, 0, 0, 0.5f);
    std::optional<PickResult> result;
    scene->PickSceneObjectWithPosition(kSize / 2.0f, kSize / 2.0f, [&](const PickResult& r) { result = r; });
    // The camera jumps to the opposite side while the pick is open. The old view meets the face at
    // z = 0.5 and the new one would meet z = -0.5, so the sign of z tells which matrices were
    // used.
    scene->CameraLookAt(double3(0, 0, -5), double3(0, 0, 0), double3(0, 1, 0));
    engine->flushAndWait();
    ASSERT_TRUE(result && result->hit);
    EXPECT_EQ(result->sceneObject, box);
    EXPECT_NEAR(result->position.z, 0.5f, 1e-4f);
}

TEST_F(PickingTest, TheObjectOnlyAndTheEngineThread) {
    Mesh* box = AddBox(0, 0, 0, 0.5f);
    SceneObject* picked = nullptr;
    std::thread::id thread;
    scene->PickSceneObject(kSize / 2.0f, kSize / 2.0f, [&](SceneObject* object) {
        picked = object;
        thread = std::this_thread::get_id();
    });
    engine->flushAndWait();
    EXPECT_EQ(picked, box);
    // The callback runs on the thread that flushes the engine, so it can write to the test's
    // locals without a lock.
    EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(PickingTest, AnObjectDestroyedBeforeTheAnswerIsNotReturned) {
    Mesh* box = AddBox(0, 0, 0, 0.5f);
    std::optional<PickResult> result;
    scene->PickSceneObjectWithPosition(kSize / 2.0f, kSize / 2.0f, [&](const PickResult& r) { result = r; });
    // The box goes between the query and its answer. The hit is still reported, but the pointer
    // must come back null instead of dangling.
    scene->DestroySceneObject(box);
    engine->flushAndWait();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->hit);
    EXPECT_EQ(result->sceneObject, nullptr);
}

TEST_F(PickingTest, ASceneDestroyedWithAnOpenPickAnswersItFirst) {
    AddBox(0, 0, 0, 0.5f);
    bool answered = false;
    scene->PickSceneObject(kSize / 2.0f, kSize / 2.0f, [&](SceneObject* object) { answered = object != nullptr; });
    // Nothing flushes the engine here, so destroying the scene has to deliver the open pick
    // itself, and early enough that the box can still be named: the callback expects a non-null
    // object.
    scene.reset();
    EXPECT_TRUE(answered);
}

TEST_F(PickingTest, EntitiesResolveToListedObjectsOrTheirPickOwners) {
    Mesh* box = AddBox(0, 0, 0, 0.5f);
    auto* part = scene->AddSceneObject(std::make_unique<OwnedPart>(engine.get(), box, true));
    auto* orphan = scene->AddSceneObject(std::make_unique<OwnedPart>(engine.get(), nullptr, true));
    EXPECT_EQ(scene->ResolvePickedRenderable(box->GetRootEntity()), box);
    EXPECT_EQ(scene->ResolvePickedRenderable(part->GetRootEntity()), box);
    // Being listed in the scene is not enough: an internal part without an owner must not be
    // handed out itself.
    EXPECT_EQ(scene->ResolvePickedRenderable(orphan->GetRootEntity()), nullptr);
    EXPECT_EQ(scene->ResolvePickedRenderable(utils::Entity()), nullptr);
    // A live entity that no scene object has, in contrast to the null entity above.
    const utils::Entity stranger = utils::EntityManager::get().create();
    EXPECT_EQ(scene->ResolvePickedRenderable(stranger), nullptr);
    utils::EntityManager::get().destroy(stranger);
}

// Parts of one batch are picked as separate meshes were: on their own triangles, in the pose last
// set, visible ones only, with the part named beside the batch.
TEST_F(PickingTest, APickOnABatchFindsThePartUnderThePixel) {
    MeshBatch* batch = scene->AddSceneObject(MeshBatch::Create(engine.get(), lit->NewInstance()));
    ASSERT_NE(batch, nullptr);
    const auto cube = vokra::test::BatchGeometryOf(vokra::test::small_mesh::Cube(0.5f));
    const float h = std::sqrt(0.5f);
    const int32_t left = batch->AddPart(cube);
    const int32_t right = batch->AddPart(cube);
    const int32_t back = batch->AddPart(cube);
    // A quaternion holds half the angle, so the turn of pi / 4 below is written with pi / 8, about
    // 0.3926991.
    batch->SetPartPose(left, quatf(1, 0, 0, 0), float3(-1.5f, 0, 0));
    // An eighth of a turn about z: seen along z a diamond, whose box reaches h in x and y.
    batch->SetPartPose(right, quatf(std::cos(0.3926991f), 0, 0, std::sin(0.3926991f)), float3(1.5f, 0, 0));
    // Kept above the centre ray for now, at y from 1.5 to 2.5, so that the middle of the batch is
    // empty.
    batch->SetPartPose(back, quatf(1, 0, 0, 0), float3(0, 2.0f, -2.0f));
    batch->Commit();
    // A negative part means an expected miss: the object must be null, the reported part must be
    // -1, and z is not compared. A failed ASSERT leaves only this lambda.
    const auto expect = [&](float column, float row, int32_t part, float z, const char* what) {
        const std::optional<PickResult> result = Pick(column, row);
        ASSERT_TRUE(result) << what;
        EXPECT_EQ(result->hit, part >= 0) << what;
        EXPECT_EQ(result->sceneObject, part >= 0 ? batch : nullptr) << what;
        EXPECT_EQ(result->part, part) << what;
        if (part >= 0) {
            EXPECT_NEAR(result->position.z, z, 1e-3f) << what;
        }
    };
    const float middle = kSize / 2.0f;
    constexpr int32_t kNothing = -1;
    expect(PixelOver(0, -1.5f, 0.5f), middle, left, 0.5f, "the left part");
    expect(PixelOver(0, 1.5f, 0.5f), middle, right, 0.5f, "the turned part");
    // The left cube ends at x = -1 and the turned one begins at 1.5 - 0.707 = 0.793, so the ray
    // passes between them. A test against the whole batch's box would report a hit.
    expect(middle, middle, kNothing, 0, "between two parts, inside the batch's box");
    // The diamond holds the points with |x| + |y| up to h from its centre. This one has 0.6h +
    // 0.6h = 1.2h and is outside, although each coordinate alone is within h and so inside the
    // box.
    expect(PixelOver(0, 1.5f + 0.6f * h, 0.5f), PixelOver(1, -0.6f * h, 0.5f), kNothing, 0,
           "the empty corner of a turned part's box");

    // Moved, without a Commit yet: the pose last set is what is picked.
    batch->SetPartPose(left, quatf(1, 0, 0, 0), float3(0, 0, 0));
    expect(middle, middle, left, 0.5f, "a moved part at its new place");
    expect(PixelOver(0, -1.5f, 0.5f), middle, kNothing, 0, "a moved part's old place");
    batch->SetPartPose(back, quatf(1, 0, 0, 0), float3(0, 0, -2.0f));
    batch->SetPartVisible(left, false);
    expect(middle, middle, back, -1.5f, "through a hidden part to the one behind it");
    batch->SetVisible(false);
    expect(middle, middle, kNothing, 0, "a hidden batch");
    batch->SetVisible(true);

    // Mirrored and scaled as the viewport's axes may be: the back part's centre lands at z = 3,
    // its front face at 3.75.
    batch->SetLocalTransform(vokra::Quaternion{0, 0, 0, 1}, {{0, 0, 0}}, {{1.5f, 1.5f, -1.5f}}, nullptr);
    // The part's far face, at local z = -2.5, is now in front: -2.5 * -1.5 = 3.75. One negative
    // scale also reverses the triangles' winding as the camera sees it, and the face must be hit
    // all the same.
    expect(middle, middle, back, 3.75f, "a mirrored batch");

    std::optional<PickResult> late;
    scene->PickSceneObjectWithPosition(middle, middle, [&](const PickResult& r) { late = r; });
    // The batch itself lives on, yet it isn't returned either: the object and the part are both
    // cleared, while the hit stays.
    batch->RemovePart(back);
    engine->flushAndWait();
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->hit);
    EXPECT_EQ(late->sceneObject, nullptr) << "a part removed before the answer is not returned";
    EXPECT_EQ(late->part, -1);
}

// A batch of one mesh alone is placed by its renderable's transform, not a bone: a pick meets
// its part where it is posed, under the batch's own scale, and nowhere else.
TEST_F(PickingTest, APickOnABatchOfOneSharedMeshFindsItsPartInItsPose) {
    const auto cube = vokra::test::BatchGeometryOf(vokra::test::small_mesh::Cube(0.5f));
    MeshBatch* batch = scene->AddSceneObject(MeshBatch::CreateShared(engine.get(), lit->NewInstance(), cube));
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(batch->AddPart(cube), 0);
    batch->SetPartPose(0, quatf(1, 0, 0, 0), float3(0.75f, 0, 0));
    // The batch's scale applies on top of the part's pose: the centre lands at 0.75 * 2 = 1.5 and
    // the half size becomes 1, so the cube spans x from 0.5 to 2.5 with its front face at z = 1.
    batch->SetLocalTransform(vokra::Quaternion::Identity(), {0.0f, 0.0f, 0.0f}, {2.0f, 2.0f, 2.0f}, nullptr);
    batch->Commit();
    const float middle = kSize / 2.0f;
    const std::optional<PickResult> hit = Pick(PixelOver(0, 1.5f, 1.0f), middle);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->hit);
    EXPECT_EQ(hit->sceneObject, batch);
    EXPECT_EQ(hit->part, 0);
    EXPECT_NEAR(hit->position.z, 1.0f, 1e-3f) << "the front face of the posed, scaled cube";
    const std::optional<PickResult> miss = Pick(PixelOver(0, -1.5f, 1.0f), middle);
    ASSERT_TRUE(miss);
    EXPECT_FALSE(miss->hit) << "where the cube would be, posed the other way";
}

}  // namespace

/*
 * Checks what scene objects do apart from drawing, by reading matrices, boxes, flags and layer
 * masks back from the engine. The transform tests give a mesh a rotation, translation and scale,
 * with or without a coordinate converter, and compare the result with a matrix or point worked out
 * by hand. An object keeps the values it was last given apart from the matrix in Filament's
 * transform manager, and several tests rely on that split. A second kind of object, with no
 * renderable, shows what the getters fall back to.
 */
#include <filament/RenderableManager.h>
#include <filament/TransformManager.h>
#include <gtest/gtest.h>
#include <utils/EntityManager.h>

#include <cmath>

#include "renderer/box_geometry.h"
#include "renderer/noop_engine_fixture.h"
#include "vokra_core/geometry/shapes.h"
#include "vokra_core/utils/coordinate_space.h"
#include "vokra_core/utils/coordinate_space_converter.h"
#include "vokra_renderer/mesh.h"

namespace {

using filament::math::float3;
using filament::math::float4;
using filament::math::mat4f;
using vokra_renderer::Mesh;
using vokra_renderer::SceneObject;

// An object whose single entity has a transform but no renderable.
class BareObject final : public SceneObject {
public:
    explicit BareObject(filament::Engine* engine) : SceneObject(engine), _entity(utils::EntityManager::get().create()) {
        engine->getTransformManager().create(_entity);
    }
    ~BareObject() override {
        // Components go first, while the entity still names them; after that its id may be handed
        // out again, so the engine must not be asked about it later.
        GetEngine()->destroy(_entity);
        utils::EntityManager::get().destroy(_entity);
    }
    utils::Entity GetRootEntity() const override { return SceneObject::GetRootEntity(); }
    vokra::Span<const utils::Entity> GetEntities() const override { return {&_entity, 1}; }
    vokra_renderer::IInstanceable* GetInstanceable() override { return nullptr; }

private:
    utils::Entity _entity;
};

class SceneObjectTest : public vokra::test::NoopEngineTest {
protected:
    // The arguments are half extents, so MakeBox(2, 1, 1) is 4 wide along x. The caller owns the
    // mesh and has to release it before the fixture's engine goes.
    std::unique_ptr<Mesh> MakeBox(float hx, float hy, float hz) {
        const vokra::test::BoxGeometry box = vokra::test::MakeBox(hx, hy, hz);
        return Mesh::CreateMesh(engine.get(), box.positions, box.normals, box.indices, lit->NewInstance(), false, true);
    }
};

void ExpectNear(const mat4f& actual, const mat4f& expected, float tolerance = 1e-5f) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << "column " << c << " row " << r;
    }
}

void ExpectNear(const float3& actual, const float3& expected, float tolerance = 1e-5f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// The rigid transform's own rule for a unit quaternion: p + w t + v x t with t = 2 (v x p).
float3 Rotate(const vokra::Quaternion& q, const float3& p) {
    // For 90 degrees about Z, q = (0, 0, h, h) with h * h = 0.5, and p = (1, 0, 0): t is (0, 2h,
    // 0), w t is (0, 1, 0) and v x t is (-1, 0, 0), so the sum is (0, 1, 0). Nothing here
    // normalizes q.
    const float3 v(q.x, q.y, q.z);
    const float3 t = 2.0f * cross(v, p);
    return p + q.w * t + cross(v, t);
}

TEST_F(SceneObjectTest, AFreshObjectAppliesTheIdentity) {
    const std::unique_ptr<Mesh> mesh = MakeBox(1, 1, 1);
    filament::TransformManager& tm = engine->getTransformManager();
    // Written past the object, straight to the manager, so that the identity found afterwards can
    // only come from ApplyLocalTransform and not from the mesh's initial state.
    tm.setTransform(tm.getInstance(mesh->GetRootEntity()), mat4f::translation(float3(5, 6, 7)));
    mesh->ApplyLocalTransform(nullptr);
    ExpectNear(mesh->GetLocalTransform(), mat4f());
}

TEST_F(SceneObjectTest, AnyQuaternionLengthGivesItsUnitRotation) {
    const std::unique_ptr<Mesh> mesh = MakeBox(1, 1, 1);
    const float h = std::sqrt(0.5f);
    const vokra::Quaternion units[] = {{0, 0, h, h}, {h, 0, 0, h}, {0.5f, 0.5f, 0.5f, 0.5f}, {0, 1, 0, 0}};
    for (const vokra::Quaternion& unit : units) {
        // Twice the length stands for the same rotation once normalized; used as it is, it would
        // also distort the point. The expected value is therefore worked out from unit.
        const vokra::Quaternion doubled = {2 * unit.x, 2 * unit.y, 2 * unit.z, 2 * unit.w};
        mesh->SetLocalTransform(doubled, {{1, 2, 3}}, {{1, 1, 1}}, nullptr);
        const mat4f m = mesh->GetLocalTransform();
        const float3 p(0.3f, -1.2f, 2.0f);
        ExpectNear((m * float4(p, 1)).xyz, Rotate(unit, p) + float3(1, 2, 3));
    }
}

TEST_F(SceneObjectTest, TransformIsTranslationTimesRotationTimesScale) {
    const std::unique_ptr<Mesh> mesh = MakeBox(1, 1, 1);
    const float h = std::sqrt(0.5f);
    const vokra::Quaternion q = {0, 0, h, h};  // 90 degrees about Z
    const vokra::CoordinateSpace space;
    const vokra::CoordinateSpaceConverter same(space, space);
    for (const vokra::CoordinateSpaceConverter* converter : {static_cast<const vokra::CoordinateSpaceConverter*>(nullptr), &same}) {
        mesh->SetLocalTransform(q, {{1, 2, 3}}, {{2, 3, 4}}, converter);
        // Scale acts first and translation last: (1, 0, 0) becomes (2, 0, 0), turns to (0, 2, 0)
        // and lands at (1, 4, 3). Rotating before scaling would stretch it by 3 instead and end at
        // (1, 5, 3).
        const mat4f expected = mat4f::translation(float3(1, 2, 3)) * mat4f::rotation(M_PI / 2, float3(0, 0, 1)) *
                               mat4f::scaling(float3(2, 3, 4));
        ExpectNear(mesh->GetLocalTransform(), expected);
    }
}

TEST_F(SceneObjectTest, AConverterExpressesTheTransformInItsOutputSpace) {
    const std::unique_ptr<Mesh> mesh = MakeBox(1, 1, 1);
    const vokra::CoordinateSpace flu(vokra::CoordinateSpaceAxes::FLU, 1.0);
    const vokra::CoordinateSpace rub(vokra::CoordinateSpaceAxes::RUB, 100.0);
    const vokra::CoordinateSpaceConverter converter(flu, rub);
    const float h = std::sqrt(0.5f);
    const vokra::Quaternion q = {h, 0, 0, h};
    mesh->SetLocalTransform(q, {{1, -2, 0.5f}}, {{1, 2, 1}}, nullptr);
    const mat4f inFlu = mesh->GetLocalTransform();
    mesh->SetLocalTransform(q, {{1, -2, 0.5f}}, {{1, 2, 1}}, &converter);
    const mat4f inRub = mesh->GetLocalTransform();

    // Moving a point in the input space and converting it lands where the converted transform
    // takes the converted point.
    float p[3] = {0.4f, 1.5f, -0.7f};
    // Must come before the conversions below, which overwrite their arrays: inFlu expects p still
    // in input coordinates.
    const float3 moved = (inFlu * float4(p[0], p[1], p[2], 1)).xyz;
    float movedOut[3] = {moved.x, moved.y, moved.z};
    vokra::Error error;
    converter.TransformPointsToOutput(movedOut, error);
    converter.TransformPointsToOutput(p, error);
    ASSERT_TRUE(error.IsOK());
    ExpectNear((inRub * float4(p[0], p[1], p[2], 1)).xyz, float3(movedOut[0], movedOut[1], movedOut[2]), 1e-3f);
}

TEST_F(SceneObjectTest, RigidTransformOverloadsKeepTheScaleWhenNoneIsGiven) {
    const std::unique_ptr<Mesh> mesh = MakeBox(1, 1, 1);
    vokra::TransformRT rt;
    rt.translation = {{4, 5, 6}};
    mesh->SetLocalTransform(rt, {{2, 2, 2}}, nullptr);
    ExpectNear(mesh->GetLocalTransform(), mat4f::translation(float3(4, 5, 6)) * mat4f::scaling(float3(2)));
    rt.translation = {{-1, 0, 0}};
    // Without a scale argument the object's last one, 2, stays in force; the translation is
    // replaced, not added to.
    mesh->SetLocalTransform(rt, nullptr);
    ExpectNear(mesh->GetLocalTransform(), mat4f::translation(float3(-1, 0, 0)) * mat4f::scaling(float3(2)));
    mesh->SetLocalTransform(vokra::Quaternion{}, {{0, 0, 1}}, nullptr);
    ExpectNear(mesh->GetLocalTransform(), mat4f::translation(float3(0, 0, 1)) * mat4f::scaling(float3(2)));
}

TEST_F(SceneObjectTest, BoundsOfARotatedBox) {
    const std::unique_ptr<Mesh> mesh = MakeBox(2, 1, 1);
    const float h = std::sqrt(0.5f);
    mesh->SetLocalTransform(vokra::Quaternion{0, 0, h, h}, {{0, 0, 0}}, nullptr);
    filament::Box box = mesh->GetAABB();
    ExpectNear(box.center, float3(0));
    // A quarter turn about Z swaps the x and y half extents, 2 and 1, so the box is measured along
    // the axes after the transform.
    ExpectNear(box.halfExtent, float3(1, 2, 1));
    mesh->SetLocalTransform(vokra::Quaternion{0, 0, h, h}, {{3, 0, -1}}, nullptr);
    box = mesh->GetAABB();
    ExpectNear(box.center, float3(3, 0, -1));
    // In its own space the box stays where its vertices are.
    ExpectNear(*mesh->GetLocalBoundsCenter(), float3(0));
}

TEST_F(SceneObjectTest, AnObjectWithoutRenderables) {
    BareObject bare(engine.get());
    const filament::Box box = bare.GetAABB();
    ExpectNear(box.center, float3(0));
    ExpectNear(box.halfExtent, float3(0));
    // The box falls back to zeros, while the local centre is absent altogether, so callers must
    // test it before reading.
    EXPECT_FALSE(bare.GetLocalBoundsCenter().has_value());
    bare.SetSortPriority(1);
    bare.SetCulling(true);
    // Both setters above leave no trace: priority 1 reads back as 4, the value a fresh mesh has
    // too, and culling reads false despite being turned on.
    EXPECT_EQ(bare.GetSortPriority(), 4);
    EXPECT_FALSE(bare.GetVisible());
    EXPECT_FALSE(bare.GetCulling());
    EXPECT_FALSE(bare.GetCastShadows());
    EXPECT_FALSE(bare.GetReceiveShadows());
    EXPECT_FALSE(bare.GetScreenSpaceContactShadows());
}

TEST_F(SceneObjectTest, FlagsReadBackAsSet) {
    const std::unique_ptr<Mesh> mesh = MakeBox(1, 1, 1);
    const filament::RenderableManager& rm = engine->getRenderableManager();
    const auto layers = [&] { return rm.getLayerMask(rm.getInstance(mesh->GetRootEntity())); };
    // As built: visible, culled, casting and receiving shadows, default priority.
    EXPECT_TRUE(mesh->GetVisible());
    EXPECT_TRUE(mesh->GetCulling());
    EXPECT_TRUE(mesh->GetCastShadows());
    EXPECT_TRUE(mesh->GetReceiveShadows());
    EXPECT_EQ(mesh->GetSortPriority(), 4);
    EXPECT_FALSE(mesh->GetScreenSpaceContactShadows());

    mesh->SetHighlightOverlay(true);
    EXPECT_EQ(layers() & 0x02, 0x02);
    mesh->SetVisible(false);
    EXPECT_FALSE(mesh->GetVisible());
    // Visibility is bit 0x01 and the highlight bit 0x02, each changed on its own: the mask's low
    // bits go from 0x03 to 0x02 when hidden, to 0 without the highlight and to 0x01 when shown
    // again.
    EXPECT_EQ(layers() & 0x03, 0x02);
    mesh->SetHighlightOverlay(false);
    mesh->SetVisible(true);
    EXPECT_EQ(layers() & 0x03, 0x01);

    mesh->SetCulling(false);
    mesh->SetSortPriority(7);
    mesh->SetScreenSpaceContactShadows(true);
    mesh->SetShadows(false, true);
    EXPECT_FALSE(mesh->GetCulling());
    EXPECT_EQ(mesh->GetSortPriority(), 7);
    EXPECT_TRUE(mesh->GetScreenSpaceContactShadows());
    EXPECT_FALSE(mesh->GetCastShadows());
    EXPECT_TRUE(mesh->GetReceiveShadows());
}

TEST_F(SceneObjectTest, AParentedObjectRestsAtItsParentUntilPlacedAgain) {
    const std::unique_ptr<Mesh> parent = MakeBox(1, 1, 1);
    const std::unique_ptr<Mesh> child = MakeBox(1, 1, 1);
    parent->SetLocalTransform(vokra::Quaternion{}, {{10, 0, 0}}, nullptr);
    child->SetLocalTransform(vokra::Quaternion{}, {{0, 3, 0}}, nullptr);
    child->SetParent(parent.get());
    // SetParent clears the transform in the manager but not the values stored in the object, which
    // is why ApplyLocalTransform can bring (0, 3, 0) back, now relative to the parent's (10, 0,
    // 0).
    ExpectNear(child->GetLocalTransform(), mat4f());
    ExpectNear(child->GetWorldTransform(), mat4f::translation(float3(10, 0, 0)));
    child->ApplyLocalTransform(nullptr);
    ExpectNear(child->GetWorldTransform(), mat4f::translation(float3(10, 3, 0)));
}

TEST_F(SceneObjectTest, BaseSetMaterialRefusesAnEmptyMaterial) {
    BareObject bare(engine.get());
    vokra::test::AssertionRecorder asserts;
    bare.SetMaterial(nullptr);
    ASSERT_EQ(asserts.Expressions().size(), 1u);
    EXPECT_EQ(asserts.Expressions()[0], "material != nullptr");
}

}  // namespace

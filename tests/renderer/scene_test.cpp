/*
 * Checks the scene's camera, lights, view settings, object list and ground plane by reading
 * Filament's own objects back instead of looking at pixels. Each fixture test gets a fresh scene
 * built from default settings, and that scene is released before the engine it uses. Tests change
 * the scene through its methods, then look at the Filament scene, view, camera or component
 * managers underneath to see what arrived. The scene owns the objects added to it, so raw pointers
 * and entities held by a test go stale once it destroys or replaces them.
 */
#include <filament/Camera.h>
#include <filament/ColorGrading.h>
#include <filament/IndirectLight.h>
#include <filament/LightManager.h>
#include <filament/RenderableManager.h>
#include <filament/Scene.h>
#include <filament/Skybox.h>
#include <filament/TransformManager.h>
#include <filament/View.h>
#include <filament/Viewport.h>
#include <gtest/gtest.h>

#include <cmath>

#include "renderer/box_geometry.h"
#include "renderer/noop_engine_fixture.h"
#include "scene_view_settings_detail.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/scene.h"

namespace {

using filament::math::double3;
using filament::math::float3;
using filament::math::mat4;
using filament::math::quat;
using vokra_renderer::CameraMode;
using vokra_renderer::Mesh;
using vokra_renderer::Scene;
using vokra_renderer::SceneViewSettings;
using vokra_renderer::ToneMapperType;

class SceneTest : public vokra::test::NoopEngineTest {
protected:
    // The base makes the engine that Create needs, so it goes first; TearDown runs the other way
    // round, since the scene still uses the engine while it is destroyed.
    void SetUp() override {
        NoopEngineTest::SetUp();
        scene = Scene::Create(engine.get(), SceneViewSettings{});
        ASSERT_TRUE(scene);
    }
    void TearDown() override {
        scene.reset();
        NoopEngineTest::TearDown();
    }
    Mesh* AddBox(float cx, float half = 1.0f) {
        const vokra::test::BoxGeometry box = vokra::test::MakeBox(half, half, half, cx, 0, 0);
        return scene->AddSceneObject(
            Mesh::CreateMesh(engine.get(), box.positions, box.normals, box.indices, lit->NewInstance(), false, true));
    }
    mat4 Projection() const { return scene->GetCameraProjectionMatrix(); }

    std::unique_ptr<Scene> scene;
};

// Matrices are indexed column first. A perspective projection takes w from -z, with -1 in p[2][3]
// and 0 in p[3][3]; an orthographic one leaves w at 1.
bool IsOrthographic(const mat4& p) { return p[3][3] == 1.0 && p[2][3] == 0.0; }

TEST(SceneCreate, ANullEngineIsAnAssertionAndGivesNull) {
    vokra::test::AssertionRecorder asserts;
    EXPECT_EQ(Scene::Create(nullptr, SceneViewSettings{}), nullptr);
    ASSERT_EQ(asserts.Expressions().size(), 1u);
    EXPECT_EQ(asserts.Expressions()[0], "engine != nullptr");
}

TEST_F(SceneTest, PerspectiveAndOrthographicProjections) {
    // Orthographic before any viewport: aspect 1, height 10, near 0.003, far 100.
    scene->SetCameraMode(CameraMode::Orthographic);
    mat4 p = Projection();
    ASSERT_TRUE(IsOrthographic(p));
    // The scale is 2 over the visible size, since clip space runs from -1 to 1; height 10 at
    // aspect 1 gives 0.2 both ways.
    EXPECT_NEAR(p[0][0], 2.0 / 10.0, 1e-9);
    EXPECT_NEAR(p[1][1], 2.0 / 10.0, 1e-9);

    scene->SetCameraMode(CameraMode::Perspective);
    scene->SetViewport(200, 100, 45.0f, 0.1f, 50.0f);
    p = Projection();
    ASSERT_FALSE(IsOrthographic(p));
    // The cotangent of half the vertical angle: 45 * pi / 360 is 22.5 degrees, so f is about
    // 2.414. Dividing by the aspect of 200 / 100 gives 1.207 across.
    const double f = 1.0 / std::tan(45.0 * M_PI / 360.0);
    EXPECT_NEAR(p[1][1], f, 1e-6);
    EXPECT_NEAR(p[0][0], f / 2.0, 1e-6);
    EXPECT_EQ(scene->GetView()->getViewport().width, 200u);

    // A new height changes nothing in perspective; the next orthographic projection uses it.
    scene->SetOrthographicHeight(4.0f);
    EXPECT_EQ(Projection(), p);
    scene->SetCameraMode(CameraMode::Orthographic);
    p = Projection();
    EXPECT_NEAR(p[1][1], 2.0 / 4.0, 1e-6);
    // Width is height times aspect, 4 * 2 = 8, so the viewport given in perspective mode is still
    // in use.
    EXPECT_NEAR(p[0][0], 2.0 / 8.0, 1e-6);

    // The current mode again does not re-project.
    scene->GetCamera()->setProjection(30.0, 1.0, 0.1, 10.0);
    // A projection set behind the scene's back serves as a marker: any re-projection by
    // SetCameraMode would replace it.
    const mat4 custom = Projection();
    scene->SetCameraMode(CameraMode::Orthographic);
    EXPECT_EQ(Projection(), custom);
}

TEST_F(SceneTest, AModeOfTwoProjectsOrthographicallyButIgnoresHeightChanges) {
    // The cast gives a value that is neither of the two modes used above. It projects like
    // Orthographic, but a new height does not re-project at once.
    scene->SetCameraMode(static_cast<CameraMode>(2));
    EXPECT_TRUE(IsOrthographic(Projection()));
    const mat4 before = Projection();
    scene->SetOrthographicHeight(2.0f);
    EXPECT_EQ(Projection(), before);
    // The height of 2 was stored all the same; setting the viewport projects afresh and picks it
    // up.
    scene->SetViewport(100, 100, 45, 0.01f, 10);
    EXPECT_TRUE(IsOrthographic(Projection()));
    EXPECT_NEAR(Projection()[1][1], 2.0 / 2.0, 1e-6);
}

TEST_F(SceneTest, CameraTransformAndRotationReadBack) {
    // The sine and cosine of 45 degrees, half of the 90 degree turn. The quat constructor takes w
    // first, so the two 4 * h values below are w and y.
    const double h = std::sqrt(0.5);
    // Length 4: the rotation is that of the unit quaternion.
    scene->CameraSetTransform({1, 2, 3}, quat(4 * h, 0, 4 * h, 0));
    const double3 position = scene->GetCameraPosition();
    EXPECT_NEAR(position.x, 1, 1e-6);
    EXPECT_NEAR(position.z, 3, 1e-6);
    const quat q = scene->GetCameraRotation();
    // 90 degrees about Y, up to the quaternion's sign.
    EXPECT_NEAR(std::abs(q.w), h, 1e-5);
    EXPECT_NEAR(std::abs(q.y), h, 1e-5);
    scene->CameraLookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0});
    const mat4 view = scene->GetCameraViewMatrix();
    // The origin seen from z = 5 lies 5 ahead, at -5, as the camera looks along its own -Z; column
    // 3 holds that translation.
    EXPECT_NEAR(view[3][2], -5.0, 1e-6);
}

TEST_F(SceneTest, FramingASphereKeepsTheViewingDirection) {
    scene->SetViewport(512, 512, 45.0f, 0.003f, 100.0f);
    scene->CameraLookAt({0, 0, 10}, {0, 0, 0}, {0, 1, 0});  // looking down -Z
    double3 eye(-1), target(-1);
    ASSERT_TRUE(scene->GetCameraFocusOnSphere(float3(1, 2, 3), 2.0f, eye, target));
    EXPECT_NEAR(eye.x, 1, 1e-5);
    EXPECT_NEAR(eye.y, 2, 1e-5);
    // The eye backs off along the old viewing direction by radius / sin(half angle): 2 / 0.3827 is
    // about 5.23, so z is about 8.23. With the tangent the distance would be 4.83, too near for
    // the sphere's outline to fit.
    EXPECT_NEAR(eye.z, 3 + 2.0 / std::sin(22.5 * M_PI / 180.0), 1e-4);
    EXPECT_NEAR(target.z, 3, 1e-6);

    for (const float radius : {0.0f, -1.0f}) {
        // Starts at 7 so that a write to the outputs on failure would show.
        double3 untouched(7);
        EXPECT_FALSE(scene->GetCameraFocusOnSphere(float3(0), radius, untouched, untouched));
        EXPECT_EQ(untouched.x, 7);
    }
}

TEST_F(SceneTest, FramingObjects) {
    scene->CameraLookAt({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
    double3 eye, target;
    float size = -1;
    EXPECT_FALSE(scene->GetCameraFocusOnAllSceneObjects(eye, target, size));
    EXPECT_FALSE(scene->GetCameraFocusOnSceneObject(nullptr, eye, target, size));

    Mesh* a = AddBox(-4.0f);
    AddBox(4.0f);
    ASSERT_TRUE(scene->GetCameraFocusOnSceneObject(a, eye, target, size));
    EXPECT_NEAR(target.x, -4, 1e-5);
    // The size is the longest side of the bounds times 1.2: 2 gives 2.4 here, and for both boxes x
    // from -5 to 5 gives 12.
    EXPECT_FLOAT_EQ(size, 2.0f * 1.2f);
    ASSERT_TRUE(scene->GetCameraFocusOnAllSceneObjects(eye, target, size));
    EXPECT_NEAR(target.x, 0, 1e-5);
    EXPECT_FLOAT_EQ(size, 10.0f * 1.2f);

    // Unlike the queries above, this moves the camera. It still looks along -Z, so the eye has the
    // same x as the box.
    scene->FocusCameraOnSceneObject(a, {0, 1, 0});
    EXPECT_NEAR(scene->GetCameraPosition().x, -4, 1e-4);
}

TEST_F(SceneTest, SkyboxVisibilityFollowsItsLayerMask) {
    EXPECT_FALSE(scene->GetSkyboxVisible());
    scene->CreateSkybox({0.1f, 0.2f, 0.3f, 1.0f});
    // Filament's default mask until visibility is set.
    EXPECT_EQ(scene->GetFilamentScene()->getSkybox()->getLayerMask(), 0x01);
    scene->SetSkyboxVisible(false);
    EXPECT_FALSE(scene->GetSkyboxVisible());
    scene->SetSkyboxVisible(true);
    // All eight bits but 0x02, the bit the highlight overlay uses on scene objects.
    EXPECT_EQ(scene->GetFilamentScene()->getSkybox()->getLayerMask(), 0xFD);
    SceneViewSettings hidden;
    hidden.skyboxVisible = false;
    scene->ApplyViewSettings(hidden);
    EXPECT_FALSE(scene->GetSkyboxVisible());
}

TEST_F(SceneTest, SunAndIndirectLightAreReplacedNotAdded) {
    scene->CreateSunlight(100000.0f, float3(0, -1, 0));
    const utils::Entity first = scene->GetSun();
    scene->CreateSunlight(50000.0f, float3(1, 0, 0));
    EXPECT_FALSE(scene->GetFilamentScene()->hasEntity(first));
    const filament::LightManager& lm = engine->getLightManager();
    const auto sun = lm.getInstance(scene->GetSun());
    ASSERT_TRUE(sun);
    EXPECT_EQ(lm.getType(sun), filament::LightManager::Type::SUN);
    EXPECT_FLOAT_EQ(lm.getIntensity(sun), 50000.0f);
    EXPECT_FLOAT_EQ(lm.getDirection(sun).x, 1.0f);
    EXPECT_NEAR(lm.getSunHaloSize(sun), 10.0f, 1e-5);
    EXPECT_NEAR(lm.getSunHaloFalloff(sun), 80.0f, 1e-5);
    EXPECT_EQ(lm.getShadowOptions(sun).mapSize, 2048u);
    EXPECT_TRUE(lm.isShadowCaster(sun));
    // sRGB (0.98, 0.92, 0.89) in linear light.
    EXPECT_NEAR(lm.getColor(sun).r, 0.956, 2e-3);
    // The sRGB curve gives ((0.89 + 0.055) / 1.055) ^ 2.4, about 0.768.
    EXPECT_NEAR(lm.getColor(sun).b, 0.767, 2e-3);

    scene->CreateIndirectLight(30000.0f);
    scene->CreateIndirectLight(15000.0f);
    EXPECT_FLOAT_EQ(scene->GetIndirectLight()->getIntensity(), 15000.0f);
}

TEST_F(SceneTest, ViewSettingsReadBackAsSet) {
    SceneViewSettings s;
    s.msaaSampleCount = 260;  // low 8 bits: 4
    s.shadowsEnabled = false;
    s.ambientOcclusionEnabled = false;
    s.bloomStrength = 0.25f;
    s.vignetteEnabled = false;
    // Counted in stops: 2 multiplies the sensitivity by 2 ^ 2, from a base of 100 to the 400
    // checked below.
    s.exposure = 2.0f;
    s.toneMapper = ToneMapperType::GT7;
    scene->ApplyViewSettings(s);

    // The settings come back as they were given, with msaaSampleCount still 260, though the view
    // got 4.
    EXPECT_EQ(scene->GetViewSettings(), s);
    const filament::View* view = scene->GetView();
    EXPECT_TRUE(view->isPostProcessingEnabled());
    EXPECT_EQ(view->getSampleCount(), 4);
    EXPECT_FALSE(view->isShadowingEnabled());
    EXPECT_FALSE(view->getAmbientOcclusionOptions().enabled);
    EXPECT_FLOAT_EQ(view->getAmbientOcclusionOptions().radius, 0.1f);
    EXPECT_FLOAT_EQ(view->getBloomOptions().strength, 0.25f);
    EXPECT_TRUE(view->getBloomOptions().enabled);
    EXPECT_EQ(view->getBloomOptions().levels, 6);
    EXPECT_FALSE(view->getVignetteOptions().enabled);
    EXPECT_FLOAT_EQ(view->getVignetteOptions().midPoint, 0.75f);
    EXPECT_EQ(view->getVsmShadowOptions().anisotropy, 1);
    // The exposure offset reaches the camera: two stops brighter is four times the sensitivity.
    EXPECT_FLOAT_EQ(scene->GetCamera()->getSensitivity(), 400.0f);

    s.msaaEnabled = false;
    scene->ApplyViewSettings(s);
    EXPECT_EQ(view->getSampleCount(), 1);
}

TEST_F(SceneTest, EachApplyLeavesOneColourGradingOnTheView) {
    // Create has already applied its settings once, so a grading exists before the first explicit
    // call. Do not use this pointer after the next apply, which destroys its target.
    const filament::ColorGrading* first = scene->GetView()->getColorGrading();
    ASSERT_NE(first, nullptr);
    scene->ApplyViewSettings(SceneViewSettings{});
    scene->ApplyViewSettings(SceneViewSettings{});
    EXPECT_NE(scene->GetView()->getColorGrading(), nullptr);
    // The earlier gradings are destroyed: with leak detection on, the engine's teardown would
    // otherwise report them.
}

TEST(ToneMapping, EveryTypeMapsToTheNearestOperatorHere) {
    using filament::ColorGrading;
    struct Case { int value; ColorGrading::ToneMapping expected; };
    const Case cases[] = {{0, ColorGrading::ToneMapping::LINEAR}, {1, ColorGrading::ToneMapping::ACES},
                          {2, ColorGrading::ToneMapping::FILMIC}, {3, ColorGrading::ToneMapping::REINHARD},
                          {4, ColorGrading::ToneMapping::FILMIC}, {5, ColorGrading::ToneMapping::LINEAR},
                          {200, ColorGrading::ToneMapping::LINEAR}};
    for (const Case& c : cases) {
        EXPECT_EQ(vokra_renderer::detail::ToFilamentToneMapping(static_cast<ToneMapperType>(c.value)), c.expected)
            << c.value;
    }
}

TEST_F(SceneTest, ObjectsAreListedInOrderAndDestroyedThroughTheScene) {
    Mesh* a = AddBox(0);
    Mesh* b = AddBox(3);
    Mesh* c = AddBox(6);
    // A null object is refused and not listed, which the count of 3 next confirms.
    EXPECT_EQ(scene->AddSceneObject(std::unique_ptr<Mesh>()), nullptr);
    ASSERT_EQ(scene->GetSceneObjects().size(), 3u);
    EXPECT_TRUE(scene->GetFilamentScene()->hasEntity(b->GetRootEntity()));

    std::vector<vokra_renderer::SceneObject*> destroyed;
    scene->SetSceneObjectDestroyedCallback([&](vokra_renderer::SceneObject* o) { destroyed.push_back(o); });
    // Taken first, because b dangles once the scene has destroyed it; the callback's pointers are
    // likewise only compared.
    const utils::Entity bEntity = b->GetRootEntity();
    scene->DestroySceneObject(b);
    EXPECT_EQ(destroyed, std::vector<vokra_renderer::SceneObject*>{b});
    EXPECT_EQ(scene->GetSceneObjects(), (std::vector<vokra_renderer::SceneObject*>{a, c}));
    EXPECT_FALSE(scene->GetFilamentScene()->hasEntity(bEntity));

    // Instances added after their source are destroyed before it.
    vokra_renderer::SceneObject* instance = scene->AddSceneObject(a->GetInstance());
    EXPECT_EQ(a->GetInstanceCount(), 1);
    EXPECT_EQ(scene->GetSceneObjects().back(), instance);
    scene->DestroyAllSceneObjects();
    EXPECT_TRUE(scene->GetSceneObjects().empty());
    // The callback fires for DestroySceneObject but not for DestroyAllSceneObjects: the list still
    // holds b alone.
    EXPECT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(scene->GetFilamentScene()->getRenderableCount(), 0u);

    // The teardown, too, leaves no instance pointing at a destroyed source (ASan watches).
    Mesh* source = AddBox(0);
    scene->AddSceneObject(source->GetInstance());
    scene->CreateDebugDraw();
    // Done inside the test while destroyed, which the callback captured by reference, is still
    // alive; TearDown then finds a null pointer.
    scene.reset();
}

TEST_F(SceneTest, OneDebugDrawWhoseEntitiesAreInTheScene) {
    EXPECT_EQ(scene->GetDebugDraw(), nullptr);
    vokra_renderer::DebugDraw* draw = scene->CreateDebugDraw();
    EXPECT_EQ(scene->CreateDebugDraw(), draw);
    EXPECT_TRUE(scene->GetFilamentScene()->hasEntity(draw->GetEntity()));
    EXPECT_TRUE(scene->GetFilamentScene()->hasEntity(draw->GetSolidEntity()));
    EXPECT_TRUE(scene->GetFilamentScene()->hasEntity(draw->GetOverlayEntity()));
}

}  // namespace

namespace {

class GroundPlaneTest : public SceneTest {
protected:
    // Reads the y of the translation column, which is where the scene keeps the height; a plane
    // must exist first.
    float Height() const {
        const filament::TransformManager& tm = engine->getTransformManager();
        return tm.getTransform(tm.getInstance(scene->GetGroundPlane()))[3].y;
    }
};

TEST_F(GroundPlaneTest, CreatingTwiceLeavesOnePlane) {
    scene->CreateGroundPlane(1.0f, float3(2, 0, 3));
    const utils::Entity first = scene->GetGroundPlane();
    scene->CreateGroundPlane(-0.5f, float3(4, 0, 5));
    EXPECT_NE(scene->GetGroundPlane(), first);
    EXPECT_EQ(scene->GetFilamentScene()->getRenderableCount(), 1u);
    EXPECT_FALSE(engine->getRenderableManager().hasComponent(first));
    EXPECT_FLOAT_EQ(Height(), -0.5f);
    scene->DestroyGroundPlane();
    EXPECT_TRUE(scene->GetGroundPlane().isNull());
    EXPECT_EQ(scene->GetFilamentScene()->getRenderableCount(), 0u);
}

TEST_F(GroundPlaneTest, TheRenderableCatchesShadowsAndIsNeverCulledAway) {
    // The half extent's y is not used.
    for (const float y : {0.0f, 7.0f}) {
        scene->CreateGroundPlane(0.25f, float3(2, y, 3));
        const filament::RenderableManager& rm = engine->getRenderableManager();
        const auto renderable = rm.getInstance(scene->GetGroundPlane());
        ASSERT_TRUE(renderable);
        EXPECT_TRUE(rm.isShadowReceiver(renderable));
        EXPECT_FALSE(rm.isShadowCaster(renderable));
        EXPECT_EQ(rm.getPrimitiveCount(renderable), 1u);
        const filament::Box box = rm.getAxisAlignedBoundingBox(renderable);
        EXPECT_EQ(box.center, float3(0));
        // The box is in the plane's own space: its centre stays at 0 whatever the height, which
        // lives in the transform, and y is the same thin value for both 0 and 7.
        EXPECT_EQ(box.halfExtent, float3(2, 0.0001f, 3));
        EXPECT_FLOAT_EQ(Height(), 0.25f);
    }
    scene->SetGroundPlaneHeight(-3.0f);
    EXPECT_FLOAT_EQ(Height(), -3.0f);
}

TEST_F(GroundPlaneTest, WithoutAPlaneItsSettersDoNothing) {
    scene->SetGroundPlaneHeight(2.0f);
    scene->SetGroundShadowStrength(0.1f);
    EXPECT_TRUE(scene->GetGroundPlane().isNull());
    EXPECT_EQ(scene->GetFilamentScene()->getRenderableCount(), 0u);
}

TEST_F(GroundPlaneTest, TheGroundHeightIsTheLowestPointOfTheListedObjects) {
    EXPECT_EQ(scene->ComputeGroundPlaneHeight(), 0.0f);
    // A box spanning y from -2 to 3.
    const vokra::test::BoxGeometry box = vokra::test::MakeBox(1, 2.5f, 1, 0, 0.5f, 0);
    scene->AddSceneObject(
        Mesh::CreateMesh(engine.get(), box.positions, box.normals, box.indices, lit->NewInstance(), false, true));
    // The centre 0.5 less the half height 2.5. The box added next reaches down only to -0.5, so
    // the minimum stays.
    EXPECT_FLOAT_EQ(scene->ComputeGroundPlaneHeight(), -2.0f);
    AddBox(5.0f, 0.5f);
    EXPECT_FLOAT_EQ(scene->ComputeGroundPlaneHeight(), -2.0f);
    // The plane itself is no listed object.
    scene->CreateGroundPlane(-10.0f, float3(1, 0, 1));
    // Counting the plane would give -10 and let each placement depend on the previous one.
    EXPECT_FLOAT_EQ(scene->ComputeGroundPlaneHeight(), -2.0f);
}

}  // namespace

/*
 * Tests an offscreen camera against a real scene and renderer on the no-op engine: its projection,
 * its pose, and the size and validity of the images it reads back. Settings go in through the
 * setters, and results are observed through the Filament camera's matrices or through a
 * RenderResult. Pixel values are not compared, since the engine draws nothing. The camera keeps
 * state between calls (field of view, planes, attachment, waiting readbacks), so the order of
 * steps inside a test is part of what it checks.
 */
#include <filament/Camera.h>
#include <filament/Renderer.h>
#include <gtest/gtest.h>
#include <math/mat4.h>

#include <cmath>
#include <limits>

#include "renderer/box_geometry.h"
#include "renderer/noop_engine_fixture.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/observation_camera.h"
#include "vokra_renderer/scene.h"

namespace {

using filament::math::double3;
using filament::math::float3;
using filament::math::mat4;
using filament::math::mat4f;
using filament::math::quat;
using vokra_renderer::Mesh;
using vokra_renderer::ObservationCamera;
using vokra_renderer::OpenCVCameraModel;
using vokra_renderer::PipelineMode;
using vokra_renderer::RenderResult;
using vokra_renderer::Scene;

// Filament matrices are indexed by column first, so m[3][2] in a failure message means column 3,
// row 2.
void ExpectMatrixNear(const mat4& actual, const mat4& expected, double tolerance, const char* what) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << what << " m[" << c << "][" << r << "]";
    }
}

// An empty result still reports 4 channels, so callers should test valid or the size and not the
// channel count.
void ExpectEmpty(const RenderResult& result, const char* what) {
    EXPECT_TRUE(result.pixels.empty()) << what;
    EXPECT_EQ(result.width, 0) << what;
    EXPECT_EQ(result.height, 0) << what;
    EXPECT_EQ(result.channels, 4) << what;
    EXPECT_FALSE(result.valid) << what;
}

// Leaves valid unchecked, because an image can have its full size without anything having been
// rendered into it. For 64 x 48 it expects 64 * 48 * 4 = 12288 values.
void ExpectImage(const RenderResult& result, int width, int height, const char* what) {
    EXPECT_EQ(result.width, width) << what;
    EXPECT_EQ(result.height, height) << what;
    EXPECT_EQ(result.channels, 4) << what;
    EXPECT_EQ(result.pixels.size(), static_cast<size_t>(width) * height * 4) << what;
}

// The rendering projection is the culling one with clip-space x and y negated.
mat4 HalfTurned(mat4 p) {
    // Negating x and y together is a half turn about the view axis. Four entries are enough
    // because the others in the x and y rows are zero in the projections used here; an expected
    // matrix with skew would need more.
    p[0][0] = -p[0][0];
    p[1][1] = -p[1][1];
    p[2][0] = -p[2][0];
    p[2][1] = -p[2][1];
    return p;
}

// Adds a scene, a renderer and a 64 x 48 camera to the engine fixture. The camera is given raw
// pointers to the other three, so they have to outlive it.
class ObservationCameraTest : public vokra::test::NoopEngineTest {
protected:
    void SetUp() override {
        // Must come first, since it creates the engine that the scene and the renderer are made
        // from.
        NoopEngineTest::SetUp();
        scene = Scene::Create(engine.get(), vokra_renderer::SceneViewSettings{});
        renderer = engine->createRenderer();
        config.name = "cam";
        config.width = 64;
        config.height = 48;
        camera = std::make_unique<ObservationCamera>(engine.get(), scene.get(), renderer, config);
    }
    void TearDown() override {
        // Runs in the reverse order of SetUp: the camera goes before the renderer and scene it
        // uses, and the engine goes last.
        camera.reset();
        engine->destroy(renderer);
        scene.reset();
        NoopEngineTest::TearDown();
    }
    // Filament keeps two projections per camera. The tests treat the culling one as the plain
    // projection and the rendering one as its half-turned counterpart.
    mat4 Culling() const { return camera->GetCamera()->getCullingProjectionMatrix(); }
    mat4 Rendering() const { return camera->GetCamera()->getProjectionMatrix(); }
    mat4 Model() const { return mat4(camera->GetCamera()->getModelMatrix()); }
    // The scene owns the box and the returned pointer is borrowed, so it must not be used once the
    // scene is gone. The name set here is what AttachToObject looks up.
    Mesh* AddNamedBox(const char* name, float x, float y, float z) {
        const vokra::test::BoxGeometry box = vokra::test::MakeBox(0.5f, 0.5f, 0.5f);
        Mesh* mesh = scene->AddSceneObject(
            Mesh::CreateMesh(engine.get(), box.positions, box.normals, box.indices, lit->NewInstance(), false, true));
        mesh->SetName(name);
        mesh->SetLocalTransform(vokra::Quaternion{0, 0, 0, 1}, {{x, y, z}}, nullptr);
        return mesh;
    }

    std::unique_ptr<Scene> scene;
    // Created and destroyed through the engine, hence a raw pointer that TearDown hands back.
    filament::Renderer* renderer = nullptr;
    ObservationCamera::Config config;
    std::unique_ptr<ObservationCamera> camera;
};

TEST_F(ObservationCameraTest, ConstructionChecksEngineAndScene) {
    struct Case {
        bool withEngine, withScene;
        const char* expression;
    };
    // Each row leaves out one argument, so the recorded expression shows which check fired.
    const Case cases[] = {{false, true, "engine != nullptr"}, {true, false, "scene != nullptr"}};
    for (const Case& c : cases) {
        vokra::test::AssertionRecorder asserts;
        // The recorder above lets construction carry on after the failed check, which leaves an
        // object whose methods can still be called.
        ObservationCamera inert(c.withEngine ? engine.get() : nullptr, c.withScene ? scene.get() : nullptr, renderer,
                                config);
        ASSERT_EQ(asserts.Expressions().size(), 1u) << c.expression;
        EXPECT_EQ(asserts.Expressions()[0], c.expression);
        // An inert camera does nothing at all, and tears down without touching the engine.
        EXPECT_EQ(inert.GetView(), nullptr);
        inert.RenderFrame();
        ExpectEmpty(inert.RenderAndReadback(PipelineMode::Synchronous), c.expression);
        ExpectEmpty(inert.ReadPixels(), c.expression);
    }
}

// Size and validity are independent: the target exists from construction on, so a readback has its
// dimensions before there is any content.
TEST_F(ObservationCameraTest, ReadPixelsBeforeAnyRenderIsSizedButNotValid) {
    const RenderResult result = camera->ReadPixels();
    ExpectImage(result, 64, 48, "unrendered");
    EXPECT_FALSE(result.valid) << "nothing was rendered into the target yet";
    // The readback is only queued here. A zero wait must time out, which shows that the call did
    // not block until the engine had finished.
    std::future<RenderResult> future = camera->ReadPixelsAsync();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the call ran the engine instead of handing the future out";
    engine->flushAndWait();
    // Checked before get(), which would otherwise block the test if the readback had not
    // completed.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const RenderResult async = future.get();
    ExpectImage(async, 64, 48, "unrendered async");
    EXPECT_FALSE(async.valid);
}

TEST_F(ObservationCameraTest, DefaultProjectionIsFilamentsPerspectiveHalfTurned) {
    // The aspect ratio is divided in float and then widened. The float value of 4/3 is off by
    // about 4e-8, so dividing in double would miss the 1e-9 tolerance.
    const mat4 expected = mat4::perspective(60.0, static_cast<double>(64.0f / 48.0f), 0.01, 100.0);
    ExpectMatrixNear(Culling(), expected, 1e-9, "culling");
    ExpectMatrixNear(Rendering(), HalfTurned(expected), 1e-9, "rendering");

    // Each setter changes one value and keeps the earlier ones, so the expected matrices below
    // build up: 90 degrees stays in force when the planes and then the resolution change.
    camera->SetFov(90.0f);
    ExpectMatrixNear(Culling(), mat4::perspective(90.0, static_cast<double>(64.0f / 48.0f), 0.01, 100.0), 1e-9, "fov 90");
    camera->SetClipPlanes(0.5f, 20.0f);
    ExpectMatrixNear(Culling(), mat4::perspective(90.0, static_cast<double>(64.0f / 48.0f), 0.5, 20.0), 1e-6, "planes");
    camera->SetResolution(100, 50);
    // 100 / 50 gives an aspect of 2, so the projection has to follow the new size, not the one
    // from the config.
    ExpectMatrixNear(Culling(), mat4::perspective(90.0, 2.0, 0.5, 20.0), 1e-6, "resolution");
    ExpectImage(camera->ReadPixels(), 100, 50, "resized");
}

TEST_F(ObservationCameraTest, IntrinsicsGiveThePinholeProjection) {
    struct Case {
        OpenCVCameraModel model;
        bool pinhole;
    };
    // Focal lengths must be positive for the pinhole matrix. The zero fx and the negative fy come
    // after valid models, so they also show that the camera returns to its 60 degree perspective
    // instead of keeping the previous intrinsics.
    const Case cases[] = {{{50, 60, 32, 24}, true},
                          {{80, 80, 20, 30}, true},
                          {{0, 60, 32, 24}, false},
                          {{50, -1, 32, 24}, false}};
    // The near plane is the float 0.01f widened to double, matching a camera that stores its
    // planes as floats.
    const double w = 64, h = 48, n = 0.01f, f = 100.0f;
    for (const Case& c : cases) {
        camera->SetCameraModel(c.model);
        EXPECT_FALSE(camera->HasDistortionPass());
        mat4 expected = mat4::perspective(60.0, static_cast<double>(64.0f / 48.0f), n, f);
        if (c.pinhole) {
            // With fx = 80, fy = 80, cx = 20, cy = 30 on 64 x 48, the scales are 160 / 64 = 2.5
            // and 160 / 48 = 3.33, and the offsets are 1 - 40 / 64 = 0.375 and 60 / 48 - 1 = 0.25.
            // A principal point at the centre (32, 24) makes both offsets zero.
            expected = mat4(0.0);
            expected[0][0] = 2 * c.model.fx / w;
            expected[1][1] = 2 * c.model.fy / h;
            expected[2][0] = 1 - 2 * c.model.cx / w;
            expected[2][1] = 2 * c.model.cy / h - 1;
            // The depth terms are those of a usual perspective matrix: a point on the near plane
            // lands at -1 and one on the far plane at 1.
            expected[2][2] = -(f + n) / (f - n);
            expected[2][3] = -1;
            expected[3][2] = -2 * f * n / (f - n);
        }
        ExpectMatrixNear(Culling(), expected, 1e-6, "culling");
        ExpectMatrixNear(Rendering(), HalfTurned(expected), 1e-6, "rendering");
    }
}

TEST_F(ObservationCameraTest, PoseDetachedAndAttached) {
    // The constructor aims from (0, -1, 0.5) at the origin.
    EXPECT_NEAR(distance(camera->GetPosition(), double3(0, -1, 0.5)), 0.0, 1e-6);

    const quat quarterTurnZ = quat::fromAxisAngle(double3(0, 0, 1), M_PI / 2);
    camera->SetTransform({1, 2, 3}, quarterTurnZ);
    EXPECT_NEAR(distance(camera->GetPosition(), double3(1, 2, 3)), 0.0, 1e-6) << "detached poses apply at once";

    AddNamedBox("target", 10, 0, 0);
    camera->AttachToObject("target");
    // While attached, a pose is an offset from the object and is stored until the next frame, so
    // the position read below is still the old one.
    camera->SetTransform({0, 0, 5}, quat(1, 0, 0, 0));
    EXPECT_NEAR(distance(camera->GetPosition(), double3(1, 2, 3)), 0.0, 1e-6) << "attached poses wait for a render";
    // Rendering combines the object's position (10, 0, 0) with the offset (0, 0, 5).
    camera->RenderFrame();
    EXPECT_NEAR(distance(camera->GetPosition(), double3(10, 0, 5)), 0.0, 1e-5);

    // Detaching works at once, without a render: the last pose given, (0, 0, 5), is read as a
    // world position again.
    camera->Detach();
    EXPECT_NEAR(distance(camera->GetPosition(), double3(0, 0, 5)), 0.0, 1e-6) << "the pose is absolute again";
}

TEST_F(ObservationCameraTest, LookAtPoseBecomesTheOffsetFromTheObject) {
    Mesh* box = AddNamedBox("box", 1, 2, 3);
    camera->LookAt({0, -4, 0}, {0, 0, 0});
    // Captured before attaching, while it is still the absolute pose, so it can serve as the
    // expected offset.
    const mat4 lookAtModel = Model();
    camera->AttachToObject("box");
    camera->RenderFrame();
    // The object's transform goes on the left because the camera pose is expressed in the object's
    // space. The offset (0, -4, 0) from a box at (1, 2, 3) ends up at (1, -2, 3).
    const mat4 expected = mat4(box->GetWorldTransform()) * lookAtModel;
    ExpectMatrixNear(Model(), expected, 1e-5, "attached model");
    EXPECT_NEAR(distance(camera->GetPosition(), double3(1, -2, 3)), 0.0, 1e-5);
}

TEST_F(ObservationCameraTest, AnUnknownObjectLeavesThePoseAbsolute) {
    AddNamedBox("box", 1, 2, 3);
    camera->SetTransform({4, 5, 6}, quat(1, 0, 0, 0));
    // The scene does hold a box, so falling back to any object at hand would show up as a shifted
    // pose.
    camera->AttachToObject("nobody");
    camera->RenderFrame();
    ExpectMatrixNear(Model(), mat4::translation(double3(4, 5, 6)), 1e-6, "unknown object");
}

TEST_F(ObservationCameraTest, PipelineModesDelayTheirImages) {
    // Double buffering returns the image of the previous call, so the first call has nothing to
    // give.
    ExpectEmpty(camera->RenderAndReadback(PipelineMode::DoubleBuffered), "double, call 1");
    ExpectImage(camera->RenderAndReadback(PipelineMode::DoubleBuffered), 64, 48, "double, call 2");

    // Triple buffering lags by three calls. The images from the double-buffered calls above do not
    // count: after the change of mode the ring fills from the start.
    for (int call = 1; call <= 3; ++call) ExpectEmpty(camera->RenderAndReadback(PipelineMode::TripleBuffered), "triple");
    ExpectImage(camera->RenderAndReadback(PipelineMode::TripleBuffered), 64, 48, "triple, call 4");
    ExpectImage(camera->RenderAndReadback(PipelineMode::Synchronous), 64, 48, "synchronous");
}

TEST_F(ObservationCameraTest, AnUnknownModeIsEmptyAndRendersNothing) {
    // Casts a value that is not handled as a mode; the camera must answer with an empty result
    // instead of choosing some mode.
    ExpectEmpty(camera->RenderAndReadback(static_cast<PipelineMode>(7)), "mode 7");
    // The camera is new in this test, so a valid readback here could only come from a render made
    // by the call above.
    EXPECT_FALSE(camera->ReadPixels().valid) << "mode 7 rendered into the target";
}

TEST_F(ObservationCameraTest, ResizingBetweenRingCallsKeepsEachImageAtItsOwnSize) {
    const int sizes[][2] = {{64, 48}, {32, 16}, {20, 40}, {8, 8}, {8, 8}, {12, 6}};
    for (int call = 0; call < 6; ++call) {
        // Each call renders at a new size while older images are still waiting, so an image must
        // carry the size it was rendered at.
        camera->SetResolution(sizes[call][0], sizes[call][1]);
        const RenderResult result = camera->RenderAndReadback(PipelineMode::TripleBuffered);
        if (call < 3) {
            ExpectEmpty(result, "ring filling");
        } else {
            // Call 3 returns the 64 x 48 image of call 0, call 4 the 32 x 16 one and call 5 the 20
            // x 40 one.
            ExpectImage(result, sizes[call - 3][0], sizes[call - 3][1], "ring image");
        }
    }
    camera->SetResolution(10, 10);
    // Images from the last triple-buffered calls were still waiting, yet the first double-buffered
    // call is empty, so they are not passed on.
    ExpectEmpty(camera->RenderAndReadback(PipelineMode::DoubleBuffered), "double, call 1");
    camera->SetResolution(30, 20);
    // The camera is already at 30 x 20, but the image returned was rendered by the previous call
    // at 10 x 10.
    ExpectImage(camera->RenderAndReadback(PipelineMode::DoubleBuffered), 10, 10, "double after resize");
}

TEST_F(ObservationCameraTest, DistortionCoefficientsAddAndRemoveThePass) {
    struct Case {
        OpenCVCameraModel model;
        bool pass;
        bool warns;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The four intrinsics come first in each row, then the coefficients by position. The order of
    // rows matters, since one camera takes them in turn: the pass is added, kept, removed by the
    // row without coefficients, added again, set twice with equal values, and removed by the
    // default model. A lone k4 still adds the pass although it also warns, and NaN counts as set
    // because it does not equal zero.
    const Case cases[] = {
        {{50, 50, 32, 24, -0.2f}, true, false},
        {{50, 50, 32, 24, 0, 0, 0, 0.1f}, true, true},
        {{50, 50, 32, 24, 0, 0, 0, 0, 0, 0, 0.01f}, true, false},
        {{50, 50, 32, 24, 0, 0, 0, 0, nan}, true, true},
        {{50, 50, 32, 24}, false, false},
        {{50, 50, 32, 24, 0, 0.3f}, true, false},
        {{50, 50, 32, 24, 0, 0.3f}, true, false},
        {{}, false, false},
    };
    for (const Case& c : cases) {
        // GoogleTest allows one stdout capture at a time, so it is opened and closed around the
        // single call that may print.
        testing::internal::CaptureStdout();
        camera->SetCameraModel(c.model);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(camera->HasDistortionPass(), c.pass) << c.model.k1 << " " << c.model.k4;
        // Searches for the full sentence, so other output in the capture does not matter but a
        // change of wording does.
        const bool warned = out.find("[vokra_renderer] WARNING: k4/k5/k6 distortion coefficients are set but NOT "
                                     "supported by the shader. They will be ignored.\n") != std::string::npos;
        EXPECT_EQ(warned, c.warns) << out;
        // The pass renders and is read from at the camera's size.
        ExpectImage(camera->RenderAndReadback(PipelineMode::Synchronous), 64, 48, "with or without the pass");
    }
    camera->SetCameraModel({50, 50, 32, 24, 0.1f});
    // Resizes while the pass is active; the image below must have the new size, so what the pass
    // renders into has to follow the camera.
    camera->SetResolution(40, 30);
    ExpectImage(camera->RenderAndReadback(PipelineMode::Synchronous), 40, 30, "resized pass");
    // The synchronous reads before this do not fill the ring, so the first triple-buffered call is
    // empty with the pass just as it is without.
    ExpectEmpty(camera->RenderAndReadback(PipelineMode::TripleBuffered), "ring with the pass, call 1");
}

}  // namespace

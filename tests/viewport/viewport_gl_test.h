#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "viewport/render_scene.h"
#include "viewport/viewport_camera.h"
#include "viewport/viewport_gl.h"

namespace vokra::dbg::test {

// One engine for a whole suite: every engine costs start-up time.
class ViewportGlTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_gl = new ViewportGl(); }
    static void TearDownTestSuite() {
        delete s_gl;
        s_gl = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_gl->IsReady()) << "no GL context: run under Xvfb"; }

    static inline ViewportGl* s_gl = nullptr;
};

// A render scene of its own for each test, on the suite's engine, seen through a default camera.
class RenderSceneGlTest : public ViewportGlTest {
protected:
    void SetUp() override {
        ViewportGlTest::SetUp();
        if (HasFatalFailure()) return;
        scene = RenderScene::Create(s_gl->GetRenderer());
        ASSERT_NE(scene, nullptr);
    }
    void Render() { scene->Render(camera); }

    std::unique_ptr<RenderScene> scene;
    ViewportCamera camera;
};

}  // namespace vokra::dbg::test

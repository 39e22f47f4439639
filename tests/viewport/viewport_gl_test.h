#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "viewport/render_scene.h"
#include "viewport/viewport_camera.h"
#include "viewport/viewport_gl.h"

namespace vokra::dbg::test {

// The server's debug lines and spheres as the debug client holds them, from plain arrays.
inline protocol::DbgDrawData MakeDebugDraw(const std::vector<float>& lines, const std::vector<uint8_t>& lineColors = {},
                                           const std::vector<float>& centres = {}, const std::vector<float>& radii = {},
                                           const std::vector<uint8_t>& sphereColors = {}) {
    protocol::DbgDrawData draw;
    draw.lineVertices.positions.append(lines.data(), lines.size());
    // A record as the debug client keeps it: every point and sphere has its colour, white when none is given.
    const auto colours = [](const std::vector<uint8_t>& given, size_t items, DynamicArray<uint8_t>& out) {
        const std::vector<uint8_t> white(4 * items, 255);
        const std::vector<uint8_t>& rgba = given.empty() ? white : given;
        out.append(rgba.data(), rgba.size());
    };
    colours(lineColors, lines.size() / 3, draw.lineVertices.colors);
    draw.spheres.positions.append(centres.data(), centres.size());
    draw.spheres.radii.append(radii.data(), radii.size());
    colours(sphereColors, radii.size(), draw.spheres.colors);
    return draw;
}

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
    // A frame started and waited for, as the GUI would show it once complete; false when the
    // scene had nothing new to draw.
    bool Render() {
        const bool started = scene->Render(camera);
        scene->FinishFrame();
        return started;
    }

    std::unique_ptr<RenderScene> scene;
    ViewportCamera camera;
};

}  // namespace vokra::dbg::test

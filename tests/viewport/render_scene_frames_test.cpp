// Frames drawn while the caller goes on: the image shown is the last complete one, the engine is
// left alone while a frame is in flight, and the GUI's context never sees a frame half drawn.

#include <gtest/gtest.h>

#include <filament/Engine.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/small_meshes.h"
#include "viewport/render_scene.h"
#include "viewport/viewport_gl_test.h"
#include "vokra_renderer/scene.h"

namespace {

using vokra::dbg::ObjectTransform;
using vokra::dbg::RenderSettings;
using vokra::dbg::test::Image;
using vokra::dbg::test::ViewportGl;
using Clock = std::chrono::steady_clock;

constexpr auto kFrameTimeout = std::chrono::seconds(120);

class RenderSceneFramesTest : public vokra::dbg::test::RenderSceneGlTest {
protected:
    // A white cube five units in front of the camera, large enough to fill its view.
    int32_t AddWall() {
        const vokra::test::small_mesh::IndexedMesh cube = vokra::test::small_mesh::Cube(4.0f);
        ObjectTransform pose;
        pose.position = {0.0f, 0.0f, -5.0f};
        return scene->AddMesh(cube.positions.data(), cube.positions.size(), nullptr, 0, pose,
                              {cube.indices.data(), cube.indices.size()}, 0xFFFFFFFF, true, false);
    }

    // Looks as the GUI's passes do, a look every millisecond, until the frame in flight is shown.
    bool CollectAsTheGuiDoes() {
        for (const Clock::time_point start = Clock::now(); Clock::now() - start < kFrameTimeout;) {
            if (scene->CollectFrame()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    Image Shown() {
        int width = 0, height = 0;
        scene->GetShownSize(width, height);
        return ViewportGl::ReadTexture(static_cast<uint32_t>(scene->GetTextureId()), width, height);
    }

    // The scene's image with the wall shown or hidden, read once the engine has finished all
    // its work (Engine::flushAndWait finishes the GL context it draws with), and the camera a
    // hair away from the last, so the frame is drawn anew.
    Image Reference(int32_t wall, bool shown) {
        scene->SetObjectVisible(wall, shown);
        camera.yaw += 1e-4f;
        Render();
        s_gl->GetEngine()->flushAndWait();
        return Shown();
    }
};

// Whether every pixel of the image's middle, away from the vignette's dark edge, is within a few
// levels of the reference's (the dithering's noise).
bool SameMiddle(const Image& image, const Image& reference) {
    if (image.width != reference.width || image.height != reference.height) return false;
    const auto near = [](uint8_t a, uint8_t b) { return (a > b ? a - b : b - a) <= 16; };
    for (int y = image.height / 4; y < image.height * 3 / 4; ++y) {
        for (int x = image.width / 4; x < image.width * 3 / 4; ++x) {
            const vokra::dbg::test::Pixel p = image.At(x, y), q = reference.At(x, y);
            if (!near(p.r, q.r) || !near(p.g, q.g) || !near(p.b, q.b)) return false;
        }
    }
    return true;
}

TEST_F(RenderSceneFramesTest, TheImageShownIsTheLastCompleteFrame) {
    const int32_t wall = AddWall();
    ASSERT_NE(wall, 0);
    ASSERT_TRUE(scene->Render(camera)) << "the first frame starts";
    EXPECT_TRUE(scene->IsFrameInFlight());
    EXPECT_EQ(scene->GetTextureId(), 0u) << "nothing is shown before the first frame is complete";
    // A change while the frame is drawn waits for the next one: the engine is left alone.
    scene->SetObjectVisible(wall, false);
    EXPECT_FALSE(scene->Render(camera)) << "no second frame while one is in flight";
    ASSERT_TRUE(CollectAsTheGuiDoes());
    EXPECT_FALSE(scene->IsFrameInFlight());
    const uint64_t first = scene->GetTextureId();
    ASSERT_NE(first, 0u);
    const Image firstImage = Shown();

    ASSERT_TRUE(scene->Render(camera)) << "the change is drawn by the next frame";
    EXPECT_EQ(scene->GetTextureId(), first) << "the last complete frame is shown while the next is drawn";
    ASSERT_TRUE(CollectAsTheGuiDoes());
    EXPECT_NE(scene->GetTextureId(), first);
    const Image secondImage = Shown();
    EXPECT_FALSE(scene->Render(camera)) << "a scene at rest starts no frame";

    const Image hidden = Reference(wall, false);
    const Image shown = Reference(wall, true);
    ASSERT_FALSE(SameMiddle(shown, hidden)) << "the wall fills the middle";
    EXPECT_TRUE(SameMiddle(firstImage, shown)) << "the first frame shows the wall as it was when it started";
    EXPECT_TRUE(SameMiddle(secondImage, hidden)) << "the next one the change";
    if (HasFailure()) {
        firstImage.Save("frames_first");
        secondImage.Save("frames_second");
    }
}

// The GUI's context samples the texture as soon as the frame is found complete: every pixel must
// be the new frame's by then. Frames of the viewport's full effects at 1920 x 1080 take a second
// or more on the software rasteriser, so a completion reported early is caught in the act.
TEST_F(RenderSceneFramesTest, AFrameFoundCompleteIsWholeForTheGuisContext) {
    const int32_t wall = AddWall();
    ASSERT_NE(wall, 0);
    scene->SetSize(1920, 1080, 1.0f);
    const Image references[2] = {Reference(wall, false), Reference(wall, true)};
    ASSERT_FALSE(SameMiddle(references[0], references[1])) << "the wall fills the middle";
    for (int frame = 0; frame < 4; ++frame) {
        const bool shown = frame % 2 == 0;
        scene->SetObjectVisible(wall, shown);
        camera.yaw += 1e-4f;
        ASSERT_TRUE(scene->Render(camera)) << frame;
        ASSERT_TRUE(CollectAsTheGuiDoes()) << frame;
        const Image image = Shown();
        const bool whole = SameMiddle(image, references[shown ? 1 : 0]);
        EXPECT_TRUE(whole) << "frame " << frame << " was shown before it was complete";
        if (!whole) image.Save("frames_whole_" + std::to_string(frame));
    }
}

// A pick's answer comes with the engine's completions, which the looks for the frame run: it
// arrives while frames are in flight, without anyone waiting for the engine.
TEST_F(RenderSceneFramesTest, PicksAreAnsweredWhileFramesAreInFlight) {
    const int32_t wall = AddWall();
    ASSERT_NE(wall, 0);
    scene->SetSize(1280, 720, 1.0f);
    ASSERT_TRUE(scene->Render(camera));
    bool answered = false, hit = false;
    scene->GetScene().PickSceneObjectWithPosition(640.0f, 360.0f, [&](const vokra_renderer::PickResult& result) {
        answered = true;
        hit = result.hit;
    });
    int frames = 1;
    for (const Clock::time_point start = Clock::now(); !answered && Clock::now() - start < kFrameTimeout;) {
        if (scene->CollectFrame()) {
            camera.yaw += 1e-4f;
            if (scene->Render(camera)) ++frames;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(hit) << "the wall fills the view";
    EXPECT_LE(frames, 3) << "the answer waits for no more than the frames before it";
}

}  // namespace

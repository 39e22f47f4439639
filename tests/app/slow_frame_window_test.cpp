// The debugger program while its 3D frames are slow, as a person meets it under the test display:
// a server in this process sends a ball of 2.5 million triangles (a frame of a second or more on
// the software rasteriser) and a wall that it puts into the view or takes out of it. While a
// frame is drawn the window answers at once (the File menu lights under the pointer), the
// Viewport shows the last complete image, whole, and then the next one, whole: never a frame
// half drawn. A window made smaller while a frame is drawn shows the last image at its own size,
// cut, until a frame of the new size is complete: never one stretched. In a network of its own;
// screenshots of a failing run stay in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "program_window.h"
#include "support/private_network.h"
#include "support/program_process.h"
#include "support/protocol_fixtures.h"
#include "support/scripted_server.h"
#include "support/small_meshes.h"
#include "support/temp_folder.h"

namespace {

namespace protocol = vokra::dbg::protocol;
using vokra::test::ProgramProcess;
using vokra::test::ProgramWindow;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kScene = 1;
constexpr uint64_t kBall = 100, kWall = 101, kMarker = 102;
constexpr auto kArrival = std::chrono::seconds(180);

// The ball behind the point the camera starts looking at, the wall in front of it and above
// (the upper half of the image, which a window made shorter keeps), and a small marker far to
// the right whose moves start frames that change nothing near the wall.
protocol::SceneSyncReply Reply(bool wallInView, float markerX, bool withMesh) {
    const vokra::test::small_mesh::IndexedMesh ball = vokra::test::small_mesh::UvSphere(0.3f, 1118, 1118);
    const vokra::test::small_mesh::IndexedMesh box = vokra::test::small_mesh::Cube(0.08f);
    protocol::SceneSyncReply reply = vokra::dbg::test::MakeActorsReply(kScene);
    std::vector<float> coordinates = box.positions;
    std::vector<int32_t> connectivity = box.indices;
    coordinates.insert(coordinates.end(), ball.positions.begin(), ball.positions.end());
    connectivity.insert(connectivity.end(), ball.indices.begin(), ball.indices.end());
    vokra::dbg::test::SetMeshData(reply, withMesh ? coordinates : std::vector<float>(),
                                  withMesh ? connectivity : std::vector<int32_t>(), 1);
    const auto range = [&](size_t first, size_t end) {
        return withMesh ? vokra::dbg::test::RangePair{static_cast<int32_t>(first), static_cast<int32_t>(end)}
                        : vokra::dbg::test::RangePair{0, 0};
    };
    vokra::dbg::test::AddActorWithRanges(reply, kBall, range(box.positions.size(), coordinates.size()),
                                         range(box.indices.size(), connectivity.size()));
    reply.actors->back().position = {-0.6f, 0.1f, 0.0f};
    vokra::dbg::test::AddActorWithRanges(reply, kWall, range(0, box.positions.size()), range(0, box.indices.size()));
    reply.actors->back().position = {0.0f, wallInView ? 0.38f : 40.0f, 0.0f};
    vokra::dbg::test::AddActorWithRanges(reply, kMarker, range(0, box.positions.size()), range(0, box.indices.size()));
    reply.actors->back().position = {markerX, 0.25f, 0.6f};
    return reply;
}

bool Near(const uint8_t* a, const uint8_t* b) {
    for (int channel = 0; channel < 3; ++channel) {
        if (std::abs(static_cast<int>(a[channel]) - static_cast<int>(b[channel])) > 12) return false;
    }
    return true;
}

// The pixels where two images differ: where the wall shows in one and not in the other.
std::vector<size_t> Differing(const imguios_test::Image& a, const imguios_test::Image& b) {
    std::vector<size_t> pixels;
    if (a.width != b.width || a.height != b.height) return pixels;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (!Near(a.At(x, y), b.At(x, y))) pixels.push_back(static_cast<size_t>(y) * a.width + x);
        }
    }
    return pixels;
}

// The Viewport's image away from its edges, which the GUI around it leaves alone whatever the
// window's size between 864 and 1080 rows.
ImRect KeptImage(const ImRect& viewport) {
    return ImRect(viewport.Min.x + 20, viewport.Min.y + 70, viewport.Max.x - 20, viewport.Min.y + 570);
}

// Of the pixels, those in the kept part of the image.
std::vector<size_t> InImage(const std::vector<size_t>& pixels, const ImRect& viewport, int width) {
    const ImRect kept = KeptImage(viewport);
    std::vector<size_t> inside;
    for (const size_t i : pixels) {
        const float x = static_cast<float>(i % width), y = static_cast<float>(i / width);
        if (x > kept.Min.x && x < kept.Max.x && y > kept.Min.y && y < kept.Max.y) inside.push_back(i);
    }
    return inside;
}

// The share of those pixels in which the shot looks as the reference does.
double ShareLike(const imguios_test::Image& shot, const imguios_test::Image& reference, const std::vector<size_t>& pixels) {
    if (pixels.empty() || shot.width != reference.width || shot.height != reference.height) return 0.0;
    size_t like = 0;
    for (const size_t i : pixels) like += Near(&shot.rgb[3 * i], &reference.rgb[3 * i]) ? 1 : 0;
    return static_cast<double>(like) / static_cast<double>(pixels.size());
}

// The scene's colours: the ball is the one yellow in it, the wall the one blue beside the
// origin's thin axis; the GUI's own blues lie outside the Viewport's image.
bool IsBall(const uint8_t* rgb) { return rgb[0] > 120 && rgb[1] > 120 && 2 * rgb[2] < rgb[0]; }
bool IsWall(const uint8_t* rgb) { return rgb[2] > 100 && rgb[2] > rgb[0] + 60; }

size_t CountColour(const imguios_test::Image& shot, const ImRect& area, bool (*colour)(const uint8_t*)) {
    size_t count = 0;
    for (int y = std::max(0, static_cast<int>(area.Min.y)); y < std::min(shot.height, static_cast<int>(area.Max.y)); ++y) {
        for (int x = std::max(0, static_cast<int>(area.Min.x)); x < std::min(shot.width, static_cast<int>(area.Max.x)); ++x) {
            count += colour(shot.At(x, y)) ? 1 : 0;
        }
    }
    return count;
}

class SlowFrameWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vokra::test::EnterPrivateNetwork()) << "needs scripts/sandbox.sh";
        folder = std::make_unique<vokra::test::TempFolder>("slow_frame_window");
        const std::optional<vokra::test::MenuPoints> probed = vokra::test::ProbeMenuPoints();
        ASSERT_TRUE(probed.has_value()) << "the probe found no File menu";
        menu = *probed;
        ASSERT_TRUE(server.Start(0));
        const std::string address = "127.0.0.1:" + std::to_string(server.GetPort());
        ASSERT_TRUE(debugger.Start(VOKRA_DEBUGGER, {"--connect", address}, folder->Text(), "debugger"));
        ASSERT_TRUE(server.WaitForClient(60000));
        server.SendWelcome(vokra::dbg::test::MakeWelcome({{kScene, "main"}}));
        const std::string id = vokra::test::WaitForWindow(debugger, "Vokra Debugger - Connected to " + address);
        ASSERT_FALSE(id.empty());
        window.emplace(id, VOKRA_TEST_OUTPUT_DIR);
        empty = Settled("empty");
    }
    void TearDown() override {
        debugger.Kill();
        if (folder && HasFailure()) folder->Keep();
    }

    // The screen once it has stopped changing: two looks a second apart alike where it counts.
    imguios_test::Image Settled(const std::string& tag) {
        imguios_test::Image last = window->Screenshot(tag);
        for (const Clock::time_point start = Clock::now(); Clock::now() - start < kArrival;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            imguios_test::Image shot = window->Screenshot(tag);
            if (Differing(shot, last).size() < 50) return shot;
            last = std::move(shot);
        }
        ADD_FAILURE() << "the screen never came to rest";
        return last;
    }

    // The Viewport's image below its tool bar, at the full size of the window.
    ImRect WholeImage() const {
        return ImRect(menu.viewport.Min.x, menu.viewport.Min.y + 70, menu.viewport.Max.x, menu.viewport.Max.y);
    }

    // The screen once a look passes the check, then at rest. A frame can take seconds, the
    // screen standing still meanwhile, and a window made smaller shows the last image cut before
    // the one of its new size: so each step is known by what its image shows, not only by a
    // change.
    imguios_test::Image ShownWhen(const std::string& tag, const std::function<bool(const imguios_test::Image&)>& check) {
        EXPECT_TRUE(check(window->ScreenshotWhen(tag, check, 180))) << tag << ": the image never came";
        return Settled(tag);
    }

    // The ball's first image. Its mesh is laid out beside the frames first, which can take a
    // while, and the boxes come before it: they alone change as many pixels as the ball would.
    imguios_test::Image BallShown(const std::string& tag) {
        return ShownWhen(tag, [&](const imguios_test::Image& shot) { return CountColour(shot, WholeImage(), IsBall) > 20000; });
    }

    // The screen once the Viewport's image has changed from the reference, then at rest.
    imguios_test::Image ChangedFrom(const imguios_test::Image& reference, const std::string& tag) {
        return ShownWhen(tag, [&](const imguios_test::Image& shot) {
            return InImage(Differing(shot, reference), menu.viewport, shot.width).size() > 1000;
        });
    }

    // Screenshots until the wall's pixels look as in the final image; each one must show the
    // wall's pixels as the first image or the final one has them, all of them: a mixture is a
    // frame shown before it was complete, or an image at a size it was not drawn at. The share
    // count of looks that still showed the first image.
    int ExpectOnlyWholeImages(const imguios_test::Image& first, const imguios_test::Image& final,
                                 const std::vector<size_t>& wall, const std::string& tag) {
        int looks = 0, stale = 0;
        for (const Clock::time_point start = Clock::now(); Clock::now() - start < kArrival;) {
            const imguios_test::Image shot = window->Screenshot(tag + "_" + std::to_string(looks));
            ++looks;
            // While the X server resizes the window it shows the old pixels moved down by the
            // change of height, before the window's first frame at the new size: no frame of
            // the viewport, and no place for these pixels to be looked for.
            if (!vokra::test::Near(shot.At(1000, 10), vokra::test::Palette().menuBar)) continue;
            const double asFirst = ShareLike(shot, first, wall), asFinal = ShareLike(shot, final, wall);
            if (asFinal >= 0.97) break;
            EXPECT_GE(asFirst, 0.97) << tag << ": look " << looks << " shows " << asFirst << " of the image before and "
                                     << asFinal << " of the image after";
            ++stale;
        }
        return stale;
    }

    std::unique_ptr<vokra::test::TempFolder> folder;
    vokra::test::MenuPoints menu;
    vokra::dbg::test::ScriptedServer server;
    ProgramProcess debugger;
    std::optional<ProgramWindow> window;
    imguios_test::Image empty;
};

TEST_F(SlowFrameWindowTest, TheViewportShowsTheLastCompleteImageWhileTheNextIsDrawn) {
    server.Send(Reply(false, 0.9f, true));
    const imguios_test::Image without = BallShown("without_wall");
    server.Send(Reply(true, 0.9f, false));
    const imguios_test::Image with = ChangedFrom(without, "with_wall");
    const std::vector<size_t> wall = InImage(Differing(with, without), menu.viewport, with.width);
    ASSERT_GT(wall.size(), 2000u) << "the wall did not show";

    // The wall goes: while the frame without it is drawn, the menu answers the pointer, and
    // every look shows the image with the wall or the one without, whole.
    server.Send(Reply(false, 0.9f, false));
    const Clock::time_point sent = Clock::now();
    EXPECT_TRUE(window->Hover(menu.file, "file_lit")) << "the menu did not answer while a frame was drawn";
    const double answered = std::chrono::duration<double>(Clock::now() - sent).count();
    EXPECT_LT(answered, 3.0) << "the menu took " << answered << " s to answer";
    const imguios_test::Image back = ChangedFrom(with, "without_again");
    EXPECT_GE(ShareLike(back, without, wall), 0.97) << "the next image did not come";
    // Once more, looked at from the moment the change is sent.
    server.Send(Reply(true, 0.9f, false));
    EXPECT_GE(ExpectOnlyWholeImages(without, with, wall, "coming"), 1)
        << "no look fell into the frame: it was not slow enough to see the last image shown";
}

TEST_F(SlowFrameWindowTest, AWindowMadeSmallerWhileAFrameIsDrawnShowsNoStretchedImage) {
    const auto wallGone = [&](const imguios_test::Image& shot) { return CountColour(shot, WholeImage(), IsWall) < 1000; };
    server.Send(Reply(true, 0.9f, true));
    const imguios_test::Image before = BallShown("before");
    server.Send(Reply(false, 0.9f, false));
    const imguios_test::Image without = ShownWhen("without", wallGone);
    const std::vector<size_t> oldWall = InImage(Differing(before, without), menu.viewport, before.width);
    ASSERT_GT(oldWall.size(), 2000u) << "the wall did not show";

    // The window a fifth shorter: the Viewport's top left corner stays where it is and its image
    // gets shorter, and the wall comes out somewhat smaller at the new size. The last image, cut
    // to the new height, shows only the ball's top (a few hundred of its pixels in the kept rows,
    // against 34,000 in the frame of the new size; the wall 13,000 and 8,000, the origin's blue
    // axis a hundred).
    ASSERT_TRUE(imguios_test::RunCommand("xdotool windowsize " + window->Id() + " 1920 864"));
    const imguios_test::Image smallWithout = ShownWhen("small_without", [&](const imguios_test::Image& shot) {
        return wallGone(shot) && CountColour(shot, KeptImage(menu.viewport), IsBall) > 15000;
    });
    server.Send(Reply(true, 0.9f, false));
    const imguios_test::Image smallWith = ShownWhen("small_with", [&](const imguios_test::Image& shot) {
        return CountColour(shot, KeptImage(menu.viewport), IsWall) > 3000;
    });
    std::vector<size_t> wall = InImage(Differing(smallWith, smallWithout), menu.viewport, smallWith.width);
    ASSERT_GT(wall.size(), 1000u) << "the wall did not show at the new size";
    EXPECT_LT(ShareLike(smallWith, before, oldWall), 0.9) << "the image did not change with the window's size";

    // Back to the full size, then a frame in flight (the marker moved, far from the wall) and
    // the window made shorter again while it is drawn: where the wall is, each look shows the
    // image of the full size, pixel for pixel, or the one of the new size, whole.
    ASSERT_TRUE(imguios_test::RunCommand("xdotool windowsize " + window->Id() + " 1920 1080"));
    // The frame of the full size can take longer than a look's second: meanwhile the Viewport
    // rightly shows the small image unstretched, so the test waits for the full one to come.
    const auto fullSize = [&](const imguios_test::Image& shot) { return ShareLike(shot, before, oldWall) >= 0.97; };
    EXPECT_TRUE(fullSize(window->ScreenshotWhen("restored", fullSize, 180))) << "the full size did not come back";
    wall.insert(wall.end(), oldWall.begin(), oldWall.end());
    server.Send(Reply(true, 1.0f, false));
    ASSERT_TRUE(imguios_test::RunCommand("xdotool windowsize " + window->Id() + " 1920 864"));
    ExpectOnlyWholeImages(before, smallWith, wall, "shrinking");
}

}  // namespace

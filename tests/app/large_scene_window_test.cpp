// The debugger program holding large simulations, as a person meets them under the test display:
// connected to the test server's crowd of 20,000 and 100,000 actors with shared meshes, of 6,000,
// 20,000 and 30,000 with a mesh each, it stays up for 20 s and shows every actor: no Warning of
// objects not drawn and no count of them in the viewport's corner. A server that sends 200,000
// debug spheres at once leaves it up, every sphere drawn, and under 1 GiB of resident memory. Each test runs in a network of its own, for
// the fixed ports; screenshots of a failing run stay in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "imguios/x11_test_support.h"
#include "program_window.h"
#include "support/private_network.h"
#include "support/program_process.h"
#include "support/protocol_fixtures.h"
#include "support/scripted_server.h"
#include "support/temp_folder.h"

namespace {

using vokra::test::MenuPoints;
using vokra::test::ProgramProcess;
using vokra::test::ProgramWindow;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kPort = 7333;
constexpr auto kStayUp = std::chrono::seconds(20);
constexpr uint64_t kGiB = uint64_t(1) << 30;

// The resident memory of a process in bytes (VmRSS of /proc/PID/status); nothing once it ended.
std::optional<uint64_t> ResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return std::nullopt;
}

// The program's echoed log lines that tell of objects left out.
size_t NotDrawnWarnings(const ProgramProcess& program) {
    size_t count = 0;
    std::istringstream text(program.ReadOutput());
    for (std::string line; std::getline(text, line);) count += line.find("not drawn") != std::string::npos ? 1 : 0;
    return count;
}

// Pixels of the rectangle (every other row and column) saturated and bright enough to be a lit
// actor or sphere rather than the dark background, the grey ground or the white axes, and where
// their middle is.
struct Coloured {
    int count = 0;
    ImVec2 centre;
};
Coloured FindColoured(const imguios_test::Image& shot, const ImRect& rect) {
    Coloured coloured;
    double sumX = 0, sumY = 0;
    for (int y = static_cast<int>(rect.Min.y); y < static_cast<int>(rect.Max.y); y += 2) {
        for (int x = static_cast<int>(rect.Min.x); x < static_cast<int>(rect.Max.x); x += 2) {
            const uint8_t* p = shot.At(x, y);
            float hue = 0, saturation = 0, value = 0;
            ImGui::ColorConvertRGBtoHSV(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, hue, saturation, value);
            if (saturation <= 0.35f || value <= 0.25f) continue;
            ++coloured.count;
            sumX += x;
            sumY += y;
        }
    }
    if (coloured.count > 0) coloured.centre = ImVec2(static_cast<float>(sumX / coloured.count), static_cast<float>(sumY / coloured.count));
    return coloured;
}

// The Viewport panel's image: below its title bar and tool row, whose blue would count as
// coloured.
ImRect ImageArea(const ImRect& viewport) { return ImRect(viewport.Min.x, viewport.Min.y + 70, viewport.Max.x, viewport.Max.y); }

// Some of the scene in view: the first actors at the edge of the starting view.
bool ShowsSome(const imguios_test::Image& shot, const ImRect& viewport) {
    return shot.Valid() && FindColoured(shot, ImageArea(viewport)).count > 100;
}
// The scene in view: thousands of its pixels (a budget that leaves most of a crowd out still
// draws a few thousand actors), around the middle of the image when it is framed.
bool ShowsMany(const imguios_test::Image& shot, const ImRect& viewport) {
    return shot.Valid() && FindColoured(shot, ImageArea(viewport)).count > 1000;
}
bool ShowsFramed(const imguios_test::Image& shot, const ImRect& viewport) {
    if (!ShowsMany(shot, viewport)) return false;
    const ImRect image = ImageArea(viewport);
    const ImVec2 centre = FindColoured(shot, image).centre;
    return std::abs(centre.x - image.GetCenter().x) < image.GetWidth() / 4 &&
           std::abs(centre.y - image.GetCenter().y) < image.GetHeight() / 4;
}

// The not-drawn count's label: the Terminal's warning yellow on its dark box, in the top left
// corner of the viewport's image, below the panel's title and tool row.
ImRect LabelCorner(const ImRect& viewport) {
    return ImRect(viewport.Min, ImVec2(viewport.Min.x + 320, viewport.Min.y + 110));
}
bool ShowsNotDrawnLabel(const imguios_test::Image& shot, const ImRect& viewport) {
    const ImRect corner = LabelCorner(viewport);
    int yellow = 0;
    for (int y = static_cast<int>(corner.Min.y); y < static_cast<int>(corner.Max.y); ++y) {
        for (int x = static_cast<int>(corner.Min.x); x < static_cast<int>(corner.Max.x); ++x) {
            const uint8_t* p = shot.At(x, y);
            if (p[0] > 230 && p[1] > 230 && p[2] < 40) ++yellow;
        }
    }
    return yellow >= 30;
}

class LargeSceneWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vokra::test::EnterPrivateNetwork()) << "needs scripts/sandbox.sh";
        folder = std::make_unique<vokra::test::TempFolder>("large_scene_window");
        workDir = folder->Text();
        const std::optional<MenuPoints> probed = vokra::test::ProbeMenuPoints();
        ASSERT_TRUE(probed.has_value()) << "the probe found no File > Exit";
        menu = *probed;
    }
    void TearDown() override {
        if (folder && HasFailure()) folder->Keep();
        folder.reset();
    }

    // The debugger connected to the server on kPort, its window found by the connected title.
    std::optional<ProgramWindow> StartConnected(ProgramProcess& debugger) {
        if (!debugger.Start(VOKRA_DEBUGGER, {"--connect", "127.0.0.1:" + std::to_string(kPort)}, workDir, "debugger")) {
            return std::nullopt;
        }
        const std::string id =
            vokra::test::WaitForWindow(debugger, "Vokra Debugger - Connected to 127.0.0.1:" + std::to_string(kPort));
        if (id.empty()) return std::nullopt;
        return ProgramWindow(id, VOKRA_TEST_OUTPUT_DIR);
    }

    // Checks every half second for the given time that the program runs, with the largest
    // resident memory it had.
    uint64_t StayUp(ProgramProcess& debugger, Clock::duration time) {
        uint64_t largest = 0;
        for (const Clock::time_point end = Clock::now() + time; Clock::now() < end;) {
            const std::optional<uint64_t> resident = ResidentBytes(debugger.GetPid());
            if (!debugger.IsRunning()) {
                ADD_FAILURE() << "the debugger ended: " << debugger.ReadErrors();
                return largest;
            }
            if (!resident) {
                ADD_FAILURE() << "the debugger's resident memory could not be read";
                return largest;
            }
            largest = std::max(largest, *resident);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return largest;
    }

    // Where objects that did not fit would show: the label in the corner now, and, in what the
    // program echoed of its log by the time it ended (its output is flushed at the end), a
    // Warning line. Neither is there when everything is drawn. The program ends here, from its
    // File menu.
    void ExpectEverythingDrawnAndExit(ProgramProcess& debugger, const ProgramWindow& window) {
        const imguios_test::Image shot = window.Screenshot("label");
        ASSERT_TRUE(shot.Valid());
        const bool labelled = ShowsNotDrawnLabel(shot, menu.viewport);
        ExitFromFileMenu(debugger, window);
        EXPECT_EQ(NotDrawnWarnings(debugger), 0u) << "objects were left out: " << debugger.ReadOutput();
        EXPECT_FALSE(labelled) << "a not-drawn count in the viewport's corner";
    }

    // As a person does once the scene came: a click into the viewport's image, then F (Focus),
    // until the scene fills the view. A focus before the whole scene arrived frames only part
    // of it, so each round waits for the check a while.
    void FocusUntil(const ProgramWindow& window, const std::function<bool(const imguios_test::Image&)>& framed) {
        const ImVec2 inside(menu.viewport.GetCenter().x, menu.viewport.Max.y - 40);
        const auto focused = [&](const imguios_test::Image& shot) {
            return vokra::test::Near(shot.At(static_cast<int>(menu.viewport.Min.x) + 200, static_cast<int>(menu.viewport.Min.y) + 10),
                                     41, 74, 122, 8);
        };
        for (int round = 0; round < 6; ++round) {
            ASSERT_TRUE(imguios_test::RunCommand("xdotool mousemove --window " + window.Id() + " " +
                                                 vokra::test::Point(inside) + " click --window " + window.Id() + " 1"));
            if (!focused(window.ScreenshotWhen("focused", focused, 10))) continue;
            ASSERT_TRUE(window.Key("f"));
            if (framed(window.ScreenshotWhen("framed", framed, 20))) return;
        }
        ADD_FAILURE() << "Focus did not bring the scene into view";
    }

    void ServeCrowd(int actors, bool distinct);

    void ExitFromFileMenu(ProgramProcess& debugger, const ProgramWindow& window) {
        const std::optional<int> status = window.ExitFromFileMenu(debugger, menu);
        ASSERT_TRUE(status.has_value()) << "still running after File > Exit";
        EXPECT_EQ(*status, 0) << debugger.ReadErrors();
    }

    std::unique_ptr<vokra::test::TempFolder> folder;
    std::string workDir;
    MenuPoints menu;
};

// The crowd served with the given count, distinct meshes or not: the program stays up for 20 s
// and shows every actor.
void LargeSceneWindowTest::ServeCrowd(int actors, bool distinct) {
    std::vector<std::string> args = {"crowd", std::to_string(kPort), "600", "--actors", std::to_string(actors)};
    if (distinct) args.push_back("--distinct");
    ProgramProcess server;
    ASSERT_TRUE(server.Start(VOKRA_TEST_SERVER, args, workDir, "server"));
    ProgramProcess debugger;
    const std::optional<ProgramWindow> window = StartConnected(debugger);
    ASSERT_TRUE(window.has_value()) << debugger.ReadErrors() << server.ReadErrors();

    // The pile stands in front of the camera where it starts, at the top of the view: its first
    // actors show there, then Focus brings it into the middle.
    const auto arrived = [&](const imguios_test::Image& shot) { return ShowsSome(shot, menu.viewport); };
    ASSERT_TRUE(arrived(window->ScreenshotWhen("arrived", arrived, 120))) << "no actors in the viewport";
    FocusUntil(*window, [&](const imguios_test::Image& shot) { return ShowsFramed(shot, menu.viewport); });
    StayUp(debugger, kStayUp);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(ShowsFramed(window->Screenshot("after_20s"), menu.viewport)) << "the actors went from the viewport";
    ExpectEverythingDrawnAndExit(debugger, *window);
}

// Actors of shared meshes were once each a primitive of their own, which overran the engine's
// command stream past a few thousand; distinct meshes each took buffers of their own. In
// batches all of them are drawn.
TEST_F(LargeSceneWindowTest, CrowdOf20000SharedMeshes) { ServeCrowd(20000, false); }
TEST_F(LargeSceneWindowTest, CrowdOf100000SharedMeshes) { ServeCrowd(100000, false); }
TEST_F(LargeSceneWindowTest, CrowdOf6000DistinctMeshes) { ServeCrowd(6000, true); }
TEST_F(LargeSceneWindowTest, CrowdOf20000DistinctMeshes) { ServeCrowd(20000, true); }
TEST_F(LargeSceneWindowTest, CrowdOf30000DistinctMeshes) { ServeCrowd(30000, true); }

// A server that sends the same 200,000 spheres in every reply, each reply carrying them all at
// once: a block in the middle of the starting camera's view (debug geometry has no bounds for
// Focus to frame), about its look point a quarter of a unit above the origin.
class SphereServer {
public:
    static constexpr int kSide = 59;  // 59^3 = 205,379: the first 200,000 cells
    static constexpr size_t kSpheres = 200000;
    static constexpr float kSpacing = 0.01f;

    SphereServer() {
        _draw = vokra::dbg::test::MakeDebugDraw(0, kSpheres);
        const auto offset = [](size_t cell) { return kSpacing * (static_cast<float>(cell % kSide) - kSide / 2); };
        for (size_t i = 0; i < kSpheres; ++i) {
            _draw.spheres.positions[3 * i] = offset(i);
            _draw.spheres.positions[3 * i + 1] = offset(i / kSide);
            _draw.spheres.positions[3 * i + 2] = 0.25f + offset(i / (kSide * kSide));
            _draw.spheres.radii[i] = 0.4f * kSpacing;
            const uint8_t colour[4] = {static_cast<uint8_t>(60 + i % 196), 200, static_cast<uint8_t>(i / 97 % 256), 255};
            std::copy(colour, colour + 4, &_draw.spheres.colors[4 * i]);
        }
    }
    ~SphereServer() {
        _stop = true;
        if (_thread.joinable()) _thread.join();
    }

    bool Start(uint16_t port) {
        if (!_server.Start(port)) return false;
        _thread = std::thread([this] { Run(); });
        return true;
    }
    int Sent() const { return _sent; }

private:
    void Run() {
        bool welcomed = false;
        while (!_stop) {
            if (!_server.WaitForClient(0)) {
                welcomed = false;
            } else if (!welcomed) {
                _server.SendWelcome(vokra::dbg::test::MakeWelcome({{1, "spheres"}}));
                welcomed = true;
            } else if (const uint64_t scene = _server.GetAutoSyncScene(); scene != 0) {
                vokra::dbg::protocol::SceneSyncReply reply = vokra::dbg::test::MakeActorsReply(scene);
                reply.debugDraw = _draw;
                _server.Send(reply);
                ++_sent;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    vokra::dbg::test::ScriptedServer _server;
    vokra::dbg::protocol::DbgDrawData _draw;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<int> _sent{0};
};

TEST_F(LargeSceneWindowTest, TwoHundredThousandDebugSpheresStayUnderOneGibibyte) {
    SphereServer server;
    ASSERT_TRUE(server.Start(kPort));
    ProgramProcess debugger;
    const std::optional<ProgramWindow> window = StartConnected(debugger);
    ASSERT_TRUE(window.has_value()) << debugger.ReadErrors();

    const auto spheresShown = [&](const imguios_test::Image& shot) { return ShowsMany(shot, menu.viewport); };
    EXPECT_TRUE(spheresShown(window->ScreenshotWhen("spheres", spheresShown, 120))) << "no spheres in the viewport";
    const uint64_t largest = StayUp(debugger, kStayUp);
    ASSERT_FALSE(HasFailure());
    EXPECT_GE(server.Sent(), 10) << "the spheres went out too seldom to weigh";
    EXPECT_LT(largest, kGiB) << "largest resident memory " << largest / 1048576 << " MiB";
    EXPECT_TRUE(spheresShown(window->Screenshot("after_20s"))) << "the spheres went from the viewport";
    ExpectEverythingDrawnAndExit(debugger, *window);
}

}  // namespace

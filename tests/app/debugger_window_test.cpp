// The debugger program as a person uses it, under the test display: started from the build tree,
// found by its title, looked at in screenshots, clicked and typed at through xdotool, closed from
// its File menu. Each test runs in a network of its own, so that its fixed ports (the
// single-instance port among them) meet nothing else that runs at the same time. Screenshots of
// a failing run stay in the build folder.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "debugger_ui.h"
#include "default_layout.h"
#include "gui_frames.h"
#include "imguios/x11_test_support.h"
#include "program_window.h"
#include "support/discovery_peer.h"
#include "support/private_network.h"
#include "support/program_process.h"
#include "support/protocol_fixtures.h"
#include "support/scripted_server.h"
#include "support/temp_folder.h"
#include "support/wait_for.h"
#include "support/whole_file.h"
#include "viewport/scene_sync.h"
#include "vokra_core/net/server_discovery.h"
#include "vokra_debugger/debug_client.h"

namespace {

using vokra::test::MenuPoints;
using vokra::test::Near;
using vokra::test::ProgramProcess;
using vokra::test::ProgramWindow;
using vokra::test::ShowsConnectDialog;

class DebuggerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vokra::test::EnterPrivateNetwork()) << "needs scripts/sandbox.sh";
        screen = vokra::test::ScreenSize();
        const std::optional<MenuPoints> probed = vokra::test::ProbeMenuPoints(screen);
        ASSERT_TRUE(probed.has_value()) << "the probe found no File > Exit";
        menu = *probed;
    }
    void TearDown() override {
        if (HasFailure()) folder.Keep();
    }

    bool StartDebugger(ProgramProcess& process, const std::vector<std::string>& args, const char* name) {
        return process.Start(VOKRA_DEBUGGER, args, workDir, name);
    }
    ProgramWindow Window(const std::string& id) const { return ProgramWindow(id, VOKRA_TEST_OUTPUT_DIR); }

    // File > Exit, then the program ends with status 0.
    void ExitFromFileMenu(ProgramProcess& process, const ProgramWindow& window) {
        const std::optional<int> status = window.ExitFromFileMenu(process, menu);
        ASSERT_TRUE(status.has_value()) << "still running after File > Exit";
        EXPECT_EQ(*status, 0) << process.ReadErrors();
    }

    // Steers the test server's session through the Viewport panel's step controls, each found
    // where the program lays them out on this screen; with lookForActors, also sees the server's
    // actors in the view once it plays.
    void SteerFromTheViewportPanel(bool lookForActors);

    vokra::test::TempFolder folder{"debugger_window"};
    const std::string workDir = folder.Text();
    // The test display's screen, which the program's window takes where it is smaller.
    ImVec2 screen;
    MenuPoints menu;
};

// Where the origin's red axis is drawn inside the rectangle: the middle of its strongly red
// pixels; nothing when fewer than a handful are.
std::optional<ImVec2> RedAxisCentre(const imguios_test::Image& shot, const ImRect& rect) {
    if (!shot.Valid()) return std::nullopt;
    double sumX = 0, sumY = 0;
    int count = 0;
    for (int y = static_cast<int>(rect.Min.y); y < static_cast<int>(rect.Max.y); ++y) {
        for (int x = static_cast<int>(rect.Min.x); x < static_cast<int>(rect.Max.x); ++x) {
            const uint8_t* p = shot.At(x, y);
            if (p[0] > 120 && p[1] * 2 < p[0] && p[2] * 2 < p[0]) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    }
    if (count < 8) return std::nullopt;
    return ImVec2(static_cast<float>(sumX / count), static_cast<float>(sumY / count));
}

bool ShowsMenuBar(const imguios_test::Image& shot) { return Near(shot.At(1000, 10), vokra::test::Palette().menuBar); }

// The focused window's title bar colour at a point of the given window's title bar.
bool ShowsFocused(const imguios_test::Image& shot, const ImRect& window) {
    return Near(shot.At(static_cast<int>(window.Min.x) + 200, static_cast<int>(window.Min.y) + 10),
                vokra::test::Palette().focusedTitle, 8);
}

TEST_F(DebuggerWindowTest, StartsWithoutAddressMovesTheCameraAndTakesASecondStartsAddress) {
    vokra::test::DiscoveryPeer discovery(vokra::net::kDiscoveryPort);
    ASSERT_TRUE(discovery.IsOpen());
    ProgramProcess debugger;
    ASSERT_TRUE(StartDebugger(debugger, {}, "debugger"));
    const ProgramWindow window = Window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - No Connection"));
    ASSERT_FALSE(window.Id().empty()) << debugger.ReadErrors();

    // Started without an address, it opens the Connect dialog over a dimmed window, which probes
    // for servers; Escape cancels it, as a person would.
    const imguios_test::Image dialog = window.ScreenshotWhen("dialog", ShowsConnectDialog);
    ASSERT_TRUE(ShowsConnectDialog(dialog)) << "no Connect dialog at the start";
    EXPECT_FALSE(ShowsMenuBar(dialog)) << "the window behind the dialog is not dimmed";
    ASSERT_TRUE(discovery.TakeProbe(30000)) << "the Connect dialog did not probe";
    EXPECT_FALSE(discovery.ProberIsClosed(100)) << "the open dialog does not listen for answers";
    ASSERT_TRUE(window.Key("Escape"));
    // The menu bar across the top in the program's menu bar colour, the panels' window backgrounds
    // on the left (Scene) and at the bottom (Terminal), and in the Viewport the origin's axes.
    // The panels settle over a few frames once the dialog has gone: the origin is taken where two
    // shots in a row agree on it.
    std::optional<ImVec2> lastAxis;
    const imguios_test::Image started = window.ScreenshotWhen("started", [&](const imguios_test::Image& shot) {
        if (ShowsConnectDialog(shot) || !ShowsMenuBar(shot)) return false;
        const std::optional<ImVec2> now = RedAxisCentre(shot, menu.viewport);
        const bool settled = now && lastAxis && std::fabs(now->x - lastAxis->x) < 1 && std::fabs(now->y - lastAxis->y) < 1;
        lastAxis = now;
        return settled;
    });
    ASSERT_TRUE(started.Valid());
    ASSERT_EQ(started.width, 1920);
    EXPECT_FALSE(ShowsConnectDialog(started)) << "Escape did not close the dialog";
    // Answers to the probe, which anyone may send, cost nothing once the dialog is gone.
    EXPECT_TRUE(vokra::test::WaitFor([&] { return discovery.ProberIsClosed(100); }, 10000))
        << "the dialog's discovery still listens";
    EXPECT_TRUE(ShowsMenuBar(started));
    EXPECT_TRUE(Near(started.At(100, 500), vokra::test::Palette().panelBackground)) << "Scene panel";
    EXPECT_TRUE(Near(started.At(1400, 1020), vokra::test::Palette().panelBackground)) << "Terminal panel";
    const std::optional<ImVec2> axis = RedAxisCentre(started, menu.viewport);
    ASSERT_TRUE(axis.has_value()) << "no origin axes in the viewport";

    // A click into the viewport's image focuses its window (its title bar lights up).
    const ImVec2 inside(menu.viewport.GetCenter().x, menu.viewport.Max.y - 40);
    ASSERT_TRUE(imguios_test::RunCommand("xdotool mousemove --window " + window.Id() + " " + vokra::test::Point(inside) +
                                         " click --window " + window.Id() + " 1"));
    const auto focused = [&](const imguios_test::Image& shot) { return ShowsFocused(shot, menu.viewport); };
    ASSERT_TRUE(focused(window.ScreenshotWhen("focused", focused))) << "the Viewport panel did not take the focus";

    // D held for a moment with the viewport focused moves the camera to the right: the origin
    // goes left. A short hold at a time keeps the origin in view however slow the screenshots are;
    // a hold that no frame saw (a machine busy enough to draw fewer than four frames a second)
    // is held again for twice as long.
    const auto movedLeft = [&](const imguios_test::Image& shot) {
        const std::optional<ImVec2> now = RedAxisCentre(shot, menu.viewport);
        return now && now->x < axis->x - 20;
    };
    imguios_test::Image moved;
    double hold = 0.25;
    for (int round = 0; round < 3 && !movedLeft(moved); ++round, hold *= 2) {
        ASSERT_TRUE(window.HoldKey("d", hold));
        moved = window.ScreenshotWhen("moved", movedLeft, 10);
    }
    const std::optional<ImVec2> afterMove = RedAxisCentre(moved, menu.viewport);
    ASSERT_TRUE(afterMove.has_value()) << "the origin left the view";
    EXPECT_LT(afterMove->x, axis->x - 20) << "the camera did not move right";

    // Dragging with the right button to the left turns the view left: the origin goes right. A
    // drag that a slow frame cut short is dragged again; 40 pixels a drag keep the origin in view.
    const auto turnedRight = [&](const imguios_test::Image& shot) {
        const std::optional<ImVec2> now = RedAxisCentre(shot, menu.viewport);
        return now && now->x > afterMove->x + 20;
    };
    imguios_test::Image turned;
    for (int round = 0; round < 3 && !turnedRight(turned); ++round) {
        ASSERT_TRUE(window.RightDrag(inside, ImVec2(-4, 0), 10));
        turned = window.ScreenshotWhen("turned", turnedRight, 10);
    }
    const std::optional<ImVec2> afterTurn = RedAxisCentre(turned, menu.viewport);
    ASSERT_TRUE(afterTurn.has_value()) << "the origin left the view";
    EXPECT_GT(afterTurn->x, afterMove->x + 20) << "the view did not turn";

    // A second start with --singleton hands its address over and ends.
    ProgramProcess second;
    ASSERT_TRUE(StartDebugger(second, {"--singleton", "--connect", "127.0.0.1:7444"}, "second"));
    const std::optional<int> status = second.WaitForExit(60000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << second.ReadErrors();
    // Nothing serves that port: the first window keeps waiting for it.
    EXPECT_EQ(vokra::test::WaitForWindow(debugger, "Vokra Debugger - Waiting for 127.0.0.1:7444"), window.Id());

    ExitFromFileMenu(debugger, window);
    const std::string layout = vokra::test::ReadWholeFile(workDir + "/vokra_debugger_imgui.ini");
    EXPECT_NE(layout.find("[Window][\xef\x83\xa8 Scene]"), std::string::npos) << "layout file keeps the panels";
}

// What stands at a point of the screen: the viewport's rendered image (a dark grey, a little
// bluer than it is red, unlike the blue of a title bar), or a panel's window background; where
// no panel stands the main window's clear colour shows, black.
bool ShowsViewportImage(const imguios_test::Image& shot, ImVec2 p) {
    const uint8_t* pixel = shot.At(static_cast<int>(p.x), static_cast<int>(p.y));
    return pixel[0] >= 18 && pixel[0] <= 110 && std::abs(pixel[1] - pixel[0]) <= 4 && pixel[2] >= pixel[0] + 2 &&
           pixel[2] <= pixel[0] + 14;
}
bool ShowsPanelBackground(const imguios_test::Image& shot, ImVec2 p) {
    return Near(shot.At(static_cast<int>(p.x), static_cast<int>(p.y)), vokra::test::Palette().panelBackground, 4);
}

// Near the right edge of a panel's place, halfway down: clear of the Scene panel, which the
// test moves into the middle of the window.
ImVec2 RightPart(const vokra::dbg::LayoutRect& rect) {
    return ImVec2(rect.position.x + rect.size.x - 60, rect.position.y + rect.size.y / 2);
}

TEST_F(DebuggerWindowTest, PanelsMoveOnlyByTheirTitleBarsAndFollowTheWindow) {
    ProgramProcess debugger;
    ASSERT_TRUE(StartDebugger(debugger, {}, "debugger"));
    const ProgramWindow window = Window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - No Connection"));
    ASSERT_FALSE(window.Id().empty()) << debugger.ReadErrors();
    ASSERT_TRUE(ShowsConnectDialog(window.ScreenshotWhen("dialog", ShowsConnectDialog)));
    ASSERT_TRUE(window.Key("Escape"));
    const ImVec2 image(menu.viewport.Min.x + 80, menu.viewport.Min.y + 140);
    const ImVec2 sceneSpace(100, 700);
    ASSERT_TRUE(window.ScreenshotWhen("started", [&](const imguios_test::Image& shot) {
        return !ShowsConnectDialog(shot) && ShowsViewportImage(shot, image);
    }).Valid());

    // Left drags inside the 3D image and in the Scene panel's empty space move no window: no
    // black gap opens where the windows stood.
    ASSERT_TRUE(window.Drag(1, menu.viewport.GetCenter(), ImVec2(30, 20), 6));
    ASSERT_TRUE(window.Drag(1, sceneSpace, ImVec2(40, 0), 6));
    const imguios_test::Image dragged = window.Screenshot("dragged");
    EXPECT_TRUE(ShowsViewportImage(dragged, image)) << "the Viewport panel moved";
    EXPECT_TRUE(ShowsPanelBackground(dragged, ImVec2(20, sceneSpace.y))) << "the Scene panel moved";

    // By its title bar the Scene panel does move; the Viewport takes the room beside it, none
    // under it.
    ASSERT_TRUE(window.Drag(1, ImVec2(120, menu.viewport.Min.y + 10), ImVec2(40, 20), 5));
    const ImVec2 movedTitle(120 + 200 + 60, menu.viewport.Min.y + 10 + 100);
    const auto sceneMoved = [&](const imguios_test::Image& shot) {
        return !ShowsPanelBackground(shot, ImVec2(20, 400)) && !ShowsViewportImage(shot, movedTitle);
    };
    ASSERT_TRUE(sceneMoved(window.ScreenshotWhen("title_dragged", sceneMoved, 10)))
        << "a drag by the title bar did not move the Scene panel";

    // A smaller main window: the panels in the layout keep their shares of it, the moved one
    // stays where it was put.
    ASSERT_TRUE(imguios_test::RunCommand("xdotool windowsize " + window.Id() + " 1280 720"));
    const float top = menu.viewport.Min.y;
    vokra::dbg::LayoutPresence present;
    present.scene = false;
    const vokra::dbg::DefaultLayout small =
        vokra::dbg::ComputeDefaultLayout(ImVec2(0, top), ImVec2(1280, 720 - top), present);
    const auto followed = [&](const imguios_test::Image& shot) {
        return ShowsPanelBackground(shot, RightPart(small.properties)) && ShowsPanelBackground(shot, RightPart(small.terminal)) &&
               ShowsViewportImage(shot, RightPart(small.viewport));
    };
    const imguios_test::Image resized = window.ScreenshotWhen("resized", followed);
    EXPECT_TRUE(followed(resized)) << "the layout did not follow the window to 1280 x 720";
    EXPECT_FALSE(ShowsViewportImage(resized, movedTitle)) << "the moved Scene panel went back";

    // The Terminal closed: the Viewport reaches down over its place; Reset Layout brings it and
    // the Scene panel back to their places.
    const ImVec2 close(small.terminal.position.x + small.terminal.size.x + menu.closeButtonOffset.x,
                       small.terminal.position.y + menu.closeButtonOffset.y);
    ASSERT_TRUE(window.Click(close, "terminal_close"));
    const auto terminalGone = [&](const imguios_test::Image& shot) { return ShowsViewportImage(shot, RightPart(small.terminal)); };
    EXPECT_TRUE(terminalGone(window.ScreenshotWhen("terminal_closed", terminalGone))) << "a hole where the Terminal stood";

    ASSERT_TRUE(window.ChooseFromMenu(menu.windows, menu.resetLayout));
    const vokra::dbg::DefaultLayout reset = vokra::dbg::ComputeDefaultLayout(ImVec2(0, top), ImVec2(1280, 720 - top));
    const auto restored = [&](const imguios_test::Image& shot) {
        return ShowsPanelBackground(shot, RightPart(reset.terminal)) && ShowsPanelBackground(shot, ImVec2(20, 400)) &&
               ShowsViewportImage(shot, RightPart(reset.viewport));
    };
    EXPECT_TRUE(restored(window.ScreenshotWhen("reset", restored))) << "Reset Layout did not restore the layout";
    ExitFromFileMenu(debugger, window);
}

// A server that accepts each connection and closes it at once, counting them.
class DroppingServer {
public:
    explicit DroppingServer(uint16_t port) {
        _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _listening = bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(_fd, 16) == 0;
        if (_listening) _thread = std::thread([this] { Run(); });
    }
    ~DroppingServer() {
        _stop = true;
        shutdown(_fd, SHUT_RDWR);
        if (_thread.joinable()) _thread.join();
        close(_fd);
    }
    bool IsListening() const { return _listening; }
    int Accepted() const { return _accepted; }

private:
    void Run() {
        while (!_stop) {
            const int client = accept(_fd, nullptr, nullptr);
            if (client < 0) continue;
            ++_accepted;
            close(client);
        }
    }
    int _fd = -1;
    bool _listening = false;
    std::atomic<bool> _stop{false};
    std::atomic<int> _accepted{0};
    std::thread _thread;
};

TEST_F(DebuggerWindowTest, ServerThatDropsAtOnceIsRetriedAtTheSocketsSpacing) {
    DroppingServer server(7555);
    ASSERT_TRUE(server.IsListening());
    ProgramProcess debugger;
    ASSERT_TRUE(StartDebugger(debugger, {"--connect", "127.0.0.1:7555"}, "debugger"));
    const ProgramWindow window = Window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - (Waiting for 127.0.0.1:7555|No Connection)"));
    ASSERT_FALSE(window.Id().empty()) << debugger.ReadErrors();

    // However fast the frames come, a few attempts are made, each at least 100 ms after the
    // previous one.
    const auto start = std::chrono::steady_clock::now();
    const int before = server.Accepted();
    for (int i = 0; i < 600 && server.Accepted() < before + 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int attempts = server.Accepted() - before;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(attempts, 4) << "Auto Reconnect gave up";
    EXPECT_LE(attempts, static_cast<int>(seconds * 10) + 2) << "connect attempts in " << seconds << " s";
    ExitFromFileMenu(debugger, window);
}

// Pixels of the rectangle whose hue is within 10 degrees of the given one, saturated and bright
// enough to be a lit surface rather than the background.
int CountHue(const imguios_test::Image& shot, const ImRect& rect, float hue) {
    int count = 0;
    for (int y = static_cast<int>(rect.Min.y); y < static_cast<int>(rect.Max.y); y += 2) {
        for (int x = static_cast<int>(rect.Min.x); x < static_cast<int>(rect.Max.x); x += 2) {
            const uint8_t* p = shot.At(x, y);
            float h = 0, sat = 0, value = 0;
            ImGui::ColorConvertRGBtoHSV(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, h, sat, value);
            const float difference = std::fabs(h * 360.0f - hue);
            if (sat > 0.35f && value > 0.25f && std::min(difference, 360.0f - difference) < 10.0f) ++count;
        }
    }
    return count;
}

// The hue, in degrees, of the colour the viewport gives the actor of this handle.
float ActorHue(uint64_t handle) {
    const vokra::dbg::Rgba8 colour = vokra::dbg::ComputeActorColor(static_cast<int32_t>(handle));
    float h = 0, sat = 0, value = 0;
    ImGui::ColorConvertRGBtoHSV(vokra::dbg::Rgba8Channel(colour, 0) / 255.0f, vokra::dbg::Rgba8Channel(colour, 1) / 255.0f,
                                vokra::dbg::Rgba8Channel(colour, 2) / 255.0f, h, sat, value);
    return h * 360.0f;
}

// Where the pixels of each hue lie in the rectangle (lit surfaces only, as CountHue takes them).
struct HuePixels {
    int count = 0;
    ImRect bounds{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
};
std::vector<HuePixels> FindHues(const imguios_test::Image& shot, const ImRect& rect, const std::vector<float>& hues) {
    std::vector<HuePixels> found(hues.size());
    if (!shot.Valid()) return found;
    for (int y = static_cast<int>(rect.Min.y); y < static_cast<int>(rect.Max.y); ++y) {
        for (int x = static_cast<int>(rect.Min.x); x < static_cast<int>(rect.Max.x); ++x) {
            const uint8_t* p = shot.At(x, y);
            float h = 0, sat = 0, value = 0;
            ImGui::ColorConvertRGBtoHSV(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, h, sat, value);
            if (sat <= 0.35f || value <= 0.25f) continue;
            for (size_t i = 0; i < hues.size(); ++i) {
                const float difference = std::fabs(h * 360.0f - hues[i]);
                if (std::min(difference, 360.0f - difference) >= 10.0f) continue;
                ++found[i].count;
                found[i].bounds.Add(ImVec2(static_cast<float>(x), static_cast<float>(y)));
            }
        }
    }
    return found;
}

// What a new user meets first: the README's demo (the test server's `actors` scenario, the
// debugger connected to it with the default layout and camera, the scene paused) shows the
// circling boxes whole in the Viewport's image: each moving box's colour is there, well inside
// the image's edges, and none fills a large part of it. The grey static box stands on the same
// ring.
TEST_F(DebuggerWindowTest, TheDemosFirstPictureShowsTheCirclingBoxesWhole) {
    ProgramProcess server;
    ASSERT_TRUE(server.Start(VOKRA_TEST_SERVER, {"actors", "7333", "300"}, workDir, "server"));
    ProgramProcess debugger;
    ASSERT_TRUE(StartDebugger(debugger, {"--connect", "127.0.0.1:7333"}, "debugger"));
    const ProgramWindow window = Window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - Connected to 127.0.0.1:7333"));
    ASSERT_FALSE(window.Id().empty()) << debugger.ReadErrors() << server.ReadErrors();

    std::vector<float> hues;
    for (uint64_t handle = 101; handle <= 107; ++handle) hues.push_back(ActorHue(handle));
    const ImRect image = menu.viewportImage;
    ASSERT_GT(image.GetWidth(), 100.0f);
    ASSERT_GT(image.GetHeight(), 100.0f);
    constexpr float kEdgeMargin = 8.0f;
    const ImRect inner(image.Min.x + kEdgeMargin, image.Min.y + kEdgeMargin, image.Max.x - kEdgeMargin,
                       image.Max.y - kEdgeMargin);
    const float largestBox = image.GetArea() / 20.0f;
    const auto wholeBoxes = [&](const imguios_test::Image& shot) {
        for (const HuePixels& box : FindHues(shot, image, hues)) {
            if (box.count < 200 || box.count > largestBox || !inner.Contains(box.bounds)) return false;
        }
        return true;
    };
    const imguios_test::Image shot = window.ScreenshotWhen("first_picture", wholeBoxes, 60);
    const std::vector<HuePixels> boxes = FindHues(shot, image, hues);
    for (size_t i = 0; i < boxes.size(); ++i) {
        const HuePixels& box = boxes[i];
        EXPECT_GE(box.count, 200) << "box " << i + 1 << " is not in the picture";
        EXPECT_LE(box.count, largestBox) << "box " << i + 1 << " fills the picture";
        EXPECT_TRUE(inner.Contains(box.bounds)) << "box " << i + 1 << " reaches the image's edge: (" << box.bounds.Min.x
                                                << ", " << box.bounds.Min.y << ") to (" << box.bounds.Max.x << ", "
                                                << box.bounds.Max.y << ") in (" << image.Min.x << ", " << image.Min.y
                                                << ") to (" << image.Max.x << ", " << image.Max.y << ")";
    }
    ExitFromFileMenu(debugger, window);
}

// Lines "request: step 1 mode=Play ..." that the test server printed, without the prefix.
std::vector<std::string> StepRequests(const ProgramProcess& server) {
    std::vector<std::string> lines;
    std::istringstream text(server.ReadOutput());
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("request: step ", 0) == 0) lines.push_back(line.substr(9));
    }
    return lines;
}

bool WaitForStepRequests(const ProgramProcess& server, size_t count) {
    return vokra::test::WaitFor([&] { return StepRequests(server).size() >= count; }, 60000, 100);
}

void DebuggerWindowTest::SteerFromTheViewportPanel(bool lookForActors) {
    const vokra::test::StepControlPoints controls = vokra::test::ProbeStepControlPoints(screen);
    ASSERT_TRUE(controls.play && controls.step && controls.restore && controls.fastForward);

    ProgramProcess server;
    ASSERT_TRUE(server.Start(VOKRA_TEST_SERVER, {"actors", "7333", "300"}, workDir, "server"));
    ProgramProcess debugger;
    ASSERT_TRUE(StartDebugger(debugger, {"--connect", "127.0.0.1:7333"}, "debugger"));
    const ProgramWindow window = Window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - Connected to 127.0.0.1:7333"));
    ASSERT_FALSE(window.Id().empty()) << debugger.ReadErrors() << server.ReadErrors();
    // Once playing, the server's eight boxes circle the origin: those in view show their own
    // colours, hues spread by the golden angle from their handles 100 to 107 (the static box 100
    // is grey).
    const auto actorHuesShown = [&](const imguios_test::Image& shot) {
        int shown = 0;
        for (int handle = 101; handle <= 107; ++handle) {
            const float hue = std::fmod(static_cast<float>(handle) * 137.5f, 360.0f);
            if (CountHue(shot, menu.viewport, hue) > 400) ++shown;
        }
        return shown;
    };
    // Started paused, which the server's scenes are too: no step request yet.
    EXPECT_TRUE(StepRequests(server).empty());

    struct Press {
        const char* control;
        ImVec2 at;
        std::vector<std::string> requests;  // what the server records for the press
    };
    const Press presses[] = {
        {"play", *controls.play, {"step 1 mode=Play forward=0 restore=0"}},
        {"pause", *controls.play, {"step 1 mode=Pause forward=0 restore=0"}},
        {"single step", *controls.step, {"step 1 mode=- forward=1 restore=0"}},
        {"fast-forward", *controls.fastForward, {"step 1 mode=FastForward forward=0 restore=0"}},
        {"fast-forward again", *controls.fastForward, {"step 1 mode=Play forward=0 restore=0"}},
        {"single step while playing", *controls.step,
         {"step 1 mode=Pause forward=0 restore=0", "step 1 mode=- forward=1 restore=0"}},
        {"restore", *controls.restore, {"step 1 mode=- forward=0 restore=1"}},
    };
    size_t seen = StepRequests(server).size();
    for (const Press& press : presses) {
        // Each press is seen held before it is released; what it sent is then waited for.
        ASSERT_TRUE(window.Click(press.at, press.control)) << press.control;
        ASSERT_TRUE(WaitForStepRequests(server, seen + press.requests.size())) << press.control;
        const std::vector<std::string> all = StepRequests(server);
        const std::vector<std::string> got(all.begin() + static_cast<long>(seen), all.end());
        EXPECT_EQ(got, press.requests) << press.control;
        seen = all.size();
        if (lookForActors && &press == &presses[0]) {
            const imguios_test::Image actors = window.ScreenshotWhen("actors", [&](const imguios_test::Image& shot) {
                return actorHuesShown(shot) >= 3;
            });
            EXPECT_GE(actorHuesShown(actors), 3) << "the actors' colours are not in the viewport";
        }
    }
    window.Screenshot("connected");
    ExitFromFileMenu(debugger, window);
}

TEST_F(DebuggerWindowTest, ConnectsToTheServerAndSteersItFromTheViewportPanel) { SteerFromTheViewportPanel(true); }

// The window takes the screen (tests/app/CMakeLists.txt gives this case its own), and every step
// control stays in reach in the Viewport panel's share of it.
TEST_F(DebuggerWindowTest, SteersTheServerFromTheViewportPanelOnAn800x600Screen) {
    ASSERT_EQ(screen.x, 800.0f);
    ASSERT_EQ(screen.y, 600.0f);
    SteerFromTheViewportPanel(false);
}

}  // namespace

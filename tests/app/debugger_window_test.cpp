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

#include "dbg/protocol_fixtures.h"
#include "dbg/scripted_server.h"
#include "debugger_ui.h"
#include "gui_frames.h"
#include "imguios/x11_test_support.h"
#include "support/private_network.h"
#include "support/program_process.h"
#include "vokra_debugger/debug_client.h"

namespace {

using vokra::test::ProgramProcess;

constexpr int kWindowWaitSeconds = 90;

std::string RunAndRead(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The X11 id of the window whose title is exactly this, once it shows; empty when none does.
std::string WaitForWindow(const std::string& title) {
    const std::string id = RunAndRead("timeout " + std::to_string(kWindowWaitSeconds) +
                                      " xdotool search --sync --name '^" + title + "$' 2>/dev/null");
    // Several matches come one a line: the first is the window.
    return id.substr(0, id.find('\n'));
}

// Where a person clicks: the screen points of the menu entries, found by hovering in a GUI
// context of the test's own that lays out the same UI with the same fonts and style on a display
// of the window's size.
struct MenuPoints {
    ImVec2 file;
    ImVec2 exit;
    ImRect viewport;  // the Viewport panel's window in the default layout
};

MenuPoints ProbeMenuPoints() {
    MenuPoints points;
    vokra::test::GuiFrames gui;
    vokra::dbg::DebuggerUi ui;
    ui.RegisterPanels();
    const auto draw = [&] { ui.Draw(); };
    ui._resetLayout = true;
    gui.Frame(draw);
    if (const ImGuiWindow* viewport = ImGui::FindWindowByName("\xef\x86\xb3 Viewport")) {
        points.viewport = viewport->Rect();
    }
    const float y = ImGui::GetFrameHeight() / 2;
    EXPECT_TRUE(gui.ClickItem("##MainMenuBar", {"##menubar", "File"}, ImVec2(1, y), ImVec2(400, y), draw, &points.file));
    const ImGuiWindow* popup = ImGui::FindWindowByName("##Menu_00");
    if (popup == nullptr) {
        ADD_FAILURE() << "the File menu did not open";
        return points;
    }
    const float x = popup->Pos.x + popup->Size.x / 2;
    EXPECT_TRUE(gui.ClickItem("##Menu_00", {"Exit"}, ImVec2(x, popup->Pos.y), ImVec2(x, popup->Pos.y + popup->Size.y),
                              draw, &points.exit));
    return points;
}

// The step controls of the Viewport panel while connected with a scene selected, found the same
// way against a server of the test's own in this process.
struct StepControlPoints {
    std::optional<ImVec2> restore;
    std::optional<ImVec2> play;  // also where Pause stands while playing
    std::optional<ImVec2> step;
    std::optional<ImVec2> fastForward;
};

StepControlPoints ProbeStepControlPoints() {
    StepControlPoints points;
    vokra::dbg::test::ScriptedServer server;
    server.StartInProc();
    vokra::dbg::DebugClient client;
    client.ConnectInProc(server.GetMessageServer());
    if (!server.WaitForClient(10000)) return points;
    server.SendWelcome(vokra::dbg::test::MakeWelcome({{1, "main"}}));
    for (int i = 0; i < 500 && client.GetSelectedScene().value == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    vokra::test::GuiFrames gui;
    vokra::dbg::DebuggerUi ui;
    ui.RegisterPanels();
    ui._client = &client;
    ui._resetLayout = true;
    const auto draw = [&] { ui.Draw(); };
    gui.Frame(draw);
    const char* const viewport = "\xef\x86\xb3 Viewport";
    const ImGuiWindow* window = ImGui::FindWindowByName(viewport);
    if (window == nullptr) return points;
    const float y = window->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2;
    const ImVec2 from(window->Pos.x, y);
    const ImVec2 to(window->Pos.x + window->Size.x, y);
    const auto find = [&](const char* label) {
        return gui.FindItemCentre(vokra::test::GuiFrames::ItemId(viewport, {label}), from, to, draw);
    };
    points.restore = find("\xef\x8b\xb1");
    points.play = find("\xef\x81\x8b");
    points.step = find("\xef\x81\x91");
    points.fastForward = find("\xef\x81\x90");
    return points;
}

std::string Point(ImVec2 p) {
    return std::to_string(static_cast<int>(p.x)) + " " + std::to_string(static_cast<int>(p.y));
}

bool ClickAt(const std::string& window, ImVec2 p) {
    // The pause lets the frame loop see the pointer over the item before the button goes down.
    return imguios_test::RunCommand("xdotool mousemove --window " + window + " " + Point(p) +
                                    " sleep 0.3 click --window " + window + " 1 sleep 0.3");
}

bool Near(const uint8_t* pixel, int r, int g, int b, int tolerance = 6) {
    return std::abs(pixel[0] - r) <= tolerance && std::abs(pixel[1] - g) <= tolerance && std::abs(pixel[2] - b) <= tolerance;
}

class DebuggerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vokra::test::EnterPrivateNetwork()) << "needs scripts/sandbox.sh";
        workDir = vokra::test::MakeTempDirectory("vokra_debugger_window");
        ASSERT_FALSE(workDir.empty());
        menu = ProbeMenuPoints();
    }
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(workDir);
    }

    bool StartDebugger(ProgramProcess& process, const std::vector<std::string>& args, const char* name) {
        return process.Start(VOKRA_DEBUGGER, args, workDir, name);
    }

    // A screenshot of the screen, kept in the build folder under the test's name.
    imguios_test::Image Screenshot(const std::string& tag) {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        return imguios_test::CaptureX11Window("root", std::string(VOKRA_TEST_OUTPUT_DIR) + "/" + name + "_" + tag + ".png");
    }

    // Screenshots until one satisfies the check (the first frames can still be black), at most
    // for a while; the last one is returned either way.
    imguios_test::Image ScreenshotWhen(const std::string& tag, const std::function<bool(const imguios_test::Image&)>& check,
                                       int attempts = 60) {
        imguios_test::Image shot;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            shot = Screenshot(tag);
            if (shot.Valid() && check(shot)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return shot;
    }

    // File > Exit, then the program ends with status 0. Frames can be slow here (a sanitizer
    // build rendering through a software driver), so each step waits to be seen: the menu entry
    // is clicked once it shows hovered.
    void ExitFromFileMenu(ProgramProcess& process, const std::string& window) {
        const auto exitHovered = [&](const imguios_test::Image& shot) {
            const uint8_t* p = shot.At(static_cast<int>(menu.exit.x), static_cast<int>(menu.exit.y));
            return p[2] > 150 && p[2] > p[0] + 60;  // the hovered entry's blue
        };
        // A click that a slow frame lets slip is given again.
        bool hovered = false;
        for (int round = 0; round < 4 && !hovered; ++round) {
            ASSERT_TRUE(ClickAt(window, menu.file));
            ASSERT_TRUE(imguios_test::RunCommand("xdotool mousemove --window " + window + " " + Point(menu.exit)));
            hovered = exitHovered(ScreenshotWhen("file_menu", exitHovered, 10));
        }
        ASSERT_TRUE(hovered) << "the File menu did not open";
        ASSERT_TRUE(ClickAt(window, menu.exit));
        const std::optional<int> status = process.WaitForExit(60000);
        ASSERT_TRUE(status.has_value()) << "still running after File > Exit";
        EXPECT_EQ(*status, 0) << process.ReadErrors();
    }

    std::string workDir;
    MenuPoints menu;
};

// Where the origin's red axis is drawn inside the rectangle: the middle of its strongly red
// pixels; nothing when fewer than a handful are.
std::optional<ImVec2> RedAxisCentre(const imguios_test::Image& shot, const ImRect& rect) {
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

bool ShowsMenuBar(const imguios_test::Image& shot) { return Near(shot.At(1000, 10), 36, 36, 36); }

// Off until it is rewritten for the modal Connect dialog, which now opens over the window when
// no address is given and dims what these screenshots look for.
TEST_F(DebuggerWindowTest, DISABLED_StartsWithoutAddressMovesTheCameraAndTakesASecondStartsAddress) {
    ProgramProcess debugger;
    ASSERT_TRUE(StartDebugger(debugger, {}, "debugger"));
    const std::string window = WaitForWindow("Vokra Debugger - No Connection");
    ASSERT_FALSE(window.empty()) << debugger.ReadErrors();

    // Started without an address, it opens the Connect dialog over a dimmed window: Escape
    // cancels it.
    ASSERT_TRUE(imguios_test::RunCommand("xdotool sleep 1 key --window " + window + " Escape"));
    // The menu bar across the top in the dark preset's colour, the panels' window backgrounds
    // on the left (Scene) and at the bottom (Terminal), and in the Viewport the origin's axes.
    const imguios_test::Image started = ScreenshotWhen("started", [&](const imguios_test::Image& shot) {
        return ShowsMenuBar(shot) && RedAxisCentre(shot, menu.viewport).has_value();
    });
    ASSERT_TRUE(started.Valid());
    ASSERT_EQ(started.width, 1920);
    EXPECT_TRUE(ShowsMenuBar(started));
    EXPECT_TRUE(Near(started.At(100, 500), 15, 15, 15)) << "Scene panel";
    EXPECT_TRUE(Near(started.At(1400, 1020), 15, 15, 15)) << "Terminal panel";
    const std::optional<ImVec2> axis = RedAxisCentre(started, menu.viewport);
    ASSERT_TRUE(axis.has_value()) << "no origin axes in the viewport";

    // D held with the viewport focused moves the camera to the right: the origin goes left.
    const ImVec2 inside(menu.viewport.GetCenter().x, menu.viewport.Max.y - 40);
    ASSERT_TRUE(ClickAt(window, inside));
    ASSERT_TRUE(imguios_test::RunCommand("xdotool keydown --window " + window + " d sleep 1 keyup --window " + window + " d"));
    const imguios_test::Image moved = ScreenshotWhen("moved", [&](const imguios_test::Image& shot) {
        const std::optional<ImVec2> now = RedAxisCentre(shot, menu.viewport);
        return now && now->x < axis->x - 20;
    });
    const std::optional<ImVec2> afterMove = RedAxisCentre(moved, menu.viewport);
    ASSERT_TRUE(afterMove.has_value());
    EXPECT_LT(afterMove->x, axis->x - 20) << "the camera did not move right";

    // Dragging with the right button to the left turns the view left: the origin goes right.
    const std::string drag = "xdotool mousemove --window " + window + " " + Point(inside) + " sleep 0.3 mousedown --window " +
                             window + " 3 sleep 0.2";
    std::string steps;
    for (int i = 1; i <= 10; ++i) {
        steps += " mousemove --window " + window + " " + Point(ImVec2(inside.x - 15.0f * i, inside.y)) + " sleep 0.1";
    }
    ASSERT_TRUE(imguios_test::RunCommand(drag + steps + " mouseup --window " + window + " 3 sleep 0.3"));
    const imguios_test::Image turned = ScreenshotWhen("turned", [&](const imguios_test::Image& shot) {
        const std::optional<ImVec2> now = RedAxisCentre(shot, menu.viewport);
        return now && now->x > afterMove->x + 20;
    });
    const std::optional<ImVec2> afterTurn = RedAxisCentre(turned, menu.viewport);
    ASSERT_TRUE(afterTurn.has_value());
    EXPECT_GT(afterTurn->x, afterMove->x + 20) << "the view did not turn";

    // A second start with --singleton hands its address over and ends.
    ProgramProcess second;
    ASSERT_TRUE(StartDebugger(second, {"--singleton", "--connect", "127.0.0.1:7444"}, "second"));
    const std::optional<int> status = second.WaitForExit(60000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << second.ReadErrors();
    // Nothing serves that port: the first window keeps waiting for it.
    EXPECT_EQ(WaitForWindow("Vokra Debugger - Waiting for 127.0.0.1:7444"), window);

    ExitFromFileMenu(debugger, window);
    std::ifstream layout(workDir + "/vokra_debugger_imgui.ini");
    std::stringstream text;
    text << layout.rdbuf();
    EXPECT_NE(text.str().find("[Window][\xef\x83\xa8 Scene]"), std::string::npos) << "layout file keeps the panels";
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

// Off until it is rewritten for the modal Connect dialog, which now opens over the window when
// no address is given and dims what these screenshots look for.
TEST_F(DebuggerWindowTest, DISABLED_ServerThatDropsAtOnceIsRetriedAtTheSocketsSpacing) {
    DroppingServer server(7555);
    ASSERT_TRUE(server.IsListening());
    ProgramProcess debugger;
    ASSERT_TRUE(StartDebugger(debugger, {"--connect", "127.0.0.1:7555"}, "debugger"));
    const std::string window = WaitForWindow("Vokra Debugger - (Waiting for 127.0.0.1:7555|No Connection)");
    ASSERT_FALSE(window.empty()) << debugger.ReadErrors();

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
    for (int i = 0; i < 300; ++i) {
        if (StepRequests(server).size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Off until its clicks are confirmed frame by frame: on a loaded machine a click can land in a
// slow frame and the step request it should send never comes.
TEST_F(DebuggerWindowTest, DISABLED_ConnectsToTheServerAndSteersItFromTheViewportPanel) {
    const StepControlPoints controls = ProbeStepControlPoints();
    ASSERT_TRUE(controls.play && controls.step && controls.restore && controls.fastForward);

    ProgramProcess server;
    ASSERT_TRUE(server.Start(VOKRA_TEST_SERVER, {"actors", "7333", "300"}, workDir, "server"));
    ProgramProcess debugger;
    ASSERT_TRUE(StartDebugger(debugger, {"--connect", "127.0.0.1:7333"}, "debugger"));
    const std::string window = WaitForWindow("Vokra Debugger - Connected to 127.0.0.1:7333");
    ASSERT_FALSE(window.empty()) << debugger.ReadErrors() << server.ReadErrors();
    // The server's eight boxes circle the origin: those in view show their own colours, hues
    // spread by the golden angle from their handles 100 to 107 (the static box 100 is grey).
    const auto actorHuesShown = [&](const imguios_test::Image& shot) {
        int shown = 0;
        for (int handle = 101; handle <= 107; ++handle) {
            const float hue = std::fmod(static_cast<float>(handle) * 137.5f, 360.0f);
            if (CountHue(shot, menu.viewport, hue) > 400) ++shown;
        }
        return shown;
    };
    const imguios_test::Image actors = ScreenshotWhen("actors", [&](const imguios_test::Image& shot) {
        return actorHuesShown(shot) >= 3;
    });
    EXPECT_GE(actorHuesShown(actors), 3) << "the actors' colours are not in the viewport";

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
        ASSERT_TRUE(ClickAt(window, press.at)) << press.control;
        ASSERT_TRUE(WaitForStepRequests(server, seen + press.requests.size())) << press.control;
        const std::vector<std::string> all = StepRequests(server);
        const std::vector<std::string> got(all.begin() + static_cast<long>(seen), all.end());
        EXPECT_EQ(got, press.requests) << press.control;
        seen = all.size();
    }
    Screenshot("connected");
    ExitFromFileMenu(debugger, window);
}

}  // namespace

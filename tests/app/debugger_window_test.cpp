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
#include <cstdio>
#include <filesystem>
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
#include "program_window.h"
#include "support/private_network.h"
#include "support/program_process.h"
#include "vokra_debugger/debug_client.h"

namespace {

using vokra::test::ProgramProcess;

using vokra::test::ClickAt;
using vokra::test::WaitForWindow;

using vokra::test::MenuPoints;

MenuPoints ProbeMenuPoints() {
    const std::optional<MenuPoints> points = vokra::test::ProbeMenuPoints();
    if (!points) ADD_FAILURE() << "File > Exit not found";
    return points.value_or(MenuPoints{});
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

    // File > Exit, then the program ends with status 0.
    void ExitFromFileMenu(ProgramProcess& process, const std::string& window) {
        ASSERT_TRUE(ClickAt(window, menu.file));
        ASSERT_TRUE(ClickAt(window, menu.exit));
        const std::optional<int> status = process.WaitForExit(60000);
        ASSERT_TRUE(status.has_value()) << "still running after File > Exit";
        EXPECT_EQ(*status, 0) << process.ReadErrors();
    }

    std::string workDir;
    MenuPoints menu;
};

bool Near(const uint8_t* pixel, int r, int g, int b, int tolerance = 6) {
    return std::abs(pixel[0] - r) <= tolerance && std::abs(pixel[1] - g) <= tolerance && std::abs(pixel[2] - b) <= tolerance;
}

TEST_F(DebuggerWindowTest, StartsWithoutAddressAndExitsFromTheFileMenu) {
    ProgramProcess debugger;
    ASSERT_TRUE(StartDebugger(debugger, {}, "debugger"));
    const std::string window = WaitForWindow("Vokra Debugger - No Connection");
    ASSERT_FALSE(window.empty()) << debugger.ReadErrors();

    const imguios_test::Image shot = Screenshot("started");
    ASSERT_TRUE(shot.Valid());
    ASSERT_EQ(shot.width, 1920);
    // The menu bar across the top in the dark preset's colour, the panels' window backgrounds
    // below it on the left (Scene) and in the centre (Viewport).
    EXPECT_TRUE(Near(shot.At(1000, 10), 36, 36, 36)) << "menu bar";
    EXPECT_TRUE(Near(shot.At(100, 500), 15, 15, 15)) << "Scene panel";
    EXPECT_TRUE(Near(shot.At(1400, 1020), 15, 15, 15)) << "Terminal panel";

    ExitFromFileMenu(debugger, window);
    std::ifstream layout(workDir + "/vokra_debugger_imgui.ini");
    std::stringstream text;
    text << layout.rdbuf();
    EXPECT_NE(text.str().find("[Window][\xef\x83\xa8 Scene]"), std::string::npos) << "layout file keeps the panels";
}

TEST_F(DebuggerWindowTest, SecondStartWithSingletonConnectsTheRunningWindow) {
    ProgramProcess first;
    ASSERT_TRUE(StartDebugger(first, {}, "first"));
    const std::string window = WaitForWindow("Vokra Debugger - No Connection");
    ASSERT_FALSE(window.empty()) << first.ReadErrors();

    ProgramProcess second;
    ASSERT_TRUE(StartDebugger(second, {"--singleton", "--connect", "127.0.0.1:7444"}, "second"));
    const std::optional<int> status = second.WaitForExit(60000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << second.ReadErrors();
    // Nothing serves that port: the first window keeps waiting for it.
    EXPECT_EQ(WaitForWindow("Vokra Debugger - Waiting for 127.0.0.1:7444"), window);
    ExitFromFileMenu(first, window);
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
    const std::string window = WaitForWindow("Vokra Debugger - (Waiting for 127.0.0.1:7555|No Connection)");
    ASSERT_FALSE(window.empty()) << debugger.ReadErrors();

    const auto start = std::chrono::steady_clock::now();
    const int before = server.Accepted();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int after = server.Accepted();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Ten attempts a second at most (one per 100 ms), and the option keeps retrying.
    EXPECT_LE(after - before, static_cast<int>(seconds * 10) + 2) << "connect attempts in " << seconds << " s";
    EXPECT_GE(after - before, 2) << "Auto Reconnect gave up";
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
    for (int i = 0; i < 300; ++i) {
        if (StepRequests(server).size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST_F(DebuggerWindowTest, ConnectsToTheServerAndSteersItFromTheViewportPanel) {
    const StepControlPoints controls = ProbeStepControlPoints();
    ASSERT_TRUE(controls.play && controls.step && controls.restore && controls.fastForward);

    ProgramProcess server;
    ASSERT_TRUE(server.Start(VOKRA_TEST_SERVER, {"actors", "7333", "300"}, workDir, "server"));
    ProgramProcess debugger;
    ASSERT_TRUE(StartDebugger(debugger, {"--connect", "127.0.0.1:7333"}, "debugger"));
    const std::string window = WaitForWindow("Vokra Debugger - Connected to 127.0.0.1:7333");
    ASSERT_FALSE(window.empty()) << debugger.ReadErrors() << server.ReadErrors();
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

// The connect dialog and the Terminal panel of the running program, used as a person would under
// the test display: the test server answers discovery, the dialog lists it, a click on its row
// takes its port into the dialog and Connect connects to it, and the server's error lines show in
// red in the Terminal panel; `ls` typed into the Terminal's command line lists the server's
// scenes. (A double click is left to the headless dialog test: on a loaded test machine two
// clicks can fall into one slow frame.) In a network of its own, so the discovery and the fixed
// ports meet nothing else. Screenshots stay in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "debugger_ui.h"
#include "gui_frames.h"
#include "imguios/x11_test_support.h"
#include "program_window.h"
#include "support/private_network.h"
#include "support/program_process.h"
#include "support/temp_folder.h"
#include "ui_widgets.h"

namespace {

using vokra::test::CountTextPixels;
using vokra::test::LastLogLineWidth;
using vokra::test::ProgramProcess;
using vokra::test::ProgramWindow;
using vokra::test::RunInTerminal;

// Where the first server row, the command line and the log are, from a GUI context of the
// test's own laying out the same UI with the same fonts and style on a display of the window's
// size; its own discovery finds the same server.
struct PanelPoints {
    std::optional<ImVec2> firstServer;
    std::optional<ImVec2> connectButton;
    std::optional<ImVec2> portField;
    std::optional<vokra::test::TerminalPoints> terminal;
};

PanelPoints ProbePanelPoints() {
    PanelPoints points;
    {
        vokra::test::GuiFrames gui;
        vokra::dbg::DebuggerUi ui;
        ui.RegisterPanels();
        ui._resetLayout = true;
        ui._openConnectDialog = true;
        const auto draw = [&] { ui.Draw(); };
        for (int i = 0; i < 300 && ui._servers.empty(); ++i) {
            gui.Frame(draw);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        gui.Frame(draw);
        const ImGuiWindow* dialog = ImGui::FindWindowByName("Connect");
        if (dialog == nullptr) return points;
        const float row = dialog->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2;
        points.portField = gui.FindItemCentre(vokra::test::GuiFrames::ItemId("Connect", {"##port"}), ImVec2(dialog->Pos.x, row),
                                              ImVec2(dialog->Pos.x + dialog->Size.x, row), draw);
        for (ImGuiWindow* list : GImGui->Windows) {
            if (ui._servers.empty() || std::string(list->Name).rfind("Connect/##servers", 0) != 0) continue;
            points.firstServer = ImVec2(list->DC.CursorStartPos.x + 40, list->DC.CursorStartPos.y + ImGui::GetFontSize() / 2);
            // The options row, then the buttons' row below the list.
            const float y = list->Pos.y + list->Size.y + ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeight() / 2 +
                            ImGui::GetFrameHeightWithSpacing();
            points.connectButton =
                gui.FindItemCentre(vokra::test::GuiFrames::ItemId("Connect", {"Connect"}), ImVec2(dialog->Pos.x, y),
                                   ImVec2(dialog->Pos.x + dialog->Size.x, y), draw);
        }
    }
    points.terminal = vokra::test::ProbeTerminalPoints();
    return points;
}

int CountRedPixels(const imguios_test::Image& shot, const ImRect& area) {
    int count = 0;
    for (int y = static_cast<int>(area.Min.y); y < static_cast<int>(area.Max.y) && y < shot.height; ++y) {
        for (int x = static_cast<int>(area.Min.x); x < static_cast<int>(area.Max.x) && x < shot.width; ++x) {
            const uint8_t* p = shot.At(x, y);
            if (p[0] > 180 && p[1] < 60 && p[2] < 60) ++count;
        }
    }
    return count;
}

class PanelsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vokra::test::EnterPrivateNetwork()) << "needs scripts/sandbox.sh";
    }
    void TearDown() override {
        if (HasFailure()) folder.Keep();
    }
    vokra::test::TempFolder folder{"panels_window"};
    const std::string workDir = folder.Text();
};

// Pixels of the area that differ between the two screenshots.
int CountChangedPixels(const imguios_test::Image& before, const imguios_test::Image& after, const ImRect& area) {
    if (!before.Valid() || !after.Valid() || before.width != after.width || before.height != after.height) return 0;
    int count = 0;
    for (int y = static_cast<int>(area.Min.y); y < static_cast<int>(area.Max.y) && y < after.height; ++y) {
        for (int x = static_cast<int>(area.Min.x); x < static_cast<int>(area.Max.x) && x < after.width; ++x) {
            if (!vokra::test::Near(after.At(x, y), before.At(x, y)[0], before.At(x, y)[1], before.At(x, y)[2], 8)) ++count;
        }
    }
    return count;
}

TEST_F(PanelsWindowTest, ConnectsFromTheDialogAndRunsLsInTheTerminal) {
    ProgramProcess server;
    ASSERT_TRUE(server.Start(VOKRA_TEST_SERVER, {"--discovery", "session", "7340", "300"}, workDir, "server"));
    ASSERT_TRUE(server.WaitForOutput("Serving scenario", 30000)) << server.ReadErrors();
    const PanelPoints points = ProbePanelPoints();
    const std::optional<vokra::test::MenuPoints> menu = vokra::test::ProbeMenuPoints();
    ASSERT_TRUE(menu.has_value());
    ASSERT_TRUE(points.firstServer.has_value()) << "the probe's dialog listed no server";
    ASSERT_TRUE(points.connectButton.has_value());
    ASSERT_TRUE(points.portField.has_value());
    ASSERT_TRUE(points.terminal.has_value());

    ProgramProcess debugger;
    ASSERT_TRUE(debugger.Start(VOKRA_DEBUGGER, {}, workDir, "debugger"));
    const ProgramWindow window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - No Connection"), VOKRA_TEST_OUTPUT_DIR);
    ASSERT_FALSE(window.Id().empty()) << debugger.ReadErrors();

    // The dialog opened on the first frame with port 7333. Once discovery has answered, the
    // server's row lights up under the pointer; a click on it takes its port 7340, and Connect
    // connects.
    // A selected row looks like any other once the pointer leaves it, so the click is read
    // from the port field's digits changing; a click that a slow frame let slip is given again.
    ASSERT_TRUE(window.Hover(*points.firstServer, "dialog")) << "the dialog lists no server";
    const imguios_test::Image before = window.Screenshot("dialog");
    const ImRect port(ImVec2(points.portField->x - 20, points.portField->y - 6), ImVec2(points.portField->x + 20, points.portField->y + 6));
    const auto portChanged = [&](const imguios_test::Image& shot) { return CountChangedPixels(before, shot, port) > 10; };
    bool taken = false;
    for (int round = 0; round < 3 && !taken; ++round) {
        ASSERT_TRUE(window.Click(*points.firstServer, "dialog", vokra::test::IsHeldRow));
        taken = portChanged(window.ScreenshotWhen("dialog", portChanged, 10));
    }
    ASSERT_TRUE(taken) << "the click on the listed server did not fill in its port";
    ASSERT_TRUE(window.Click(*points.connectButton, "dialog"));
    EXPECT_EQ(vokra::test::WaitForWindow(debugger, "Vokra Debugger - Connected to 127.0.0.1:7340"), window.Id())
        << debugger.ReadErrors() << server.ReadErrors();

    // The server's error lines arrive in the log, in red.
    const imguios_test::Image shot = window.ScreenshotWhen(
        "terminal", [&](const imguios_test::Image& s) { return CountRedPixels(s, points.terminal->panel) > 20; });
    ASSERT_TRUE(shot.Valid());
    EXPECT_GT(CountRedPixels(shot, points.terminal->panel), 20) << "no red text in the Terminal panel";

    ASSERT_TRUE(RunInTerminal(window, *points.terminal, "ls"));

    // The log echoes every record on standard output, which reaches its file at the exit; the
    // command's own echo line goes only to the panel, the server's answer to both.
    const std::optional<int> status = window.ExitFromFileMenu(debugger, *menu);
    ASSERT_TRUE(status.has_value()) << "still running after File > Exit";
    EXPECT_EQ(*status, 0);
    const std::string out = debugger.ReadOutput();
    EXPECT_NE(out.find("sim/session.cpp(7): server error line"), std::string::npos) << out;
    EXPECT_NE(out.find("main\nother"), std::string::npos) << out;
}

// Commands typed in one burst while a frame is slow all run, in order: the program is stopped
// while they are typed, so that every key of the burst waits for one poll of its events. Each
// Return leaves the command line holding the keyboard for what follows, and no key is lost; a
// "disconnect" that lost its first three letters would connect.
TEST_F(PanelsWindowTest, ABurstOfCommandsWithinOneSlowFrameRunsEachInOrder) {
    const PanelPoints points = ProbePanelPoints();
    ASSERT_TRUE(points.terminal.has_value());
    const std::optional<vokra::test::MenuPoints> menu = vokra::test::ProbeMenuPoints();
    ASSERT_TRUE(menu.has_value());
    ProgramProcess debugger;
    ASSERT_TRUE(debugger.Start(VOKRA_DEBUGGER, {}, workDir, "debugger"));
    const ProgramWindow window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - No Connection"), VOKRA_TEST_OUTPUT_DIR);
    ASSERT_FALSE(window.Id().empty()) << debugger.ReadErrors();
    ASSERT_TRUE(window.Key("Escape"));
    ASSERT_TRUE(RunInTerminal(window, *points.terminal, "echo ready"));
    const ImRect line = vokra::test::CommandLineStrip(*points.terminal);
    const int empty = CountTextPixels(window.Screenshot("burst"), line);

    const std::vector<std::string> commands = {"echo first1", "echo second22", "disconnect", "echo third333",
                                               "echo fourth4444"};
    // xdotool takes the rest of its line as the text to type: one call a step.
    std::string burst = "true";
    for (const std::string& command : commands) {
        burst += " && xdotool type --window " + window.Id() + " '" + command + "' && xdotool key --window " + window.Id() +
                 " Return";
    }
    ASSERT_EQ(kill(debugger.GetPid(), SIGSTOP), 0);
    const bool typed = imguios_test::RunCommand(burst);
    ASSERT_EQ(kill(debugger.GetPid(), SIGCONT), 0);
    ASSERT_TRUE(typed);
    // Done once the last command has printed and the command line shows empty again.
    EXPECT_TRUE(debugger.WaitForOutput("fourth4444\n", 180000)) << debugger.ReadOutput();
    window.ScreenshotWhen("burst", [&](const imguios_test::Image& shot) { return CountTextPixels(shot, line) <= empty + 5; });
    EXPECT_EQ(vokra::test::RunAndRead("xdotool getwindowname " + window.Id()), "Vokra Debugger - No Connection");
    const std::optional<int> status = window.ExitFromFileMenu(debugger, *menu);
    ASSERT_TRUE(status.has_value()) << "still running after File > Exit";
    const std::string out = debugger.ReadOutput();
    size_t at = out.find("ready\n");
    ASSERT_NE(at, std::string::npos) << out;
    for (const char* printed : {"first1\n", "second22\n", "third333\n", "fourth4444\n"}) {
        const size_t found = out.find(printed, at);
        EXPECT_NE(found, std::string::npos) << printed << " did not run after the one before it:\n" << out;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(out.find("Unknown command"), std::string::npos) << out;
}

// As in a long session whose server is killed and restarted while the Terminal is used: in each
// round the server goes, the person looks at the Viewport (a click there takes the keyboard from
// the command line), the server comes back, and the person clicks the command line and types a
// command with its Return while the program is in a slow frame (the frames after a large scene
// reconnects take seconds; here the program is stopped meanwhile, so that every key of the
// command lands in the poll of the click). Every command runs, each as typed. The GUI ignores
// the keys of the frame in which a click gives a line the keyboard: a Return typed with the click
// was lost, and the command ran with the next one appended.
TEST_F(PanelsWindowTest, CommandsTypedWhileTheServerIsKilledAndRestartedAllRun) {
    constexpr uint16_t kPort = 7342;
    const std::string endpoint = "127.0.0.1:" + std::to_string(kPort);
    const std::vector<std::string> serverArgs = {"actors", std::to_string(kPort), "300"};
    auto server = std::make_unique<ProgramProcess>();
    ASSERT_TRUE(server->Start(VOKRA_TEST_SERVER, serverArgs, workDir, "server"));
    ASSERT_TRUE(server->WaitForOutput("Serving scenario", 30000)) << server->ReadErrors();
    const PanelPoints points = ProbePanelPoints();
    ASSERT_TRUE(points.terminal.has_value());
    const std::optional<vokra::test::MenuPoints> menu = vokra::test::ProbeMenuPoints();
    ASSERT_TRUE(menu.has_value());

    ProgramProcess debugger;
    ASSERT_TRUE(debugger.Start(VOKRA_DEBUGGER, {"--connect", endpoint}, workDir, "debugger"));
    const ProgramWindow window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - Connected to " + endpoint),
                               VOKRA_TEST_OUTPUT_DIR);
    ASSERT_FALSE(window.Id().empty()) << debugger.ReadErrors() << server->ReadErrors();

    const ImVec2 view(menu->viewportImage.GetCenter().x, menu->viewportImage.Max.y - 40);
    const auto viewportFocused = [&](const imguios_test::Image& shot) {
        return shot.Valid() && vokra::test::Near(shot.At(static_cast<int>(menu->viewport.Min.x) + 200,
                                                         static_cast<int>(menu->viewport.Min.y) + 10),
                                                 vokra::test::Palette().focusedTitle, 8);
    };
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        server->Kill();
        ASSERT_EQ(vokra::test::WaitForWindow(debugger, "Vokra Debugger - Waiting for " + endpoint), window.Id())
            << "round " << round;
        ASSERT_TRUE(imguios_test::RunCommand("xdotool mousemove --window " + window.Id() + " " + vokra::test::Point(view) +
                                             " click --window " + window.Id() + " 1"));
        ASSERT_TRUE(viewportFocused(window.ScreenshotWhen("viewport_focused", viewportFocused))) << "round " << round;
        server = std::make_unique<ProgramProcess>();
        ASSERT_TRUE(server->Start(VOKRA_TEST_SERVER, serverArgs, workDir, "server"));
        ASSERT_EQ(kill(debugger.GetPid(), SIGSTOP), 0);
        const std::string command = "echo round" + std::to_string(round);
        // xdotool takes the rest of its line as the text to type: one call a step.
        const bool typed = imguios_test::RunCommand(
            "xdotool mousemove --window " + window.Id() + " " + vokra::test::Point(points.terminal->commandLine) + " click --window " +
            window.Id() + " 1 && xdotool type --window " + window.Id() + " '" + command + "' && xdotool key --window " +
            window.Id() + " Return");
        ASSERT_EQ(kill(debugger.GetPid(), SIGCONT), 0);
        ASSERT_TRUE(typed);
        ASSERT_EQ(vokra::test::WaitForWindow(debugger, "Vokra Debugger - Connected to " + endpoint), window.Id())
            << "round " << round << ": " << server->ReadErrors();
    }
    // The last command is seen to run before the program is closed.
    ASSERT_TRUE(RunInTerminal(window, *points.terminal, "echo done"));
    const std::optional<int> status = window.ExitFromFileMenu(debugger, *menu);
    ASSERT_TRUE(status.has_value()) << "still running after File > Exit";
    const std::string out = debugger.ReadOutput();
    for (int round = 0; round < kRounds; ++round) {
        EXPECT_NE(out.find("): round" + std::to_string(round) + "\n"), std::string::npos)
            << "the command of round " << round << " did not run as typed:\n" << out;
    }
    EXPECT_NE(out.find("): done\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Unknown command"), std::string::npos) << out;
}

TEST_F(PanelsWindowTest, TerminalDrawsInTheMonospaceFontAndItsConnectNamesTheServerInTheTitle) {
    ProgramProcess server;
    ASSERT_TRUE(server.Start(VOKRA_TEST_SERVER, {"session", "7341", "300"}, workDir, "server"));
    ASSERT_TRUE(server.WaitForOutput("Serving scenario", 30000)) << server.ReadErrors();
    const PanelPoints points = ProbePanelPoints();
    ASSERT_TRUE(points.terminal.has_value());
    const std::optional<vokra::test::MenuPoints> menu = vokra::test::ProbeMenuPoints();
    ASSERT_TRUE(menu.has_value());
    // Twenty l in the monospace font and in the GUI's proportional default font.
    const char* const text = "llllllllllllllllllll";
    float monoWidth = 0.0f, proportionalWidth = 0.0f;
    {
        vokra::test::GuiFrames gui;
        ImFont* mono = vokra::dbg::FindMonospaceFont(gui.Atlas());
        ImFont* proportional = gui.Atlas().Fonts[0];
        ASSERT_NE(mono, proportional);
        monoWidth = mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0.0f, text).x;
        proportionalWidth = proportional->CalcTextSizeA(proportional->FontSize, FLT_MAX, 0.0f, text).x;
    }

    ProgramProcess debugger;
    ASSERT_TRUE(debugger.Start(VOKRA_DEBUGGER, {}, workDir, "debugger"));
    const ProgramWindow window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - No Connection"), VOKRA_TEST_OUTPUT_DIR);
    ASSERT_FALSE(window.Id().empty()) << debugger.ReadErrors();
    ASSERT_TRUE(window.Key("Escape"));

    // A key that a loaded machine keeps down past the display's repeat delay types twice, and
    // the command is then another: such a round is typed again. The line to measure is the
    // width of twenty l in one font or the other.
    const auto measurable = [&](float width) {
        return std::fabs(width - monoWidth) < 0.15f * monoWidth || std::fabs(width - proportionalWidth) < 0.15f * proportionalWidth;
    };
    float width = 0.0f;
    for (int round = 0; round < 3 && !measurable(width); ++round) {
        ASSERT_TRUE(RunInTerminal(window, *points.terminal, "cls"));
        ASSERT_TRUE(RunInTerminal(window, *points.terminal, std::string("echo ") + text));
        const auto lineShown = [&](const imguios_test::Image& shot) { return measurable(LastLogLineWidth(shot, *points.terminal)); };
        width = LastLogLineWidth(window.ScreenshotWhen("font", lineShown, 10), *points.terminal);
    }
    EXPECT_LT(std::fabs(width - monoWidth), std::fabs(width - proportionalWidth))
        << "the line is " << width << " pixels wide: " << monoWidth << " in the monospace font, " << proportionalWidth
        << " in the proportional one";

    // Connected from the Terminal, the title names the server as it does for the dialog.
    const auto connected = [&] {
        for (int i = 0; i < 150; ++i) {
            if (vokra::test::RunAndRead("xdotool getwindowname " + window.Id()) == "Vokra Debugger - Connected to 127.0.0.1:7341") {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    };
    bool shown = false;
    for (int round = 0; round < 3 && !shown; ++round) {
        ASSERT_TRUE(RunInTerminal(window, *points.terminal, "connect 127.0.0.1:7341"));
        shown = connected();
    }
    EXPECT_TRUE(shown) << "the title is " << vokra::test::RunAndRead("xdotool getwindowname " + window.Id()) << "\n"
                       << debugger.ReadErrors() << server.ReadErrors();
    const std::optional<int> status = window.ExitFromFileMenu(debugger, *menu);
    ASSERT_TRUE(status.has_value()) << "still running after File > Exit";
    EXPECT_EQ(*status, 0);
}

}  // namespace

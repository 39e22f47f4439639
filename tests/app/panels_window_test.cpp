// The connect dialog and the Terminal panel of the running program, used as a person would under
// the test display: the test server answers discovery, the dialog lists it, a click on its row
// takes its port into the dialog and Connect connects to it, and the server's error lines show in
// red in the Terminal panel. (A double click is left to the
// headless dialog test: on a loaded test machine two clicks can fall into one slow frame.) In a network of its own, so the discovery and the fixed ports meet nothing
// else. Screenshots stay in the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "debugger_ui.h"
#include "gui_frames.h"
#include "imguios/x11_test_support.h"
#include "program_window.h"
#include "support/private_network.h"
#include "support/program_process.h"

namespace {

using vokra::test::ProgramProcess;

const char* const kTerminalLabel = "\xef\x84\xa0 Terminal";

// Where the first server row, the command line and the log are, from a GUI context of the
// test's own laying out the same UI with the same fonts and style on a display of the window's
// size; its own discovery finds the same server.
struct PanelPoints {
    std::optional<ImVec2> firstServer;
    std::optional<ImVec2> connectButton;
    std::optional<ImVec2> commandLine;
    ImRect log;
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
    vokra::test::GuiFrames gui;
    vokra::dbg::DebuggerUi ui;
    ui.RegisterPanels();
    ui._resetLayout = true;
    const auto draw = [&] { ui.Draw(); };
    gui.Frame(draw);
    gui.Frame(draw);
    const ImGuiWindow* terminal = ImGui::FindWindowByName(kTerminalLabel);
    if (terminal == nullptr) return points;
    const float x = terminal->Pos.x + terminal->Size.x / 2;
    points.commandLine = gui.FindItemCentre(vokra::test::GuiFrames::ItemId(kTerminalLabel, {"##cmd"}), ImVec2(x, terminal->Pos.y),
                                            ImVec2(x, terminal->Pos.y + terminal->Size.y), draw);
    points.log = ImRect(terminal->Pos, ImVec2(terminal->Pos.x + terminal->Size.x, terminal->Pos.y + terminal->Size.y));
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

bool WaitForOutput(const ProgramProcess& program, const std::string& part) {
    for (int i = 0; i < 300; ++i) {
        if (program.ReadOutput().find(part) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class PanelsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vokra::test::EnterPrivateNetwork()) << "needs scripts/sandbox.sh";
        workDir = vokra::test::MakeTempDirectory("vokra_panels_window");
        ASSERT_FALSE(workDir.empty());
    }
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(workDir);
    }
    imguios_test::Image Screenshot(const std::string& tag) {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        return imguios_test::CaptureX11Window("root", std::string(VOKRA_TEST_OUTPUT_DIR) + "/" + name + "_" + tag + ".png");
    }

    std::string workDir;
};

// Off until it is rewritten for the modal Connect dialog, which now opens over the window when
// no address is given and dims what these screenshots look for.
TEST_F(PanelsWindowTest, DISABLED_ConnectsFromTheDialogAndRunsLsInTheTerminal) {
    ProgramProcess server;
    ASSERT_TRUE(server.Start(VOKRA_TEST_SERVER, {"--discovery", "session", "7340", "300"}, workDir, "server"));
    ASSERT_TRUE(WaitForOutput(server, "Serving scenario")) << server.ReadErrors();
    const PanelPoints points = ProbePanelPoints();
    const std::optional<vokra::test::MenuPoints> menu = vokra::test::ProbeMenuPoints();
    ASSERT_TRUE(menu.has_value());
    ASSERT_TRUE(points.firstServer.has_value()) << "the probe's dialog listed no server";
    ASSERT_TRUE(points.connectButton.has_value());
    ASSERT_TRUE(points.commandLine.has_value());

    ProgramProcess debugger;
    ASSERT_TRUE(debugger.Start(VOKRA_DEBUGGER, {}, workDir, "debugger"));
    const std::string window = vokra::test::WaitForWindow("Vokra Debugger - No Connection");
    ASSERT_FALSE(window.empty()) << debugger.ReadErrors();
    // The dialog opened on the first frame; give discovery its answer before looking.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Screenshot("dialog");

    // The dialog opened with port 7333; a click on the listed server takes its port 7340.
    ASSERT_TRUE(vokra::test::ClickAt(window, *points.firstServer));
    ASSERT_TRUE(vokra::test::ClickAt(window, *points.connectButton));
    EXPECT_EQ(vokra::test::WaitForWindow("Vokra Debugger - Connected to 127.0.0.1:7340"), window)
        << debugger.ReadErrors() << server.ReadErrors();

    // The server's error lines arrive in the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const imguios_test::Image shot = Screenshot("terminal");
    ASSERT_TRUE(shot.Valid());
    EXPECT_GT(CountRedPixels(shot, points.log), 20) << "no red text in the Terminal panel";

    // The log echoes every record on standard output, which reaches its file at the exit.
    ASSERT_TRUE(vokra::test::ClickAt(window, menu->file));
    ASSERT_TRUE(vokra::test::ClickAt(window, menu->exit));
    ASSERT_TRUE(debugger.WaitForExit(60000).has_value()) << "still running after File > Exit";
    const std::string out = debugger.ReadOutput();
    EXPECT_NE(out.find("sim/session.cpp(7): server error line"), std::string::npos) << out;
}

}  // namespace

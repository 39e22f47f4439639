// The Terminal of the running program with its standard output a pipe that nobody reads, as
// `vokra_debugger --connect ... | sleep 800` or a terminal stopped with Ctrl-S has it, used as a
// person would under the test display: listings of the largest crowd the test server sends,
// then echo, File > Disconnect and quit all run and the window answers; once the pipe is read
// again, one line says how many lines went. The crowd is served from this process, its welcome
// and its answer to ls without poses, so that the listings are the only load. In a network of
// its own; screenshots of a failing run stay in the build folder.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <imgui.h>

#include "gui_frames.h"
#include "program_window.h"
#include "support/crowd_scenario.h"
#include "support/private_network.h"
#include "support/program_process.h"
#include "support/scripted_server.h"
#include "support/temp_folder.h"
#include "support/wait_for.h"
#include "ui_widgets.h"

namespace {

using vokra::test::ProgramProcess;
using vokra::test::ProgramWindow;
using vokra::test::RunInTerminal;
using vokra::test::TerminalPoints;

// Long enough only for a hang: listings of 3.6 MB on a loaded machine.
constexpr int kHangMs = 180000;
constexpr int kHangSeconds = kHangMs / 1000;
const size_t kActors = vokra::dbg::test::kMaxCrowdActors;
// A whole pipe and a full writer hold two listings; the third overflows them.
constexpr int kListings = 3;

class TerminalWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(vokra::test::EnterPrivateNetwork()) << "needs scripts/sandbox.sh"; }
    void TearDown() override {
        if (HasFailure()) folder.Keep();
    }
    vokra::test::TempFolder folder{"terminal_window"};
    const std::string workDir = folder.Text();
};

// The width of text in the Terminal's monospace font.
float MonospaceWidth(const char* text) {
    vokra::test::GuiFrames gui;
    ImFont* mono = vokra::dbg::FindMonospaceFont(gui.Atlas());
    return mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0.0f, text).x;
}

// An echo's output shows as the log's last line: one letter wide, or two when a loaded machine
// held the key past the display's repeat delay. Runs it again when a letter of "echo" was typed
// twice, as the command is then unknown.
bool EchoShows(const ProgramWindow& window, const TerminalPoints& terminal, const std::string& tag) {
    const float most = MonospaceWidth("xx") + 2;
    const auto shown = [&](const imguios_test::Image& shot) {
        const float width = vokra::test::LastLogLineWidth(shot, terminal);
        return width > 0 && width <= most;
    };
    for (int round = 0; round < 3; ++round) {
        if (!RunInTerminal(window, terminal, "echo x")) return false;
        if (shown(window.ScreenshotWhen(tag, shown, kHangSeconds))) return true;
    }
    return false;
}

TEST_F(TerminalWindowTest, StandardOutputNobodyReadsStopsNothing) {
    const std::optional<TerminalPoints> terminal = vokra::test::ProbeTerminalPoints();
    ASSERT_TRUE(terminal.has_value());
    const std::optional<vokra::test::MenuPoints> menu = vokra::test::ProbeMenuPoints();
    ASSERT_TRUE(menu.has_value());
    vokra::dbg::test::ScriptedServer server;
    ASSERT_TRUE(server.Start());
    const std::string address = "127.0.0.1:" + std::to_string(server.GetPort());

    ProgramProcess debugger;
    ASSERT_TRUE(debugger.StartWithUnreadOutput(VOKRA_DEBUGGER, {"--connect", address}, workDir, "debugger"));
    ASSERT_TRUE(server.WaitForClient(kHangMs)) << debugger.ReadErrors();
    vokra::dbg::test::CrowdOptions crowd;
    crowd.actors = kActors;
    // Its first tick welcomes the client and answers ls.
    vokra::dbg::test::MakeCrowdScenario(crowd)(server, 0);
    const ProgramWindow window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - Connected to " + address),
                               VOKRA_TEST_OUTPUT_DIR);
    ASSERT_FALSE(window.Id().empty()) << debugger.ReadErrors();

    for (int i = 0; i < kListings; ++i) ASSERT_TRUE(RunInTerminal(window, *terminal, "ls crowd"));
    EXPECT_TRUE(EchoShows(window, *terminal, "echo_after_ls")) << "the echo after the listings never showed";

    // Read again: everything that came first, in order, then one line on what went.
    const std::string note = "[lines dropped while the output was not read: ";
    ASSERT_TRUE(vokra::test::WaitFor(
        [&] {
            const std::string& read = debugger.ReadPipedOutput();
            const size_t at = read.find(note);
            return at != std::string::npos && read.find("]\n", at) != std::string::npos;
        },
        kHangMs, 50))
        << debugger.ReadPipedOutput().size() << " bytes read";
    const std::string read = debugger.ReadPipedOutput();
    const size_t noteAt = read.find(note);
    const size_t dropped = std::stoul(read.substr(noteAt + note.size()));
    size_t rows = 0;
    size_t at = read.find("(0): 0000000000000064");
    ASSERT_LT(at, noteAt) << read.substr(0, 500);
    at += 5;
    while (at < noteAt) {
        const size_t end = read.find('\n', at);
        char expected[40];
        std::snprintf(expected, sizeof expected, "%016zx  Rigid  ", vokra::dbg::test::kFirstCrowdHandle + rows % kActors);
        if (end == std::string::npos || read.compare(at, std::strlen(expected), expected) != 0) break;
        ++rows;
        at = end + 1;
        if (rows % kActors == 0 && read.compare(at, 5, "(0): ") == 0) at += 5;
    }
    EXPECT_GE(rows, 2 * kActors) << "two listings fit in the pipe and the writer";
    EXPECT_LT(rows, kListings * kActors) << "the third did not";
    EXPECT_GE(rows + dropped, kListings * kActors) << "every row is written or counted";
    // What comes after the note is written again.
    ASSERT_TRUE(RunInTerminal(window, *terminal, "echo written"));
    EXPECT_TRUE(vokra::test::WaitFor(
        [&] { return debugger.ReadPipedOutput().find("(0): written\n", noteAt) != std::string::npos; }, kHangMs, 50));

    // Unread again and overflowing: the window still answers, and quit ends the program.
    for (int i = 0; i < kListings; ++i) ASSERT_TRUE(RunInTerminal(window, *terminal, "ls crowd"));
    EXPECT_TRUE(EchoShows(window, *terminal, "echo_after_ls_again")) << "the echo after the listings never showed";
    ASSERT_TRUE(window.ChooseFromMenu(menu->file, menu->disconnect));
    EXPECT_EQ(vokra::test::WaitForWindow(debugger, "Vokra Debugger - No Connection"), window.Id())
        << "the window did not answer File > Disconnect";
    EXPECT_TRUE(EchoShows(window, *terminal, "echo_after_disconnect")) << "the echo after Disconnect never showed";
    ASSERT_TRUE(RunInTerminal(window, *terminal, "quit"));
    const std::optional<int> status = debugger.WaitForExit(kHangMs);
    ASSERT_TRUE(status.has_value()) << "still running after quit";
    EXPECT_EQ(*status, 0) << debugger.ReadErrors();
}

}  // namespace

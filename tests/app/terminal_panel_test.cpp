// The Terminal panel in a headless GUI context: commands typed into its command line, the
// history walked with the arrow keys, the log drawn in its channel colours and its context menu.
#include "terminal_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/headless_gui.h"
#include "debugger_ui.h"
#include "log_view.h"
#include "panel_draw.h"
#include "support/protocol_fixtures.h"
#include "support/scripted_server.h"
#include "support/wait_for.h"
#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {
namespace {

// Each test drives the panel through synthetic frames: input goes in by way of gui, Draw runs the
// panel's code on ui, and the checks read ui and its log directly. Nothing happens between frames,
// so a state set by hand shows its effect only after the next one.
class TerminalPanelTest : public ::testing::Test {
protected:
    // The focus request has to be taken up before a test types, or the first characters would land
    // nowhere; hence two frames before any test body runs.
    TerminalPanelTest() {
        ui._client = &client;
        ui._focusCommandInput = true;
        gui.Frames(2, body);
    }

    // As the UI's frame has it: the lines that waited for a command first, then the panel.
    void Draw() {
        RunWaitingCommands(ui);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 400));
        ImGui::Begin("Terminal", nullptr, ImGuiWindowFlags_NoDecoration);
        // Set anew in each frame, so a test can drop the client at any time by clearing
        // withClient. RunWaitingCommands above still sees the pointer of the frame before.
        ui._client = withClient ? &client : nullptr;
        DrawTerminalPanel(ui);
        ImGui::End();
    }
    // Captures only the fixture's address and reads the members when called. It can therefore
    // stand before them in the class, as long as no frame runs until they are all built.
    const vokra::test::HeadlessGui::Body body = [this] { Draw(); };

    // An empty line is submitted as a bare Enter, with no typing before it.
    void Submit(const char* line) {
        if (line[0] != '\0') gui.Type(line, body);
        gui.Press(ImGuiKey_Enter, body);
        gui.Frame(body);  // the command line takes the focus back
    }
    void Key(ImGuiKey key) { gui.Press(key, body); }

    std::vector<std::string> History() const { return {ui._history.begin(), ui._history.end()}; }
    // Copies under the log's mutex, so the result stays valid while later frames add lines. The
    // caller must not hold that mutex, which cannot be locked twice by one thread.
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(logView.GetState().mutex);
        std::vector<std::string> messages;
        for (const LogView::Line& line : logView.GetState().lines) messages.push_back(line.message);
        return messages;
    }
    static ImGuiWindow* Log() { return vokra::test::HeadlessGui::FindWindow("Terminal", "##termLog"); }

    // The order of these members matters: logView binds to a part of ui, so ui comes first, and ui
    // holds a pointer to client, so client is built before it and destroyed after it.
    DebugClient client;
    DebuggerUi ui;
    LogView& logView = ui._logView;
    bool withClient = true;
    vokra::test::HeadlessGui gui;
};

// Only a repeat of the entry just before is dropped: "pwd", "pwd" leaves one entry, while "pwd",
// "echo hi", "pwd" keeps three. An empty line is echoed as a bare prompt but not stored.
TEST_F(TerminalPanelTest, SubmittingEchoesWithThePromptAndKeepsTheHistoryFreeOfRepeats) {
    struct Case { std::vector<const char*> lines; std::vector<std::string> history; };
    const Case cases[] = {
        {{""}, {}},
        {{"pwd", "pwd"}, {"pwd"}},
        {{"pwd", "echo hi", "pwd"}, {"pwd", "echo hi", "pwd"}},
    };
    for (const Case& c : cases) {
        // One fixture serves every case, so log, history and position are reset together; a
        // position left over from a longer history would point past the emptied one.
        logView.Clear();
        ui._history.clear();
        ui._historyPos = 0;
        ui._focusCommandInput = true;
        gui.Frames(2, body);
        for (const char* line : c.lines) Submit(line);
        EXPECT_EQ(History(), c.history);
        // After a submit the position is one past the newest entry, which stands for the line
        // being typed.
        EXPECT_EQ(ui._historyPos, static_cast<int32_t>(c.history.size()));
        EXPECT_TRUE(ui._commandInput.empty());
        const std::vector<std::string> messages = Messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0], std::string("/> ") + c.lines[0]) << "the echo has no line break of its own";
    }
}

TEST_F(TerminalPanelTest, CommandsReachTheClientAndTheirOutputTheLog) {
    Submit("pwd");
    Submit("frobnicate");
    // Each command leaves two records, its echo and its output. There is no wait before the check:
    // both commands must be done by the time Submit returns.
    const std::vector<std::string> expected = {"/> pwd", "/\n", "/> frobnicate", "Unknown command: frobnicate\n"};
    std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(messages[i].find(expected[i]), std::string::npos) << messages[i];
    }
}

TEST_F(TerminalPanelTest, WithoutAClientCommandsAreOnlyEchoed) {
    withClient = false;
    Submit("pwd");
    // The prompt loses its path without a client: "> " here against "/> " elsewhere.
    EXPECT_EQ(Messages(), std::vector<std::string>{"> pwd"});
    EXPECT_EQ(History(), std::vector<std::string>{"pwd"});
}

TEST_F(TerminalPanelTest, ClsClearsTheLogWithItsEchoAndIsKeptInTheHistory) {
    logView.AddLine(LogChannel::Info, "before\n", "", 0);
    Submit("cls");
    // The echo goes into the log before the command runs, so clearing removes it along with the
    // older line.
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(History(), std::vector<std::string>{"cls"});
}

TEST_F(TerminalPanelTest, ArrowsWalkTheHistoryWithinItsBounds) {
    withClient = false;
    Submit("a");
    Submit("b");
    gui.Type("x", body);
    struct Step { ImGuiKey key; const char* shown; int32_t pos; };
    // With "a" and "b" stored, the walk starts at position 2 with "x" typed. Up gives "b" at 1 and
    // "a" at 0, where it stops; Down returns through "b" to 2, where the saved "x" comes back, and
    // stops there too.
    const Step steps[] = {{ImGuiKey_UpArrow, "b", 1},   {ImGuiKey_UpArrow, "a", 0},   {ImGuiKey_UpArrow, "a", 0},
                          {ImGuiKey_DownArrow, "b", 1}, {ImGuiKey_DownArrow, "x", 2}, {ImGuiKey_DownArrow, "x", 2}};
    for (const Step& step : steps) {
        Key(step.key);
        EXPECT_EQ(ui._commandInput, step.shown);
        EXPECT_EQ(ui._historyPos, step.pos);
    }
    // The browsed entry is what Enter submits; the walk starts again from the typed line.
    Key(ImGuiKey_UpArrow);
    Key(ImGuiKey_UpArrow);
    Key(ImGuiKey_Enter);
    gui.Frame(body);
    // The newest entry is "b", so the recalled "a" is no repeat and is appended, which moves the
    // position to 3.
    EXPECT_EQ(History(), (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(ui._historyPos, 3);
    EXPECT_TRUE(ui._savedInput.empty());
}

// The command line keeps the keyboard across Return: what is typed in the very next frame, keys
// and characters alike, lands in it, as when a person types on while a slow frame runs.
TEST_F(TerminalPanelTest, WhatIsTypedInTheFrameAfterReturnLandsInTheCommandLine) {
    ImGuiIO& io = ImGui::GetIO();
    gui.Type("echo a", body);
    // The keys are set by hand, frame by frame, because the text has to arrive in the frame
    // directly after the one that sees Enter.
    io.KeysDown[io.KeyMap[ImGuiKey_Enter]] = true;
    gui.Frame(body);
    io.KeysDown[io.KeyMap[ImGuiKey_Enter]] = false;
    io.AddInputCharactersUTF8("echo bc");
    io.KeysDown[io.KeyMap[ImGuiKey_Backspace]] = true;
    gui.Frame(body);
    io.KeysDown[io.KeyMap[ImGuiKey_Backspace]] = false;
    gui.Frame(body);
    // Characters are taken before keys within a frame: "echo bc" goes in first, then Backspace
    // removes the "c".
    EXPECT_EQ(ui._commandInput, "echo b");
    Key(ImGuiKey_Enter);
    io.KeysDown[io.KeyMap[ImGuiKey_UpArrow]] = true;
    gui.Frame(body);
    io.KeysDown[io.KeyMap[ImGuiKey_UpArrow]] = false;
    gui.Frame(body);
    EXPECT_EQ(ui._commandInput, "echo b") << "Up right after Return recalls the line";
    const std::vector<std::string> expected = {"/> echo a", "a\n", "/> echo b", "b\n"};
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NE(messages[i].find(expected[i]), std::string::npos) << messages[i];
}

// A line entered while a command still waits for the server runs, and is echoed, once that
// command is done: the frames go on meanwhile, and the log reads as if each line had waited.
TEST_F(TerminalPanelTest, LinesEnteredWhileACommandWaitsRunAfterItsOutput) {
    dbg::test::ScriptedServer server;
    ASSERT_TRUE(server.Start());
    client.Connect("127.0.0.1", server.GetPort());
    ASSERT_TRUE(server.WaitForClient(5000));
    server.SendWelcome(dbg::test::MakeWelcome({}));
    ASSERT_TRUE(vokra::test::WaitFor([&] { return client.IsConnected(); }, 5000));
    server.HoldAnswers();
    // The exact list below has to start with the echo of ping, whatever was logged while
    // connecting.
    logView.Clear();
    Submit("ping");
    Submit("echo after");
    ASSERT_TRUE(server.WaitForRequests(1, 5000));
    gui.Frame(body);
    // The second line is neither run nor echoed yet; it sits in the waiting queue while ping has
    // no answer.
    EXPECT_EQ(Messages(), std::vector<std::string>{"/> ping"});
    EXPECT_EQ(ui._waitingCommands.size(), 1u);
    server.ReleaseAnswers(6);
    // Frames are drawn inside the wait because Draw is what starts waiting lines. An empty queue
    // alone is not enough, as the line taken from it last may still be running.
    ASSERT_TRUE(vokra::test::WaitFor([&] {
        gui.Frame(body);
        return ui._waitingCommands.empty() && !client.IsCommandRunning();
    }, 5000));
    const std::vector<std::string> messages = Messages();
    // One echo and six lines of ping, then one echo and its output, make nine.
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages[0], "/> ping");
    for (size_t i = 1; i <= 6; ++i) EXPECT_EQ(messages[i].find("ping: "), 0u) << messages[i];
    EXPECT_EQ(messages[7], "/> echo after");
    EXPECT_EQ(messages[8].find("after"), 0u) << messages[8];
}

TEST_F(TerminalPanelTest, UpOnAnEmptyHistoryKeepsTheTypedLine) {
    gui.Type("typed", body);
    Key(ImGuiKey_UpArrow);
    Key(ImGuiKey_DownArrow);
    EXPECT_EQ(ui._commandInput, "typed");
    // Position 0 is also the end of an empty history, so neither key has anywhere to go and the
    // typed text must not be replaced.
    EXPECT_EQ(ui._historyPos, 0);
}

TEST_F(TerminalPanelTest, LinesAreDrawnInTheirChannelColours) {
    struct Case { LogChannel channel; ImVec4 color; };
    const Case cases[] = {{LogChannel::Verbose, {1, 1, 1, 1}}, {LogChannel::Info, {1, 1, 1, 1}},
                          {LogChannel::Warning, {1, 1, 0, 1}}, {LogChannel::Error, {1, 0, 0, 1}}};
    for (const Case& c : cases) {
        logView.Clear();
        logView.AddLine(c.channel, "line\n", "", 0);
        gui.Frame(body);
        EXPECT_TRUE(vokra::test::HeadlessGui::Drew(Log(), c.color)) << static_cast<int>(c.channel);
        for (const Case& other : cases) {
            // Red is 1 in all these colours, so green and blue tell them apart. Verbose and Info
            // are both white and are not held against each other.
            if (other.color.y != c.color.y || other.color.z != c.color.z) {
                EXPECT_FALSE(vokra::test::HeadlessGui::Drew(Log(), other.color)) << static_cast<int>(c.channel);
            }
        }
    }
}

TEST_F(TerminalPanelTest, NewLinesScrollToTheBottomOnce) {
    for (int i = 0; i < 200; ++i) logView.AddLine(LogChannel::Info, "line " + std::to_string(i) + "\n", "", 0);
    gui.Frames(2, body);
    // Without an overflowing log both scroll values would be 0 and the next check would pass for
    // nothing.
    ASSERT_GT(Log()->ScrollMax.y, 0);
    EXPECT_FLOAT_EQ(Log()->Scroll.y, Log()->ScrollMax.y);
    // Scrolled up by the user, the region stays put until the next line arrives.
    ImGui::SetScrollY(Log(), 0);
    gui.Frames(2, body);
    EXPECT_FLOAT_EQ(Log()->Scroll.y, 0);
    logView.AddLine(LogChannel::Info, "one more\n", "", 0);
    gui.Frames(2, body);
    EXPECT_FLOAT_EQ(Log()->Scroll.y, Log()->ScrollMax.y);
}

TEST_F(TerminalPanelTest, DrawingTakesTheAlert) {
    logView.AddLine(LogChannel::Warning, "careful\n", "", 0);
    EXPECT_TRUE(logView.HasAlert());
    gui.Frame(body);
    EXPECT_FALSE(logView.HasAlert());
}

// Messages are joined exactly as stored, with no separator and no source position: "second" has no
// line break, and the one after it in the copy comes from the start of "\nthird\n".
TEST_F(TerminalPanelTest, ContextMenuCopiesTheMessagesAsStoredAndClears) {
    logView.AddLine(LogChannel::Info, "first\n", "a.cpp", 3);
    logView.AddLine(LogChannel::Error, "second", "", 0);
    logView.AddLine(LogChannel::Warning, "\nthird\n", "", 0);
    gui.Frame(body);
    const ImVec2 inside(Log()->Pos.x + 50, Log()->Pos.y + 50);
    gui.ClickAt(inside, body, 1);
    ImGuiWindow* menu = ImGui::GetCurrentContext()->NavWindow;
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->Flags & ImGuiWindowFlags_Popup);
    // The menu's first item is "Copy", the second "Clear", each one line of the popup.
    const float line = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 copy(menu->DC.CursorStartPos.x + 10, menu->DC.CursorStartPos.y + ImGui::GetFontSize() / 2);
    gui.ClickAt(copy, body);
    EXPECT_STREQ(ImGui::GetClipboardText(), "first\nsecond\nthird\n");

    // Choosing an item closes the popup, so it has to be opened again for the second one.
    gui.ClickAt(inside, body, 1);
    menu = ImGui::GetCurrentContext()->NavWindow;
    ASSERT_NE(menu, nullptr);
    gui.ClickAt(ImVec2(menu->DC.CursorStartPos.x + 10, menu->DC.CursorStartPos.y + line + ImGui::GetFontSize() / 2), body);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(TerminalPanelTest, OddLinesAreDrawnWhole) {
    // The lengths are given where a literal needs them: "nul\0inside\n" is 11 bytes, and without
    // the count the string would end at the nul. The percent signs must come out as text, not be
    // read as a format.
    const std::string lines[] = {std::string(100000, 'w'), "", std::string("\xff\xfe\xc3", 3), "%s%n%d%%",
                                 std::string("nul\0inside\n", 11), "\xe2\x80\xae right to left\n"};
    for (const std::string& line : lines) logView.AddLine(LogChannel::Info, line, "", 0);
    gui.Frames(2, body);
    EXPECT_GT(Log()->ContentSize.x, 800) << "the long line scrolls sideways";
    // Opens the context menu over these lines too; the frames only have to run through.
    gui.ClickAt(ImVec2(Log()->Pos.x + 50, Log()->Pos.y + 50), body, 1);
}

// A listing of 100,000 actors, one record of a line each (as the view keeps the terminal's ls of
// the largest crowd): the log region has a row for every actor, below the line before it.
TEST_F(TerminalPanelTest, AListingOfOneLineAnActorShowsARowForEveryActor) {
    constexpr size_t kActors = 100000;
    std::string listing;
    for (size_t i = 0; i < kActors; ++i) listing += Format("%016zx  Rigid  box %zu\n", 100 + i, i);
    logView.AddLine(LogChannel::Info, "/> ls crowd", "", 0);
    logView.AddLine(LogChannel::Info, listing, "", 0);
    gui.Frames(2, body);
    // The extra row is the echoed command. The half-row tolerance catches a single missing row, or
    // an empty one added after the listing's last line break, and the ratio only holds if rows
    // have no spacing between them.
    EXPECT_NEAR(Log()->ContentSize.y / ImGui::GetTextLineHeight(), kActors + 1, 0.5);
}

}  // namespace
}  // namespace vokra::dbg

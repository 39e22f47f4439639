#include "program_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "debugger_ui.h"
#include "gui_frames.h"
#include "support/child_process.h"
#include "support/program_process.h"
#include "support/protocol_fixtures.h"
#include "support/scripted_server.h"
#include "vokra_debugger/debug_client.h"

namespace vokra::test {
namespace {

constexpr int kWindowWaitSeconds = 90;
// Long enough for several frames of the slowest build on a loaded machine.
constexpr int kLookSeconds = 30;
constexpr int kExitWaitMs = 60000;
// The command line's prompt stands within this many pixels of the Terminal panel's left edge.
constexpr float kPromptWidth = 32.0f;

// A lit item's pixels blend its colour with a background that is itself translucent in places
// (popups): a little looser than the checks of solid colours.
constexpr int kLitTolerance = 16;
// What the main window clears to before the UI draws.
const ImVec4 kClearColour(0.0f, 0.0f, 0.0f, 1.0f);

// The colour over the backdrop, as blending writes it to the screen.
ImVec4 Over(const ImVec4& colour, const ImVec4& backdrop) {
    const float a = colour.w;
    return ImVec4(colour.x * a + backdrop.x * (1 - a), colour.y * a + backdrop.y * (1 - a),
                  colour.z * a + backdrop.z * (1 - a), 1.0f);
}

ScreenColour OnScreen(const ImVec4& colour) {
    const ImU32 packed = ImGui::ColorConvertFloat4ToU32(colour);
    return {static_cast<int>(packed >> IM_COL32_R_SHIFT & 0xFF), static_cast<int>(packed >> IM_COL32_G_SHIFT & 0xFF),
            static_cast<int>(packed >> IM_COL32_B_SHIFT & 0xFF)};
}

// The style the program's UI leaves after drawing a frame in a GUI context set up as its own.
ProgramPalette ProbePalette() {
    GuiFrames gui;
    dbg::DebuggerUi ui;
    ui.RegisterPanels();
    gui.Frame([&] { ui.Draw(); });
    const ImVec4* c = ImGui::GetStyle().Colors;
    const ImVec4 panel = Over(c[ImGuiCol_WindowBg], kClearColour);
    const ImVec4 popup = Over(c[ImGuiCol_PopupBg], panel);
    ProgramPalette palette;
    palette.menuBar = OnScreen(Over(c[ImGuiCol_MenuBarBg], kClearColour));
    palette.focusedTitle = OnScreen(Over(c[ImGuiCol_TitleBgActive], kClearColour));
    palette.panelBackground = OnScreen(panel);
    palette.heldButton = OnScreen(Over(c[ImGuiCol_ButtonActive], panel));
    palette.heldRow = OnScreen(Over(c[ImGuiCol_HeaderActive], panel));
    palette.litButton = OnScreen(Over(c[ImGuiCol_ButtonHovered], panel));
    for (const ImVec4& below : {panel, popup, Over(c[ImGuiCol_MenuBarBg], kClearColour)}) {
        palette.litRows.push_back(OnScreen(Over(c[ImGuiCol_HeaderHovered], below)));
    }
    return palette;
}

// Screenshots taken outside a test (by a benchmark) carry no test's name.
std::string TestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info != nullptr ? info->name() : "program";
}

}  // namespace

std::string RunAndRead(const std::string& command) {
    std::string out = RunShellCommand(command).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string WaitForWindow(const ProgramProcess& process, const std::string& title) {
    const std::string id = RunAndRead("timeout " + std::to_string(kWindowWaitSeconds) + " xdotool search --sync --all --pid " +
                                      std::to_string(process.GetPid()) + " --name '^" + title + "$' 2>/dev/null");
    // Several matches come one a line: the first is the window.
    return id.substr(0, id.find('\n'));
}

std::string Point(ImVec2 p) {
    return std::to_string(static_cast<int>(p.x)) + " " + std::to_string(static_cast<int>(p.y));
}

bool Near(const uint8_t* pixel, int r, int g, int b, int tolerance) {
    return std::abs(pixel[0] - r) <= tolerance && std::abs(pixel[1] - g) <= tolerance && std::abs(pixel[2] - b) <= tolerance;
}

bool Near(const uint8_t* pixel, ScreenColour colour, int tolerance) {
    return Near(pixel, colour.r, colour.g, colour.b, tolerance);
}

const ProgramPalette& Palette() {
    static const ProgramPalette s_palette = ProbePalette();
    return s_palette;
}

bool IsLit(const uint8_t* pixel) {
    const ProgramPalette& palette = Palette();
    if (Near(pixel, palette.litButton, kLitTolerance)) return true;
    for (const ScreenColour& row : palette.litRows) {
        if (Near(pixel, row, kLitTolerance)) return true;
    }
    return false;
}
bool IsHeldButton(const uint8_t* pixel) { return Near(pixel, Palette().heldButton, 12); }
bool IsHeldRow(const uint8_t* pixel) { return Near(pixel, Palette().heldRow, 10); }

bool ShowsAround(const imguios_test::Image& shot, ImVec2 p, const PixelCheck& check) {
    if (!shot.Valid()) return false;
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
            const int x = static_cast<int>(p.x) + dx;
            const int y = static_cast<int>(p.y) + dy;
            if (x >= 0 && y >= 0 && x < shot.width && y < shot.height && check(shot.At(x, y))) return true;
        }
    }
    return false;
}

bool ShowsConnectDialog(const imguios_test::Image& shot) {
    return shot.Valid() && Near(shot.At(960, 350), Palette().focusedTitle, 8);
}

ImVec2 ScreenSize() {
    int width = 0;
    int height = 0;
    if (std::sscanf(RunAndRead("xdotool getdisplaygeometry").c_str(), "%d %d", &width, &height) != 2) return ImVec2();
    return ImVec2(static_cast<float>(width), static_cast<float>(height));
}

std::optional<MenuPoints> ProbeMenuPoints(ImVec2 display) {
    MenuPoints points;
    GuiFrames gui;
    ImGui::GetIO().DisplaySize = display;
    dbg::DebuggerUi ui;
    ui.RegisterPanels();
    ui._resetLayout = true;
    const auto draw = [&] { ui.Draw(); };
    gui.Frame(draw);
    const ImGuiWindow* viewport = ImGui::FindWindowByName("\xef\x86\xb3 Viewport");
    if (viewport == nullptr) return std::nullopt;
    points.viewport = viewport->Rect();
    const float y = ImGui::GetFrameHeight() / 2;
    if (!gui.ClickItem("##MainMenuBar", {"##menubar", "File"}, ImVec2(1, y), ImVec2(400, y), draw, &points.file)) {
        return std::nullopt;
    }
    // The entry of the menu that is open, found down the middle of its popup.
    const auto findEntry = [&](const char* label, ImVec2* at) {
        const ImGuiWindow* popup = ImGui::FindWindowByName("##Menu_00");
        if (popup == nullptr) return false;
        const float x = popup->Pos.x + popup->Size.x / 2;
        return gui.ClickItem("##Menu_00", {label}, ImVec2(x, popup->Pos.y), ImVec2(x, popup->Pos.y + popup->Size.y), draw,
                             at);
    };
    if (!findEntry("Exit", &points.exit)) return std::nullopt;
    if (!gui.ClickItem("##MainMenuBar", {"##menubar", "File"}, ImVec2(1, y), ImVec2(400, y), draw) ||
        !findEntry("Disconnect", &points.disconnect)) {
        return std::nullopt;
    }
    if (!gui.ClickItem("##MainMenuBar", {"##menubar", "Windows"}, ImVec2(1, y), ImVec2(400, y), draw, &points.windows)) {
        return std::nullopt;
    }
    if (!findEntry("Reset Layout", &points.resetLayout)) return std::nullopt;
    gui.Frame(draw);
    // Without a render scene the panel draws no image but keeps its size, and the cursor stays
    // at the corner the image would start from.
    const ImVec2 imageCorner = viewport->DC.CursorPos;
    points.viewportImage = ImRect(imageCorner, ImVec2(imageCorner.x + static_cast<float>(ui._viewportSize[0]),
                                                      imageCorner.y + static_cast<float>(ui._viewportSize[1])));
    const char* const terminalLabel = "\xef\x84\xa0 Terminal";
    const ImGuiWindow* terminal = ImGui::FindWindowByName(terminalLabel);
    if (terminal == nullptr) return std::nullopt;
    const float titleY = terminal->Pos.y + terminal->TitleBarHeight() / 2;
    const float right = terminal->Pos.x + terminal->Size.x;
    const std::optional<ImVec2> close = gui.FindItemCentre(GuiFrames::ItemId(terminalLabel, {"#CLOSE"}),
                                                           ImVec2(right - 80, titleY), ImVec2(right, titleY), draw);
    if (!close) return std::nullopt;
    points.closeButtonOffset = ImVec2(close->x - right, close->y - terminal->Pos.y);
    return points;
}

StepControlPoints ProbeStepControlPoints(ImVec2 display) {
    StepControlPoints points;
    dbg::test::ScriptedServer server;
    server.StartInProc();
    dbg::DebugClient client;
    client.ConnectInProc(server.GetMessageServer());
    if (!server.WaitForClient(10000)) return points;
    server.SendWelcome(dbg::test::MakeWelcome({{1, "main"}}));
    for (int i = 0; i < 500 && client.GetSelectedScene().value == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    GuiFrames gui;
    ImGui::GetIO().DisplaySize = display;
    dbg::DebuggerUi ui;
    ui.RegisterPanels();
    ui._client = &client;
    ui._resetLayout = true;
    const auto draw = [&] { ui.Draw(); };
    gui.Frame(draw);
    const char* const viewport = "\xef\x86\xb3 Viewport";
    const ImGuiWindow* window = ImGui::FindWindowByName(viewport);
    if (window == nullptr) return points;
    // Along the toolbar's row, or the row below it, where a narrow panel puts the step controls.
    const auto find = [&](const char* label) {
        std::optional<ImVec2> at;
        for (int row = 0; row < 2 && !at; ++row) {
            const float y = window->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2 + row * ImGui::GetFrameHeightWithSpacing();
            at = gui.FindItemCentre(GuiFrames::ItemId(viewport, {label}), ImVec2(window->Pos.x, y),
                                    ImVec2(window->Pos.x + window->Size.x, y), draw);
        }
        return at;
    };
    points.restore = find("\xef\x8b\xb1");
    points.play = find("\xef\x81\x8b");
    points.step = find("\xef\x81\x91");
    points.fastForward = find("\xef\x81\x90");
    return points;
}

std::optional<DialogPoints> ProbeConnectDialog(ImVec2 display) {
    GuiFrames gui;
    ImGui::GetIO().DisplaySize = display;
    dbg::DebuggerUi ui;
    ui.RegisterPanels();
    ui._resetLayout = true;
    ui._openConnectDialog = true;
    const auto draw = [&] { ui.Draw(); };
    // The dialog is laid out in the frame it opens and placed in the next.
    gui.Frame(draw);
    gui.Frame(draw);
    const ImGuiWindow* dialog = ImGui::FindWindowByName("Connect");
    if (dialog == nullptr) return std::nullopt;
    DialogPoints points;
    points.rect = dialog->Rect();
    points.title = ImVec2(points.rect.GetCenter().x, points.rect.Min.y + dialog->TitleBarHeight() / 2);
    // The buttons are the dialog's last row.
    const float y = points.rect.Max.y - dialog->WindowPadding.y - ImGui::GetFrameHeight() / 2;
    const std::optional<ImVec2> cancel = gui.FindItemCentre(GuiFrames::ItemId("Connect", {"Cancel"}),
                                                            ImVec2(points.rect.Min.x, y), ImVec2(points.rect.Max.x, y), draw);
    if (!cancel) return std::nullopt;
    points.cancel = *cancel;
    return points;
}

std::optional<TerminalPoints> ProbeTerminalPoints() {
    GuiFrames gui;
    dbg::DebuggerUi ui;
    ui.RegisterPanels();
    ui._resetLayout = true;
    const auto draw = [&] { ui.Draw(); };
    gui.Frame(draw);
    gui.Frame(draw);
    const char* const terminalLabel = "\xef\x84\xa0 Terminal";
    const ImGuiWindow* terminal = ImGui::FindWindowByName(terminalLabel);
    if (terminal == nullptr) return std::nullopt;
    const float x = terminal->Pos.x + terminal->Size.x / 2;
    const std::optional<ImVec2> commandLine = gui.FindItemCentre(
        GuiFrames::ItemId(terminalLabel, {"##cmd"}), ImVec2(x, terminal->Pos.y), ImVec2(x, terminal->Pos.y + terminal->Size.y), draw);
    if (!commandLine) return std::nullopt;
    return TerminalPoints{*commandLine, terminal->Rect()};
}

std::optional<ImVec2> ProbeCommandLinePoint() {
    const std::optional<TerminalPoints> terminal = ProbeTerminalPoints();
    if (!terminal) return std::nullopt;
    return terminal->commandLine;
}

int CountTextPixels(const imguios_test::Image& shot, const ImRect& area) {
    int count = 0;
    for (int y = static_cast<int>(area.Min.y); y < static_cast<int>(area.Max.y) && y < shot.height; ++y) {
        for (int x = static_cast<int>(area.Min.x); x < static_cast<int>(area.Max.x) && x < shot.width; ++x) {
            const uint8_t* p = shot.At(x, y);
            if (p[0] > 150 && p[1] > 150 && p[2] > 150) ++count;
        }
    }
    return count;
}

ImRect CommandLineStrip(const TerminalPoints& terminal) {
    return ImRect(ImVec2(terminal.panel.Min.x, terminal.commandLine.y - 7), ImVec2(terminal.panel.Max.x, terminal.commandLine.y + 7));
}

float LastLogLineWidth(const imguios_test::Image& shot, const TerminalPoints& terminal) {
    const int left = static_cast<int>(terminal.panel.Min.x) + 4;
    const int right = static_cast<int>(terminal.panel.Max.x) - 30;  // clear of the scroll bar
    const int top = static_cast<int>(terminal.panel.Min.y) + 30;   // below the title bar
    const int bottom = static_cast<int>(terminal.commandLine.y) - 14;
    const auto bright = [&](int x, int y) {
        const uint8_t* p = shot.At(x, y);
        return p[0] > 150 && p[1] > 150 && p[2] > 150;
    };
    int lowest = -1;
    for (int y = bottom; y >= top && lowest < 0; --y) {
        for (int x = left; x < right && lowest < 0; ++x) {
            if (bright(x, y)) lowest = y;
        }
    }
    if (lowest < 0) return 0.0f;
    int minX = right, maxX = left;
    for (int y = lowest; y > lowest - 12; --y) {
        for (int x = left; x < right; ++x) {
            if (!bright(x, y)) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
        }
    }
    return static_cast<float>(maxX - minX + 1);
}

// The command line takes the keyboard when clicked: what is typed shows in it. Typing into
// nothing inserts nothing, so a click that a slow frame let slip is given again, after emptying
// the line in case the text did land but showed too late. Two letters light few pixels; the
// caret alone shows only once the line holds the keyboard, and then the letters land too.
bool RunInTerminal(const ProgramWindow& window, const TerminalPoints& terminal, const std::string& command) {
    const ImRect line = CommandLineStrip(terminal);
    // The empty line as the window draws it: its prompt shown, no dialog over the panels. A
    // picture of a window still laying out its first frames shows no prompt, and a line that
    // then empties looks fuller than that.
    const ImRect prompt(line.Min, ImVec2(line.Min.x + kPromptWidth, line.Max.y));
    const auto drawn = [&](const imguios_test::Image& s) {
        return !ShowsConnectDialog(s) && CountTextPixels(s, prompt) > 0;
    };
    const int empty = CountTextPixels(window.ScreenshotWhen("command_line", drawn), line);
    const auto typed = [&](const imguios_test::Image& s) { return CountTextPixels(s, line) > empty + 20; };
    bool shown = false;
    for (int round = 0; round < 3 && !shown; ++round) {
        if (!imguios_test::RunCommand("xdotool mousemove --window " + window.Id() + " " +
                                      Point(terminal.commandLine) + " click --window " + window.Id() + " 1")) {
            return false;
        }
        // The click's frame first: the characters go to whatever holds the keyboard then.
        window.ScreenshotWhen("command_line", [](const imguios_test::Image&) { return true; });
        if (round > 0 && !window.Key("ctrl+a BackSpace")) return false;
        if (!window.Type(command)) return false;
        shown = typed(window.ScreenshotWhen("command_line", typed, 10));
    }
    if (!shown) {
        ADD_FAILURE() << "the command line did not take the typed text " << command;
        return false;
    }
    // Return runs it: the line empties.
    if (!window.Key("Return")) return false;
    const auto ran = [&](const imguios_test::Image& s) { return CountTextPixels(s, line) <= empty + 25; };
    if (!ran(window.ScreenshotWhen("command_line", ran))) {
        ADD_FAILURE() << "Return did not run " << command;
        return false;
    }
    return true;
}

imguios_test::Image ProgramWindow::Screenshot(const std::string& tag) const {
    return imguios_test::CaptureX11Window("root", _shotDir + "/" + TestName() + "_" + tag + ".png");
}

imguios_test::Image ProgramWindow::ScreenshotWhen(const std::string& tag,
                                                  const std::function<bool(const imguios_test::Image&)>& check,
                                                  int seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    imguios_test::Image shot;
    do {
        shot = Screenshot(tag);
        if (shot.Valid() && check(shot)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return shot;
}

bool ProgramWindow::Xdotool(const std::string& arguments) const { return imguios_test::RunCommand("xdotool " + arguments); }

bool ProgramWindow::Hover(ImVec2 p, const std::string& tag, const PixelCheck& lit) const {
    if (!Xdotool("mousemove --window " + _id + " " + Point(p))) return false;
    return ShowsAround(
        ScreenshotWhen(tag, [&](const imguios_test::Image& shot) { return ShowsAround(shot, p, lit); }, kLookSeconds), p,
        lit);
}

bool ProgramWindow::Click(ImVec2 p, const std::string& tag, const PixelCheck& held) const {
    if (!Hover(p, tag)) {
        ADD_FAILURE() << "nothing lit under the pointer at " << Point(p) << " (" << tag << ")";
        return false;
    }
    if (!Xdotool("mousedown --window " + _id + " 1")) return false;
    const bool seenHeld = ShowsAround(
        ScreenshotWhen(tag, [&](const imguios_test::Image& shot) { return ShowsAround(shot, p, held); }, kLookSeconds), p,
        held);
    // Released whatever was seen, so no button stays down for the next step.
    const bool released = Xdotool("mouseup --window " + _id + " 1");
    if (!seenHeld) ADD_FAILURE() << "the item at " << Point(p) << " never showed held (" << tag << ")";
    return seenHeld && released;
}

bool ProgramWindow::Drag(int button, ImVec2 from, ImVec2 step, int steps) const {
    const std::string b = std::to_string(button);
    std::string command = "mousemove --window " + _id + " " + Point(from) + " sleep 0.3 mousedown --window " + _id +
                          " " + b + " sleep 0.3";
    // "--" so that a negative step is not read as an option.
    for (int i = 0; i < steps; ++i) command += " mousemove_relative -- " + Point(step) + " sleep 0.15";
    return Xdotool(command + " mouseup --window " + _id + " " + b);
}

bool ProgramWindow::HoldKey(const std::string& key, double seconds) const {
    return Xdotool("keydown --window " + _id + " " + key + " sleep " + std::to_string(seconds) + " keyup --window " + _id +
                   " " + key);
}

bool ProgramWindow::Key(const std::string& keys) const { return Xdotool("key --window " + _id + " " + keys); }

bool ProgramWindow::Type(const std::string& text) const {
    // The characters queue up in the GUI whatever the frame rate; only the line's own keys need
    // the shell's care.
    return Xdotool("type --window " + _id + " '" + text + "'");
}

bool ProgramWindow::ChooseFromMenu(ImVec2 menu, ImVec2 entry) const {
    // The menu opens as its button goes down and stays open after the release; the GUI
    // takes a press even when press and release fall within one slow frame. Whether it opened
    // is read from the screen where the entry stands: the menu's background lets the panel behind it
    // show through, so its colour there depends on that panel, but that it changed does not. A
    // second click would close the menu again, so a round starts only with the menu closed.
    bool open = false;
    for (int round = 0; round < 3 && !open; ++round) {
        if (!Hover(menu, "menu")) continue;
        const imguios_test::Image closed = Screenshot("menu");
        if (!closed.Valid() || !Xdotool("click --window " + _id + " 1")) return false;
        const auto changed = [&](const imguios_test::Image& shot) {
            return shot.width == closed.width && shot.height == closed.height &&
                   ShowsAround(shot, entry, [&](const uint8_t* pixel) {
                       const uint8_t* before = closed.rgb.data() + (pixel - shot.rgb.data());
                       return !Near(pixel, before[0], before[1], before[2], 3);
                   });
        };
        open = changed(ScreenshotWhen("menu", changed, kLookSeconds));
    }
    if (!open || !Hover(entry, "menu")) {
        ADD_FAILURE() << "the menu at " << Point(menu) << " did not open";
        return false;
    }
    // A menu entry shows no held look either; it acts on the release, which the GUI takes in a
    // later frame than the press however fast they come.
    return Xdotool("click --window " + _id + " 1");
}

std::optional<int> ProgramWindow::ExitFromFileMenu(ProgramProcess& process, const MenuPoints& menu) const {
    if (!ChooseFromMenu(menu.file, menu.exit)) return std::nullopt;
    return process.WaitForExit(kExitWaitMs);
}

}  // namespace vokra::test

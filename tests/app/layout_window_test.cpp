// Where the running program's panels stand and what they show of themselves, as a person sees
// them under the test display: the Terminal's command line inside its panel, panels placed by hand
// in front after a restart, a panel dragged away and back by its title bar, and the Properties
// labels at small window sizes. The points to look at come from a GUI context of the test's own
// that lays out the same UI with the same fonts and style on a display of the window's size.
// Each test runs in a network of its own; screenshots of a failing run stay in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cfloat>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/headless_gui.h"
#include "debugger_ui.h"
#include "default_layout.h"
#include "gui_frames.h"
#include "imguios/x11_test_support.h"
#include "program_window.h"
#include "support/private_network.h"
#include "support/program_process.h"
#include "support/temp_folder.h"
#include "support/wait_for.h"
#include "support/whole_file.h"
#include "ui_widgets.h"

namespace {

using vokra::test::GuiFrames;
using vokra::test::Near;
using vokra::test::ProgramProcess;
using vokra::test::ProgramWindow;

const char* const kSceneLabel = "\xef\x83\xa8 Scene";
const char* const kPropertiesLabel = "\xef\x87\x9e Properties";
const char* const kTerminalLabel = "\xef\x84\xa0 Terminal";

// Text drawn in the style's text colour, white.
bool IsText(const uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; }

int CountText(const imguios_test::Image& shot, const ImRect& area) {
    int count = 0;
    for (int y = std::max(0, static_cast<int>(area.Min.y)); y < static_cast<int>(area.Max.y) && y < shot.height; ++y) {
        for (int x = std::max(0, static_cast<int>(area.Min.x)); x < static_cast<int>(area.Max.x) && x < shot.width; ++x) {
            if (IsText(shot.At(x, y))) ++count;
        }
    }
    return count;
}

// The rows of the area that hold text, top and bottom; nothing when none does.
std::optional<std::pair<int, int>> TextRows(const imguios_test::Image& shot, const ImRect& area) {
    std::optional<std::pair<int, int>> rows;
    for (int y = static_cast<int>(area.Min.y); y < static_cast<int>(area.Max.y); ++y) {
        if (CountText(shot, ImRect(ImVec2(area.Min.x, static_cast<float>(y)), ImVec2(area.Max.x, static_cast<float>(y + 1)))) == 0) {
            continue;
        }
        if (!rows) rows = std::make_pair(y, y);
        rows->second = y;
    }
    return rows;
}

// Pixels of the area that differ between the two screenshots.
int CountChangedPixels(const imguios_test::Image& before, const imguios_test::Image& after, const ImRect& area) {
    if (!before.Valid() || !after.Valid() || before.width != after.width || before.height != after.height) return INT32_MAX;
    int count = 0;
    for (int y = static_cast<int>(area.Min.y); y < static_cast<int>(area.Max.y) && y < after.height; ++y) {
        for (int x = static_cast<int>(area.Min.x); x < static_cast<int>(area.Max.x) && x < after.width; ++x) {
            const uint8_t* was = before.At(x, y);
            if (!Near(after.At(x, y), was[0], was[1], was[2], 8)) ++count;
        }
    }
    return count;
}

// The viewport's rendered image: a dark grey, a little bluer than it is red.
bool ShowsViewportImage(const imguios_test::Image& shot, ImVec2 p) {
    const uint8_t* pixel = shot.At(static_cast<int>(p.x), static_cast<int>(p.y));
    return pixel[0] >= 18 && pixel[0] <= 110 && std::abs(pixel[1] - pixel[0]) <= 4 && pixel[2] >= pixel[0] + 2 &&
           pixel[2] <= pixel[0] + 14;
}
bool ShowsPanelBackground(const imguios_test::Image& shot, ImVec2 p) {
    return Near(shot.At(static_cast<int>(p.x), static_cast<int>(p.y)), vokra::test::Palette().panelBackground, 4);
}

// The program's UI laid out in a GUI context of the test's own on a display of the given size,
// in the default layout.
class LayoutProbe {
public:
    explicit LayoutProbe(ImVec2 display) {
        ImGui::GetIO().DisplaySize = display;
        ui.RegisterPanels();
        ui._resetLayout = true;
        Frames(3);
    }
    void Frames(int count) {
        for (int i = 0; i < count; ++i) gui.Frame(draw);
    }
    static ImRect Rect(const char* label) {
        const ImGuiWindow* window = ImGui::FindWindowByName(label);
        return window != nullptr ? window->Rect() : ImRect();
    }

    vokra::test::HeadlessGui gui;
    vokra::dbg::DebuggerUi ui;
    const std::function<void()> draw = [this] { ui.Draw(); };
};

class LayoutWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vokra::test::EnterPrivateNetwork()) << "needs scripts/sandbox.sh";
        screen = vokra::test::ScreenSize();
        const std::optional<vokra::test::MenuPoints> probed = vokra::test::ProbeMenuPoints(screen);
        ASSERT_TRUE(probed.has_value()) << "the probe found no File > Exit";
        menu = *probed;
        const std::optional<vokra::test::DialogPoints> dialogProbed = vokra::test::ProbeConnectDialog(screen);
        ASSERT_TRUE(dialogProbed.has_value()) << "the probe found no Cancel in the Connect dialog";
        dialog = *dialogProbed;
    }
    void TearDown() override {
        if (HasFailure()) folder.Keep();
    }

    // The program started in the test's folder, its Connect dialog closed once it showed: with
    // Escape, or with a click on its Cancel button.
    std::optional<ProgramWindow> Start(ProgramProcess& debugger, bool cancelByClick = false) {
        if (!debugger.Start(VOKRA_DEBUGGER, {}, workDir, "debugger")) return std::nullopt;
        ProgramWindow window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - No Connection"), VOKRA_TEST_OUTPUT_DIR);
        if (window.Id().empty()) return std::nullopt;
        const auto shown = [&](const imguios_test::Image& shot) { return ShowsDialog(shot); };
        if (!ShowsDialog(window.ScreenshotWhen("dialog", shown))) return std::nullopt;
        if (!(cancelByClick ? window.Click(dialog.cancel, "cancel") : window.Key("Escape"))) return std::nullopt;
        // The menu bar, undimmed, in the middle of the window's width.
        const ImVec2 bar(screen.x / 2, menu.file.y);
        const auto closed = [&](const imguios_test::Image& shot) {
            return !ShowsDialog(shot) && Near(shot.At(static_cast<int>(bar.x), static_cast<int>(bar.y)), vokra::test::Palette().menuBar);
        };
        if (!closed(window.ScreenshotWhen("started", closed))) return std::nullopt;
        return window;
    }
    // On a screen of that size, which the case's declaration gives it.
    void CheckSmallScreen(ImVec2 expectedScreen);
    bool ShowsDialog(const imguios_test::Image& shot) const {
        return Near(shot.At(static_cast<int>(dialog.title.x), static_cast<int>(dialog.title.y)), vokra::test::Palette().focusedTitle, 8);
    }
    void Exit(ProgramProcess& debugger, const ProgramWindow& window) {
        const std::optional<int> status = window.ExitFromFileMenu(debugger, menu);
        ASSERT_TRUE(status.has_value()) << "still running after File > Exit";
        EXPECT_EQ(*status, 0) << debugger.ReadErrors();
    }
    bool Resize(const ProgramWindow& window, int width, int height) {
        return imguios_test::RunCommand("xdotool windowsize " + window.Id() + " " + std::to_string(width) + " " +
                                        std::to_string(height));
    }

    vokra::test::TempFolder folder{"layout_window"};
    const std::string workDir = folder.Text();
    // The test display's screen, which the program's window takes where it is smaller.
    ImVec2 screen;
    vokra::test::MenuPoints menu;
    vokra::test::DialogPoints dialog;
};

// ----------------------------------------------------------------------------------------------
// The Terminal

struct TerminalPoints {
    ImRect window;
    ImRect log;
    std::optional<ImVec2> commandLine;
    // Where the typed text starts, after the prompt of a program without a connection.
    float textStart = 0;
    // The top of the log's horizontal scroll bar, when it shows.
    float scrollBarTop = 0;
};

TerminalPoints ProbeTerminal(ImVec2 display) {
    LayoutProbe probe(display);
    TerminalPoints points;
    points.window = LayoutProbe::Rect(kTerminalLabel);
    if (const ImGuiWindow* log = vokra::test::HeadlessGui::FindWindow(kTerminalLabel, "##termLog")) points.log = log->Rect();
    const float x = points.window.GetCenter().x;
    points.commandLine = probe.gui.FindItemCentre(GuiFrames::ItemId(kTerminalLabel, {"##cmd"}), ImVec2(x, points.window.Min.y),
                                                  ImVec2(x, points.window.Max.y), probe.draw);
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImFont* mono = vokra::dbg::FindMonospaceFont(probe.gui.Atlas());
    const float prompt = mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0.0f, "/> ").x;
    const float windowPadding = probe.ui._panels["Terminal"].windowPadding;
    points.textStart = points.window.Min.x + windowPadding + style.FramePadding.x + prompt + 1;
    points.scrollBarTop = points.log.Max.y - style.ChildBorderSize - style.ScrollbarSize;
    return points;
}

// From the top of the tallest letter to the bottom of the lowest descender, in the Terminal's font.
float InkHeight(const char* letters) {
    GuiFrames gui;
    const ImFont* font = vokra::dbg::FindMonospaceFont(gui.Atlas());
    float top = FLT_MAX, bottom = -FLT_MAX;
    for (const char* c = letters; *c != '\0'; ++c) {
        const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(*c));
        top = std::min(top, glyph->Y0);
        bottom = std::max(bottom, glyph->Y1);
    }
    return bottom - top;
}

// A command typed into the Terminal's command line and run with Return. The line takes the
// keyboard when clicked; the click's frame is waited for before typing.
bool RunInTerminal(const ProgramWindow& window, ImVec2 commandLine, const std::string& command) {
    if (!imguios_test::RunCommand("xdotool mousemove --window " + window.Id() + " " + vokra::test::Point(commandLine) +
                                  " click --window " + window.Id() + " 1")) {
        return false;
    }
    window.ScreenshotWhen("command_line", [](const imguios_test::Image&) { return true; });
    return window.Type(command) && window.Key("Return");
}

TEST_F(LayoutWindowTest, TerminalContentFitsItsPanel) {
    ProgramProcess debugger;
    const std::optional<ProgramWindow> window = Start(debugger);
    ASSERT_TRUE(window.has_value()) << debugger.ReadErrors();
    const TerminalPoints points = ProbeTerminal(ImVec2(1920, 1080));
    ASSERT_TRUE(points.commandLine.has_value());

    // With the log emptied, the panel has nothing to scroll: its right edge shows the panel's
    // background, no scroll bar.
    ASSERT_TRUE(RunInTerminal(*window, *points.commandLine, "cls"));
    const ImRect logInside(ImVec2(points.log.Min.x + 4, points.log.Min.y + 4), ImVec2(points.log.Max.x - 30, points.log.Max.y - 4));
    const ImVec2 edge(points.window.Max.x - 8, points.window.GetCenter().y);
    const auto settled = [&](const imguios_test::Image& shot) { return CountText(shot, logInside) == 0 && ShowsPanelBackground(shot, edge); };
    const imguios_test::Image emptied = window->ScreenshotWhen("emptied", settled, 15);
    EXPECT_EQ(CountText(emptied, logInside), 0) << "cls did not empty the log";
    EXPECT_TRUE(ShowsPanelBackground(emptied, edge)) << "a scroll bar beside the empty log";

    // The command line's descenders stand whole inside the panel: "pg" shows from the top of the
    // p's bowl to the bottom of the g.
    ASSERT_TRUE(window->Type("pg"));
    const ImRect line(ImVec2(points.textStart, points.log.Max.y), ImVec2(points.textStart + 40, points.window.Max.y));
    const float ink = InkHeight("pg");
    const auto typed = [&](const imguios_test::Image& shot) {
        const auto rows = TextRows(shot, line);
        return rows && rows->second - rows->first + 1 >= ink - 2;
    };
    const imguios_test::Image pg = window->ScreenshotWhen("pg", typed, 15);
    const auto rows = TextRows(pg, line);
    ASSERT_TRUE(rows.has_value()) << "pg did not show";
    EXPECT_GE(rows->second - rows->first + 1, ink - 2) << "the descenders are cut at " << rows->second;

    // At 800 x 600 lines wider than the log bring its horizontal scroll bar; the last line stands
    // whole above it.
    ASSERT_TRUE(window->Key("ctrl+a BackSpace"));
    ASSERT_TRUE(Resize(*window, 800, 600));
    const TerminalPoints small = ProbeTerminal(ImVec2(800, 600));
    ASSERT_TRUE(small.commandLine.has_value());
    // The 3D image of the large window's layout is gone from beyond the small window's edge.
    const auto smallFollowed = [&](const imguios_test::Image& shot) { return !ShowsViewportImage(shot, ImVec2(900, 300)); };
    ASSERT_TRUE(smallFollowed(window->ScreenshotWhen("small", smallFollowed))) << "the layout did not follow to 800 x 600";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(RunInTerminal(*window, *small.commandLine, "echo " + std::string(120, 'w')));
    ASSERT_TRUE(RunInTerminal(*window, *small.commandLine, "echo lg"));
    const float lg = InkHeight("lg");
    const ImRect lastLines(ImVec2(small.log.Min.x + 4, small.log.Min.y + 4), ImVec2(small.log.Min.x + 200, small.scrollBarTop));
    // The lowest text of the log, read upward from its bottom: the line drawn last.
    const auto lastLine = [&](const imguios_test::Image& shot) -> std::optional<std::pair<int, int>> {
        std::optional<std::pair<int, int>> rows;
        for (int y = static_cast<int>(lastLines.Max.y) - 1; y >= static_cast<int>(lastLines.Min.y); --y) {
            const bool text = CountText(shot, ImRect(ImVec2(lastLines.Min.x, static_cast<float>(y)),
                                                     ImVec2(lastLines.Max.x, static_cast<float>(y + 1)))) > 0;
            if (text && !rows) rows = std::make_pair(y, y);
            if (text) rows->first = y;
            if (!text && rows) break;
        }
        return rows;
    };
    // Whole, and the last: no room for a line of the font between it and the scroll bar.
    const auto lgShown = [&](const imguios_test::Image& shot) {
        const auto rows = lastLine(shot);
        return rows && rows->second - rows->first + 1 >= lg - 2 && small.scrollBarTop - rows->second < 16;
    };
    const imguios_test::Image echoed = window->ScreenshotWhen("echoed", lgShown, 20);
    const auto last = lastLine(echoed);
    ASSERT_TRUE(last.has_value()) << "no line in the log";
    EXPECT_GE(last->second - last->first + 1, lg - 2) << "the last line is cut at " << last->second;
    EXPECT_LT(small.scrollBarTop - last->second, 16) << "the last line is hidden under the scroll bar";
    Exit(debugger, *window);
}

// ----------------------------------------------------------------------------------------------
// Panels placed by hand

// The layout file of a run in which the Terminal was dragged over the Viewport and the Properties
// over the Scene panel, as the program writes it.
void WritePlacedByHandLayout(const std::string& path, const ImRect& terminal, const ImRect& properties) {
    std::ofstream file(path);
    const auto window = [&](const char* label, const ImRect& rect) {
        file << "[Window][" << label << "]\nPos=" << static_cast<int>(rect.Min.x) << "," << static_cast<int>(rect.Min.y)
             << "\nSize=" << static_cast<int>(rect.GetWidth()) << "," << static_cast<int>(rect.GetHeight()) << "\nCollapsed=0\n\n";
    };
    window(kTerminalLabel, terminal);
    window(kPropertiesLabel, properties);
    file << "[VokraPanels][Layout]\nHandPlaced=Properties\nHandPlaced=Terminal\n\n";
}

TEST_F(LayoutWindowTest, PanelsPlacedByHandComeBackInFrontAfterARestart) {
    const ImRect terminal(ImVec2(700, 250), ImVec2(1300, 550));
    const ImRect properties(ImVec2(100, 400), ImVec2(500, 750));
    WritePlacedByHandLayout(workDir + "/vokra_debugger_imgui.ini", terminal, properties);
    ProgramProcess debugger;
    const std::optional<ProgramWindow> window = Start(debugger);
    ASSERT_TRUE(window.has_value()) << debugger.ReadErrors();

    // The Terminal's panel, not the 3D image, inside its place over the Viewport; the Properties'
    // rows ("Rendering", "Show Origin", ...) over the empty Scene panel.
    const ImVec2 insideTerminal(terminal.GetCenter().x, terminal.Min.y + 100);
    const ImRect propertiesRows(ImVec2(properties.Min.x + 10, properties.Min.y + 30),
                                ImVec2(LayoutProbe(ImVec2(1920, 1080)).Rect(kSceneLabel).Max.x - 10, properties.Min.y + 150));
    const auto inFront = [&](const imguios_test::Image& shot) {
        return !ShowsViewportImage(shot, insideTerminal) && CountText(shot, propertiesRows) > 100;
    };
    const imguios_test::Image shot = window->ScreenshotWhen("restarted", inFront, 15);
    EXPECT_FALSE(ShowsViewportImage(shot, insideTerminal)) << "the Terminal is behind the Viewport";
    EXPECT_GT(CountText(shot, propertiesRows), 100) << "the Properties panel is behind the Scene panel";
    Exit(debugger, *window);
}

// ----------------------------------------------------------------------------------------------
// A panel dragged by its title bar

TEST_F(LayoutWindowTest, PanelDroppedOverItsPlaceReturnsAndTheViewportStaysClearOfFloatingOnes) {
    ProgramProcess debugger;
    const std::optional<ProgramWindow> window = Start(debugger);
    ASSERT_TRUE(window.has_value()) << debugger.ReadErrors();
    const ImRect scene = LayoutProbe(ImVec2(1920, 1080)).Rect(kSceneLabel);
    const ImRect viewport = menu.viewport;
    const float middle = viewport.GetCenter().y;
    // Where the panels stand shows in what they draw: the Scene panel's scene selector and tab,
    // the Viewport's controls. The title bars change with the focus; these do not.
    const ImRect sceneContent(ImVec2(scene.Min.x, scene.Min.y + 32), ImVec2(scene.Max.x, scene.Min.y + 130));
    const ImRect viewportControls(ImVec2(viewport.Min.x, viewport.Min.y + 32), ImVec2(viewport.Max.x, viewport.Min.y + 62));
    const imguios_test::Image layout = window->ScreenshotWhen("layout", [&](const imguios_test::Image& shot) {
        return ShowsViewportImage(shot, ImVec2(viewport.Min.x + 60, middle)) && CountText(shot, sceneContent) > 50;
    });
    ASSERT_TRUE(layout.Valid());

    // A drag of a few pixels leaves the panel over its own place: it is back in it, and the
    // Viewport has not spread under it.
    const ImVec2 title(scene.Min.x + 120, scene.Min.y + 10);
    ASSERT_TRUE(window->Drag(1, title, ImVec2(4, 2), 4));
    const auto inPlace = [&](const imguios_test::Image& shot) {
        return CountChangedPixels(layout, shot, sceneContent) < 20 && CountChangedPixels(layout, shot, viewportControls) < 20;
    };
    EXPECT_TRUE(inPlace(window->ScreenshotWhen("nudged", inPlace, 10))) << "a nudge took the Scene panel out of the layout";

    // Dragged over the right part of the Viewport it floats there; the Viewport takes the freed
    // room on its left, the larger room beside the panel, and none under it: no 3D image to the
    // right of it, where it would be partly hidden.
    const ImVec2 step(90, 20);
    const int steps = 10;
    // As tall as the room below the menu bar, the panel goes only sideways: no further down than
    // the window's bottom.
    const ImVec2 moved(step.x * steps, 0);
    ASSERT_TRUE(window->Drag(1, title, step, steps));
    const ImRect floating(ImVec2(scene.Min.x + moved.x, scene.Min.y + moved.y), ImVec2(scene.Max.x + moved.x, scene.Max.y));
    const auto clear = [&](const imguios_test::Image& shot) {
        return ShowsViewportImage(shot, ImVec2(20, middle)) && ShowsViewportImage(shot, ImVec2(floating.Min.x - 20, middle)) &&
               ShowsPanelBackground(shot, ImVec2(floating.GetCenter().x, middle)) &&
               !ShowsViewportImage(shot, ImVec2(floating.Max.x + 40, middle));
    };
    const imguios_test::Image floated = window->ScreenshotWhen("floating", clear, 10);
    EXPECT_TRUE(ShowsViewportImage(floated, ImVec2(20, middle))) << "the Viewport did not take the freed room";
    EXPECT_TRUE(ShowsPanelBackground(floated, ImVec2(floating.GetCenter().x, middle))) << "the Scene panel did not move";
    EXPECT_FALSE(ShowsViewportImage(floated, ImVec2(floating.Max.x + 40, middle))) << "the Viewport spreads under the floating panel";

    // Dropped back over its place it returns to the layout, and the Viewport to its own place.
    ASSERT_TRUE(window->Drag(1, ImVec2(title.x + moved.x, title.y + moved.y), ImVec2(-step.x, -step.y), steps - 1));
    EXPECT_TRUE(inPlace(window->ScreenshotWhen("dropped_back", inPlace, 10))) << "the Scene panel did not return";
    Exit(debugger, *window);
}

// ----------------------------------------------------------------------------------------------
// Screens smaller than the window the program asks for

// A window's rect as the program stored it in its layout file; nothing when the file holds none.
std::optional<ImRect> StoredRect(const std::string& layout, const char* label) {
    const size_t at = layout.find(std::string("[Window][") + label + "]\n");
    if (at == std::string::npos) return std::nullopt;
    int x = 0, y = 0, w = 0, h = 0;
    const size_t pos = layout.find("Pos=", at);
    const size_t size = layout.find("Size=", at);
    if (pos == std::string::npos || size == std::string::npos ||
        std::sscanf(layout.c_str() + pos, "Pos=%d,%d", &x, &y) != 2 ||
        std::sscanf(layout.c_str() + size, "Size=%d,%d", &w, &h) != 2) {
        return std::nullopt;
    }
    return ImRect(ImVec2(static_cast<float>(x), static_cast<float>(y)), ImVec2(static_cast<float>(x + w), static_cast<float>(y + h)));
}

std::string Describe(const ImRect& r) {
    return "(" + std::to_string(static_cast<int>(r.Min.x)) + ", " + std::to_string(static_cast<int>(r.Min.y)) + ") - (" +
           std::to_string(static_cast<int>(r.Max.x)) + ", " + std::to_string(static_cast<int>(r.Max.y)) + ")";
}

// The window takes the screen; the Connect dialog stands inside it and closes by its Cancel
// button; every panel takes its share; and the side panels, dragged by their title bars further
// than the window has room for, stay inside it, the Viewport beside them. Where everything
// stands is read back from the layout file the program writes as it ends.
void LayoutWindowTest::CheckSmallScreen(ImVec2 expectedScreen) {
    ASSERT_EQ(screen.x, expectedScreen.x) << "the case's display is not of its screen's size";
    ASSERT_EQ(screen.y, expectedScreen.y);
    const std::string layoutFile = workDir + "/vokra_debugger_imgui.ini";
    const char* const viewportLabel = "\xef\x86\xb3 Viewport";
    const float top = menu.viewport.Min.y;
    {
        ProgramProcess debugger;
        const std::optional<ProgramWindow> window = Start(debugger, true);
        ASSERT_TRUE(window.has_value()) << "no Connect dialog to cancel inside the window " << debugger.ReadErrors();
        const std::string geometry = vokra::test::RunAndRead("xdotool getwindowgeometry --shell " + window->Id());
        EXPECT_NE(geometry.find("WIDTH=" + std::to_string(static_cast<int>(screen.x)) + "\n"), std::string::npos) << geometry;
        EXPECT_NE(geometry.find("HEIGHT=" + std::to_string(static_cast<int>(screen.y)) + "\n"), std::string::npos) << geometry;
        Exit(debugger, *window);
    }
    const std::string first = vokra::test::ReadWholeFile(layoutFile);
    const float sceneWidth = screen.x * 0.18f;
    const float propertiesWidth = (screen.x - sceneWidth) * 0.24f;
    const float terminalHeight = (screen.y - top) * 0.28f;
    struct Share {
        const char* label;
        ImRect expected;
    };
    const Share shares[] = {
        {kSceneLabel, ImRect(0, top, sceneWidth, screen.y)},
        {kPropertiesLabel, ImRect(screen.x - propertiesWidth, top, screen.x, screen.y)},
        {kTerminalLabel, ImRect(sceneWidth, screen.y - terminalHeight, screen.x - propertiesWidth, screen.y)},
        {viewportLabel, ImRect(sceneWidth, top, screen.x - propertiesWidth, screen.y - terminalHeight)},
    };
    for (const Share& share : shares) {
        const std::optional<ImRect> stored = StoredRect(first, share.label);
        ASSERT_TRUE(stored.has_value()) << share.label << " not in\n" << first;
        EXPECT_NEAR(stored->Min.x, share.expected.Min.x, 1.0f) << share.label;
        EXPECT_NEAR(stored->Min.y, share.expected.Min.y, 1.0f) << share.label;
        // Position and size are each kept in whole pixels: a far edge can be two off.
        EXPECT_NEAR(stored->Max.x, share.expected.Max.x, 2.0f) << share.label;
        EXPECT_NEAR(stored->Max.y, share.expected.Max.y, 2.0f) << share.label;
    }

    ProgramProcess debugger;
    const std::optional<ProgramWindow> window = Start(debugger);
    ASSERT_TRUE(window.has_value()) << debugger.ReadErrors();
    const LayoutProbe probe(screen);
    struct Drag {
        const char* label;
        const char* name;
        ImVec2 step;  // ten of them
    };
    const Drag drags[] = {{kPropertiesLabel, "Properties", ImVec2(-30, 20)}, {kSceneLabel, "Scene", ImVec2(30, 20)}};
    for (const Drag& drag : drags) {
        const ImRect place = LayoutProbe::Rect(drag.label);
        ASSERT_TRUE(window->Drag(1, ImVec2(place.Min.x + 40, place.Min.y + 10), drag.step, 10)) << drag.name;
        // The program's own record of the drop: it marks the panel placed by hand in its layout
        // file, which it saves within seconds of a change.
        const std::string line = std::string("HandPlaced=") + drag.name + "\n";
        EXPECT_TRUE(vokra::test::WaitFor([&] { return vokra::test::ReadWholeFile(layoutFile).find(line) != std::string::npos; },
                                         60000, 200))
            << drag.name << " was not taken out of the layout";
    }
    Exit(debugger, *window);
    const std::string moved = vokra::test::ReadWholeFile(layoutFile);
    const ImRect room(ImVec2(0, top), screen);
    std::vector<ImRect> floating;
    for (const char* label : {kPropertiesLabel, kSceneLabel, viewportLabel}) {
        const std::optional<ImRect> stored = StoredRect(moved, label);
        ASSERT_TRUE(stored.has_value()) << label << " not in\n" << moved;
        EXPECT_TRUE(room.Contains(*stored)) << label << " at " << Describe(*stored) << " outside " << Describe(room);
        if (label != viewportLabel) floating.push_back(*stored);
    }
    const ImRect viewport = *StoredRect(moved, viewportLabel);
    for (const ImRect& panel : floating) {
        EXPECT_FALSE(viewport.Overlaps(panel)) << "the Viewport " << Describe(viewport) << " under " << Describe(panel);
    }
    // Dragged sideways as far as asked, and down no further than the window's bottom.
    EXPECT_NEAR(floating[0].Min.x, LayoutProbe::Rect(kPropertiesLabel).Min.x - 300, 2.0f);
    EXPECT_NEAR(floating[1].Min.x, LayoutProbe::Rect(kSceneLabel).Min.x + 300, 2.0f);
}

TEST_F(LayoutWindowTest, EverythingStaysInsideTheWindowOnAn800x600Screen) { CheckSmallScreen(ImVec2(800, 600)); }
TEST_F(LayoutWindowTest, EverythingStaysInsideTheWindowOnA1280x720Screen) { CheckSmallScreen(ImVec2(1280, 720)); }

// ----------------------------------------------------------------------------------------------
// The Properties labels

// The tree nodes opened in this order: each one either stands above those opened before it, so
// their opening does not move it, or is shown only once the one before it opened.
const std::vector<std::vector<const char*>> kNodes = {{"Rendering", "Materials"},
                                                      {"Rendering", "Lights"},
                                                      {"Rendering", "Lights", "Directional Light"},
                                                      {"Rendering", "Lights", "Ambient Light"}};

struct LabelledItem {
    std::vector<const char*> path;  // the last entry is the label
    bool checkBox;                  // else a slider: hovered over its frame alone
};
const LabelledItem kLabelled[] = {
    {{"Rendering", "Show Origin"}, true},
    {{"Rendering", "Show Debug Draw"}, true},
    {{"Rendering", "Show Meshes"}, true},
    {{"Rendering", "Lights", "Ambient Light", "Intensity"}, false},
    {{"Rendering", "Lights", "Directional Light", "Intensity"}, false},
    {{"Rendering", "Lights", "Directional Light", "Pitch"}, false},
    {{"Rendering", "Lights", "Directional Light", "Yaw"}, false},
    {{"Rendering", "Materials", "Roughness"}, false},
    {{"Rendering", "Materials", "Metallic"}, false},
    {{"Rendering", "Materials", "Reflectance"}, false},
};

struct LabelPlace {
    std::string label;
    float y = 0;       // the middle of its row
    float left = 0;    // where its text starts
    float width = 0;   // of its text
};

struct PropertiesPoints {
    std::vector<ImVec2> nodes;  // where each of kNodes is clicked, in order
    std::vector<LabelPlace> labels;
    // What the panel shows of its rows, across: labels outside it are scrolled to.
    float visibleLeft = 0;
    float visibleRight = 0;
    ImVec2 middle;  // of the panel, where its rows are scrolled with the wheel
};

unsigned IdOf(const std::vector<const char*>& path) {
    const ImGuiWindow* window = ImGui::FindWindowByName(kPropertiesLabel);
    if (window == nullptr) return 0;
    ImGuiID id = window->ID;
    for (const char* part : path) id = ImHashStr(part, 0, id);
    return id;
}

// The first and last x of the row at which the item is hovered, a pixel at a time.
std::optional<std::pair<float, float>> HoveredSpan(LayoutProbe& probe, unsigned id, float y, const ImRect& window) {
    std::optional<std::pair<float, float>> span;
    for (float x = window.Min.x; x < window.Max.x; x += 1) {
        probe.gui.MoveMouse(ImVec2(x, y));
        probe.Frames(1);
        const bool hovered = GImGui->HoveredId == id;
        if (hovered && !span) span = std::make_pair(x, x);
        if (hovered) span->second = x;
        if (!hovered && span) break;
    }
    return span;
}

// With the nodes of kNodes opened, every labelled item; else the check boxes under "Rendering"
// alone, the first of kLabelled. Scrolled sideways as far as the rows go, where it is asked to.
constexpr size_t kCheckBoxes = 3;
PropertiesPoints ProbeProperties(ImVec2 display, bool openNodes = true, bool scrolledToTheEnd = false) {
    LayoutProbe probe(display);
    PropertiesPoints points;
    const ImGuiStyle& style = ImGui::GetStyle();
    float scroll = 0.0f;
    const auto column = [&](size_t depth, float inside) {
        const ImRect window = LayoutProbe::Rect(kPropertiesLabel);
        const float x = window.Min.x + probe.ui._panels["Properties"].windowPadding +
                        static_cast<float>(depth) * style.IndentSpacing + inside - scroll;
        return std::max(x, points.visibleLeft + 2);
    };
    const auto findRow = [&](const std::vector<const char*>& path, float x) {
        const ImRect window = LayoutProbe::Rect(kPropertiesLabel);
        return probe.gui.FindItemCentre(IdOf(path), ImVec2(x, window.Min.y), ImVec2(x, window.Max.y), probe.draw);
    };
    if (const ImGuiWindow* window = ImGui::FindWindowByName(kPropertiesLabel)) points.visibleLeft = window->InnerClipRect.Min.x;
    for (const std::vector<const char*>& node : kNodes) {
        if (!openNodes) break;
        const std::optional<ImVec2> at = findRow(node, column(node.size() - 1, 20));
        if (!at) return {};
        points.nodes.push_back(*at);
        probe.gui.MoveMouse(*at);
        probe.Frames(1);
        probe.gui.Click(probe.draw);
        // Away, so that the next press is no double click.
        probe.gui.MoveMouse(ImVec2(-1, -1));
        probe.Frames(30);
    }
    if (ImGuiWindow* window = ImGui::FindWindowByName(kPropertiesLabel)) {
        if (scrolledToTheEnd) {
            ImGui::SetScrollX(window, window->ScrollMax.x);
            probe.Frames(2);
            scroll = window->Scroll.x;
        }
        points.visibleLeft = window->InnerClipRect.Min.x;
        points.visibleRight = window->InnerClipRect.Max.x;
        points.middle = window->Rect().GetCenter();
    }
    for (const LabelledItem& item : kLabelled) {
        if (!openNodes && points.labels.size() == kCheckBoxes) break;
        // Scrolled, an item may have gone out of the panel on the left: it is not looked at.
        const std::optional<ImVec2> row = findRow(item.path, column(item.path.size() - 1, 10));
        const auto span = row ? HoveredSpan(probe, IdOf(item.path), row->y, LayoutProbe::Rect(kPropertiesLabel)) : std::nullopt;
        if (!span) {
            if (scrolledToTheEnd) continue;
            return {};
        }
        LabelPlace place;
        place.label = item.path.back();
        place.y = row->y;
        place.width = ImGui::CalcTextSize(item.path.back()).x;
        // A check box is hovered over its label too, a slider over its frame alone. Where the
        // panel is scrolled to the end of its rows, every item ends inside it; unscrolled, every
        // item starts inside it.
        if (!item.checkBox) {
            place.left = span->second + 1 + style.ItemInnerSpacing.x;
        } else if (scrolledToTheEnd) {
            place.left = span->second + 1 - place.width;
        } else {
            place.left = span->first + ImGui::GetFrameHeight() + style.ItemInnerSpacing.x;
        }
        points.labels.push_back(place);
    }
    return points;
}

// The labels that the panel shows whole where it stands, scrolled as it is: those it has room for.
std::vector<LabelPlace> Fitting(const PropertiesPoints& points) {
    std::vector<LabelPlace> fitting;
    for (const LabelPlace& place : points.labels) {
        if (place.left >= points.visibleLeft && place.left + place.width <= points.visibleRight) fitting.push_back(place);
    }
    return fitting;
}

// The labels whose text does not show whole: from where it starts to where it should end.
std::vector<std::string> CutLabels(const imguios_test::Image& shot, const std::vector<LabelPlace>& labels) {
    std::vector<std::string> cut;
    for (const LabelPlace& place : labels) {
        int right = -1;
        for (int y = static_cast<int>(place.y) - 8; y <= static_cast<int>(place.y) + 8; ++y) {
            for (int x = static_cast<int>(place.left) - 1; x < static_cast<int>(place.left + place.width) + 20 && x < shot.width; ++x) {
                if (IsText(shot.At(x, y))) right = std::max(right, x);
            }
        }
        if (right < place.left + place.width - 3) cut.push_back(place.label + " ends at " + std::to_string(right));
    }
    return cut;
}

// The panel keeps its share of the window: labels show whole wherever they fit beside their
// items, sliders giving up width for them, and rows wider than the panel scroll sideways.
TEST_F(LayoutWindowTest, PropertiesLabelsShowWholeWhereTheyFitAndTheRestScrolls) {
    ProgramProcess debugger;
    const std::optional<ProgramWindow> window = Start(debugger);
    ASSERT_TRUE(window.has_value()) << debugger.ReadErrors();
    const auto whole = [&](const std::vector<LabelPlace>& labels) {
        return [&](const imguios_test::Image& shot) { return CutLabels(shot, labels).empty(); };
    };
    // At 800 x 600, before any node is opened: the check boxes under "Rendering", open from the start.
    ASSERT_TRUE(Resize(*window, 800, 600));
    const std::vector<LabelPlace> checkBoxes = Fitting(ProbeProperties(ImVec2(800, 600), false));
    ASSERT_FALSE(checkBoxes.empty()) << "no check box label fits at 800 x 600";
    const imguios_test::Image first = window->ScreenshotWhen("first", whole(checkBoxes), 15);
    for (const std::string& label : CutLabels(first, checkBoxes)) ADD_FAILURE() << "cut at 800 x 600: " << label;

    // At 1280 x 720 every label fits.
    ASSERT_TRUE(Resize(*window, 1280, 720));
    const PropertiesPoints large = ProbeProperties(ImVec2(1280, 720));
    ASSERT_EQ(large.labels.size(), std::size(kLabelled)) << "the probe did not find every row";
    ASSERT_EQ(Fitting(large).size(), large.labels.size()) << "a label the panel has no room for at 1280 x 720";
    // The Rendering node of the large layout stands where the small window shows it once resized.
    const auto resized = [&](const imguios_test::Image& shot) { return !ShowsViewportImage(shot, ImVec2(1400, 300)); };
    ASSERT_TRUE(resized(window->ScreenshotWhen("resized", resized)));
    for (size_t i = 0; i < large.nodes.size(); ++i) {
        ASSERT_TRUE(window->Click(large.nodes[i], "node", vokra::test::IsHeldRow)) << kNodes[i].back();
    }
    const imguios_test::Image opened = window->ScreenshotWhen("opened", whole(large.labels), 15);
    for (const std::string& label : CutLabels(opened, large.labels)) ADD_FAILURE() << "cut at 1280 x 720: " << label;

    // The same nodes open at 800 x 600: those that fit show whole; the panel, scrolled to the end
    // of its rows with the wheel, shows others whole that did not fit before.
    ASSERT_TRUE(Resize(*window, 800, 600));
    const PropertiesPoints small = ProbeProperties(ImVec2(800, 600));
    ASSERT_EQ(small.labels.size(), std::size(kLabelled));
    const std::vector<LabelPlace> fitting = Fitting(small);
    const imguios_test::Image smaller = window->ScreenshotWhen("small", whole(fitting), 15);
    for (const std::string& label : CutLabels(smaller, fitting)) ADD_FAILURE() << "cut at 800 x 600: " << label;

    const PropertiesPoints scrolled = ProbeProperties(ImVec2(800, 600), true, true);
    const std::vector<LabelPlace> fittingScrolled = Fitting(scrolled);
    const bool revealed = std::any_of(fittingScrolled.begin(), fittingScrolled.end(), [&](const LabelPlace& place) {
        return std::none_of(fitting.begin(), fitting.end(), [&](const LabelPlace& before) { return before.label == place.label; });
    });
    ASSERT_TRUE(revealed) << "scrolling brings no label into the panel";
    // Button 7 is the wheel's step to the right.
    ASSERT_TRUE(imguios_test::RunCommand("xdotool mousemove --window " + window->Id() + " " + vokra::test::Point(scrolled.middle) +
                                         " click --window " + window->Id() + " --repeat 20 --delay 30 7"));
    const imguios_test::Image atTheEnd = window->ScreenshotWhen("scrolled", whole(fittingScrolled), 15);
    for (const std::string& label : CutLabels(atTheEnd, fittingScrolled)) ADD_FAILURE() << "cut when scrolled: " << label;
    Exit(debugger, *window);
}

}  // namespace

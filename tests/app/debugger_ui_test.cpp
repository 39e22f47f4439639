// The main window's UI frame in a GUI context of its own: the panel registry, the default layout
// read back from the GUI library's window rectangles, the menus clicked with the mouse, and the
// connection indicator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "connection_indicator.h"
#include "debugger_ui.h"
#include "gui_frames.h"
#include "support/program_process.h"
#include "support/temp_folder.h"
#include "support/whole_file.h"
#include "ui_widgets.h"
#include "vokra_core/utils/debug_inl.h"

namespace {

using vokra::dbg::DebuggerUi;
using vokra::dbg::UiActionKind;
using vokra::net::SocketStatus;

// Each label is the icon's UTF-8 bytes, a space and the panel's key. It is also the window's name
// in the GUI library, so a lookup needs the whole string; the registry is indexed by the bare key.
const char* const kSceneLabel = "\xef\x83\xa8 Scene";
const char* const kViewportLabel = "\xef\x86\xb3 Viewport";
const char* const kPropertiesLabel = "\xef\x87\x9e Properties";
const char* const kTerminalLabel = "\xef\x84\xa0 Terminal";

class DebuggerUiTest : public ::testing::Test {
protected:
    // Registers the panels but draws nothing, so a test can still change a panel or ask for a
    // layout before the first frame.
    DebuggerUiTest() { ui.RegisterPanels(); }

    void Frame() { gui.Frame([this] { ui.Draw(); }); }
    std::function<void()> DrawUi() {
        return [this] { ui.Draw(); };
    }
    // The menu bar's item of that label, clicked.
    bool ClickMenu(const char* label) {
        // The bar is one frame height tall. The two points given below span its left 400 pixels at
        // half that height, which is where the menus stand.
        const float y = ImGui::GetFrameHeight() / 2;
        // The GUI library puts "##menubar" on its ID stack inside a menu bar, so the item's ID
        // needs that step between the window and the label.
        return gui.ClickItem("##MainMenuBar", {"##menubar", label}, ImVec2(1, y), ImVec2(400, y), DrawUi());
    }
    // An item of the menu that is open, clicked.
    bool ClickMenuItem(const char* label) {
        // The GUI library names menu popups by depth, 00 being the first level. A popup's window
        // stays known after it closes, so finding it is not enough: Active tells whether it is
        // open in this frame.
        const ImGuiWindow* popup = ImGui::FindWindowByName("##Menu_00");
        if (popup == nullptr || !popup->Active) return false;
        const float x = popup->Pos.x + popup->Size.x / 2;
        // The two points run down the middle of the popup from top to bottom, so an item is
        // reached whatever its row.
        return gui.ClickItem("##Menu_00", {label}, ImVec2(x, popup->Pos.y), ImVec2(x, popup->Pos.y + popup->Size.y),
                             DrawUi());
    }

    // Declared before ui, so the GUI context exists when ui is built and is still there when ui is
    // destroyed.
    vokra::test::GuiFrames gui;
    DebuggerUi ui;
};

// Gives an empty rectangle for a window that was not created yet. For a hidden one it gives the
// last place it had, so visibility has to be asked separately with WindowShown.
ImRect WindowRect(const char* label) {
    const ImGuiWindow* window = ImGui::FindWindowByName(label);
    if (window == nullptr) return ImRect();
    return ImRect(window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y));
}

// A window that is no longer drawn stays in the GUI library's list, so existence alone does not
// mean shown.
bool WindowShown(const char* label) {
    const ImGuiWindow* window = ImGui::FindWindowByName(label);
    return window != nullptr && window->Active;
}

TEST_F(DebuggerUiTest, RegistryHoldsTheFourPanels) {
    struct Case {
        const char* key;
        const char* icon;
        const char* label;
    };
    const Case cases[] = {{"Properties", "\xef\x87\x9e", kPropertiesLabel},
                          {"Scene", "\xef\x83\xa8", kSceneLabel},
                          {"Terminal", "\xef\x84\xa0", kTerminalLabel},
                          {"Viewport", "\xef\x86\xb3", kViewportLabel}};
    // An ASSERT, because the loop below advances the iterator once per case without looking for
    // the end.
    ASSERT_EQ(ui._panels.size(), 4u);
    auto entry = ui._panels.begin();
    // Walks the cases and the registry side by side, so the order of the cases is checked along
    // with the contents.
    for (const Case& c : cases) {
        EXPECT_EQ(entry->first, c.key) << "registry order";
        EXPECT_EQ(entry->second.icon, c.icon) << c.key;
        EXPECT_EQ(entry->second.name, c.key);
        EXPECT_EQ(entry->second.label, c.label);
        EXPECT_EQ(entry->second.windowPadding, 5.0f) << c.key;
        EXPECT_TRUE(entry->second.visible) << c.key;
        EXPECT_TRUE(static_cast<bool>(entry->second.draw)) << c.key;
        ++entry;
    }
}

TEST_F(DebuggerUiTest, RegisteringAgainKeepsTheEntries) {
    int calls = 0;
    // Both the draw function and the visibility differ from what registration gives, so
    // overwriting either one would show.
    ui._panels["Scene"].draw = [&](DebuggerUi&) { ++calls; };
    ui._panels["Scene"].visible = false;
    ui.RegisterPanels();
    EXPECT_EQ(ui._panels.size(), 4u);
    EXPECT_FALSE(ui._panels["Scene"].visible);
    // Called directly, without a frame: it only has to tell whether the stored function is still
    // the counting one.
    ui._panels["Scene"].draw(ui);
    EXPECT_EQ(calls, 1);
}

// Scene left 0.18 of the width, Properties right 0.24 of the rest, Terminal at the bottom 0.28 of
// the height, Viewport in the centre: all below the menu bar.
void ExpectDefaultLayout(ImVec2 display = ImVec2(1920, 1080)) {
    const float top = ImGui::GetFrameHeight();
    const float width = display.x;
    const float height = display.y - top;
    // For 1920 pixels: Scene takes 345.6 and leaves 1574.4; Properties takes 0.24 of that, 377.86;
    // the centre column keeps 1196.54.
    const float rest = width * (1 - 0.18f);
    const float centre = rest * (1 - 0.24f);
    struct Case {
        const char* label;
        float x, y, w, h;
    };
    const Case cases[] = {
        {kSceneLabel, 0, top, width * 0.18f, height},
        {kPropertiesLabel, width - rest * 0.24f, top, rest * 0.24f, height},
        {kTerminalLabel, width * 0.18f, top + height * 0.72f, centre, height * 0.28f},
        {kViewportLabel, width * 0.18f, top, centre, height * 0.72f},
    };
    for (const Case& c : cases) {
        const ImRect rect = WindowRect(c.label);
        // The GUI library keeps window corners on whole pixels.
        EXPECT_NEAR(rect.Min.x, c.x, 1.0f) << c.label;
        EXPECT_NEAR(rect.Min.y, c.y, 1.0f) << c.label;
        EXPECT_NEAR(rect.GetWidth(), c.w, 1.0f) << c.label;
        EXPECT_NEAR(rect.GetHeight(), c.h, 1.0f) << c.label;
    }
}

TEST_F(DebuggerUiTest, FirstFrameWithoutLayoutFileShowsTheDefaultLayout) {
    // The test asks for the layout itself. Draw carries the request out and clears it within the
    // same frame.
    ui._resetLayout = true;
    Frame();
    EXPECT_FALSE(ui._resetLayout);
    EXPECT_FALSE(ui._firstFrame);
    ExpectDefaultLayout();
}

// Each panel takes its share at every size, small windows too: the Properties panel 24 % of what
// the Scene panel leaves, whatever its rows would need.
TEST_F(DebuggerUiTest, ResetLayoutGivesEachPanelItsShareAtEverySize) {
    struct Case {
        ImVec2 display;
        float propertiesWidth;
    };
    // Written as plain numbers to check the shares apart from the formula in ExpectDefaultLayout:
    // 800 * 0.82 * 0.24 = 157.44 and 640 * 0.82 * 0.24 = 125.95.
    const Case cases[] = {{{800, 600}, 157.44f}, {{1280, 720}, 251.9f}, {{1920, 1080}, 377.86f}, {{640, 480}, 125.95f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display.x);
        ImGui::GetIO().DisplaySize = c.display;
        // Has to be set again for each size, since the Draw before cleared it.
        ui._resetLayout = true;
        Frame();
        ExpectDefaultLayout(c.display);
        EXPECT_NEAR(WindowRect(kPropertiesLabel).GetWidth(), c.propertiesWidth, 1.0f);
    }
}

// The left button held at `from`, moved to `to` over a few frames and let go, as a person drags.
void DragWith(vokra::test::GuiFrames& gui, const std::function<void()>& body, ImVec2 from, ImVec2 to) {
    ImGuiIO& io = ImGui::GetIO();
    // One frame passes with the pointer at rest and one with the button down before it moves, so
    // the press lands on what is at `from` and not somewhere along the way.
    gui.MoveMouse(from);
    gui.Frame(body);
    io.MouseDown[0] = true;
    gui.Frame(body);
    for (int step = 1; step <= 4; ++step) {
        // Runs through 0.25, 0.5, 0.75 and 1, so the last step is exactly at `to`. A drag from x =
        // 100 to x = 700 passes 250, 400 and 550.
        const float t = static_cast<float>(step) / 4.0f;
        gui.MoveMouse(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
        gui.Frame(body);
    }
    // The library notices the release only in the frame that follows; without it the next drag
    // would begin with the button still held.
    io.MouseDown[0] = false;
    gui.Frame(body);
}

TEST_F(DebuggerUiTest, WindowPlacedByHandStaysUntilTheLayoutIsReset) {
    ui._resetLayout = true;
    Frame();
    // Scene dragged by its title bar, Terminal resized by its bottom right corner.
    const ImRect scene = WindowRect(kSceneLabel);
    // Grabbed 100 pixels along the title bar and let go 600 further right and 300 further down.
    DragWith(gui, DrawUi(), ImVec2(scene.Min.x + 100, scene.Min.y + 10), ImVec2(scene.Min.x + 700, scene.Min.y + 310));
    const ImRect terminal = WindowRect(kTerminalLabel);
    // The grip keeps its 3 pixels to the corner, so letting go 197 pixels from the left edge makes
    // the window 197 + 3 = 200 wide. The height is left as it was.
    DragWith(gui, DrawUi(), ImVec2(terminal.Max.x - 3, terminal.Max.y - 3), ImVec2(terminal.Min.x + 197, terminal.Max.y - 3));  // grabbed 3 pixels inside
    Frame();
    EXPECT_TRUE(ui.IsHandPlaced("Scene"));
    EXPECT_TRUE(ui.IsHandPlaced("Terminal"));
    EXPECT_FALSE(ui.IsHandPlaced("Viewport"));
    EXPECT_NEAR(WindowRect(kSceneLabel).Min.x, scene.Min.x + 600.0f, 1.0f);
    // No lower: it is as tall as the room below the menu bar, which it stays inside.
    EXPECT_NEAR(WindowRect(kSceneLabel).Min.y, scene.Min.y, 1.0f);
    EXPECT_NEAR(WindowRect(kTerminalLabel).GetWidth(), 200.0f, 1.0f);
    // A smaller main window moves the others, not these two.
    ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
    Frame();
    // Still possible at this size: Scene is 345.6 wide, so from 600 it ends near 946, well within
    // 1280. No clamping hides a wrong move.
    EXPECT_NEAR(WindowRect(kSceneLabel).Min.x, scene.Min.x + 600.0f, 1.0f);
    EXPECT_NEAR(WindowRect(kTerminalLabel).GetWidth(), 200.0f, 1.0f);
    // Properties was not touched, so it still follows the main window's right edge.
    EXPECT_LE(WindowRect(kPropertiesLabel).Max.x, 1280.0f);
    ImGui::GetIO().DisplaySize = ImVec2(1920, 1080);
    // A reset also forgets which panels were placed by hand; otherwise Scene and Terminal would
    // keep their places.
    ui._resetLayout = true;
    Frame();
    EXPECT_FALSE(ui.IsHandPlaced("Scene"));
    ExpectDefaultLayout();
}

TEST(DebuggerUiLayoutFile, PanelsPlacedByHandStayPlacedAfterARestart) {
    const vokra::test::TempFolder folder("layout_file");
    const std::string path = folder.Path("vokra_debugger_imgui.ini").string();
    ImVec2 moved;
    {
        // This block is the first run of the program. The GUI library writes its settings when a
        // context is destroyed, so the file may be read only after the block has ended.
        vokra::test::GuiFrames gui;
        // The GUI library keeps this pointer and does not copy the text, so path is declared
        // outside the block to outlive the context. It has to be set before the first frame, which
        // is when the file is loaded.
        ImGui::GetIO().IniFilename = path.c_str();
        DebuggerUi ui;
        ui.RegisterPanels();
        ui._resetLayout = true;
        const auto draw = [&] { ui.Draw(); };
        gui.Frame(draw);
        const ImRect scene = WindowRect(kSceneLabel);
        DragWith(gui, draw, ImVec2(scene.Min.x + 100, scene.Min.y + 10), ImVec2(scene.Min.x + 500, scene.Min.y + 210));
        ASSERT_TRUE(ui.IsHandPlaced("Scene"));
        // Kept outside the block, because the window itself goes away with its context.
        moved = WindowRect(kSceneLabel).Min;
    }
    const std::string text = vokra::test::ReadWholeFile(path);
    // The panel is listed by its registry key, while the window entry checked next uses the full
    // label with its icon. The restart needs both: one tells that the panel was placed by hand,
    // the other where.
    EXPECT_NE(text.find("[VokraPanels][Layout]\nHandPlaced=Scene\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Window][\xef\x83\xa8 Scene]"), std::string::npos) << text;

    vokra::test::GuiFrames gui;
    ImGui::GetIO().IniFilename = path.c_str();
    DebuggerUi ui;
    ui.RegisterPanels();
    // No reset is requested here, and one frame has to be enough to bring the saved place back.
    gui.Frame([&] { ui.Draw(); });
    EXPECT_TRUE(ui.IsHandPlaced("Scene"));
    EXPECT_FALSE(ui.IsHandPlaced("Terminal"));
    // Compared exactly, since the positions are whole pixels and pass through the file without
    // rounding.
    EXPECT_EQ(WindowRect(kSceneLabel).Min.x, moved.x);
    EXPECT_EQ(WindowRect(kSceneLabel).Min.y, moved.y);
    // Without a file name the context saves nothing when it is destroyed at the end of the test.
    ImGui::GetIO().IniFilename = nullptr;
}

// Whether the window's rect lies inside the main window below its menu bar (the GUI library keeps
// window corners on whole pixels).
::testing::AssertionResult InsideTheWindow(const char* label, ImVec2 display) {
    const ImRect rect = WindowRect(label);
    const float top = ImGui::GetFrameHeight();
    // The sizes have to be positive, so that the empty rectangle WindowRect gives for an unknown
    // window fails instead of passing as inside.
    if (rect.Min.x >= -0.5f && rect.Min.y >= top - 0.5f && rect.Max.x <= display.x + 0.5f && rect.Max.y <= display.y + 0.5f &&
        rect.GetWidth() > 0 && rect.GetHeight() > 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << label << " at (" << rect.Min.x << ", " << rect.Min.y << ") - (" << rect.Max.x
                                         << ", " << rect.Max.y << ") outside " << display.x << " x " << display.y;
}

bool Overlap(const ImRect& a, const ImRect& b) {
    // Neighbours that share an edge do not count: with one ending at x = 100 and the other
    // starting there, 100 < 99.5 is false. The half pixel also absorbs rounding to whole pixels.
    return a.Min.x < b.Max.x - 0.5f && b.Min.x < a.Max.x - 0.5f && a.Min.y < b.Max.y - 0.5f && b.Min.y < a.Max.y - 0.5f;
}

// The side panels dragged by their title bars away from their places, further than the window has
// room for, and one resized past the bottom: each stays inside the main window, the Viewport beside
// them, and so they stay as the window shrinks.
TEST_F(DebuggerUiTest, PanelsMovedOrResizedByHandStayInsideTheWindow) {
    struct Drag {
        const char* name;
        const char* label;
        ImVec2 by;
    };
    // Properties goes left and Scene right, both also further down than there is room, while
    // Terminal goes up, where there is room.
    const Drag drags[] = {{"Properties", kPropertiesLabel, ImVec2(-300, 200)},
                          {"Scene", kSceneLabel, ImVec2(300, 200)},
                          {"Terminal", kTerminalLabel, ImVec2(0, -200)}};
    for (const ImVec2 display : {ImVec2(800, 600), ImVec2(1280, 720)}) {
        SCOPED_TRACE(display.x);
        ImGui::GetIO().DisplaySize = display;
        // Each size starts from the default layout again, since the reset drops the hand placing
        // left by the size before.
        ui._resetLayout = true;
        Frame();
        for (const Drag& drag : drags) {
            // Read afresh for each panel, because the drags before it may have changed the layout.
            const ImRect before = WindowRect(drag.label);
            // Half a title bar's height down and 60 pixels in: a press there moves the window,
            // where one near an edge would resize it.
            const ImVec2 title(before.Min.x + 60, before.Min.y + ImGui::GetFrameHeight() / 2);
            DragWith(gui, DrawUi(), title, ImVec2(title.x + drag.by.x, title.y + drag.by.y));
            Frame();
            EXPECT_TRUE(ui.IsHandPlaced(drag.name)) << drag.name;
            EXPECT_TRUE(InsideTheWindow(drag.label, display));
            // Moved as far as the room lets it: sideways the whole way, down no further than the
            // window's bottom.
            const ImRect after = WindowRect(drag.label);
            // At 800 wide, Scene is 144 wide and starts at 0, so 0 + 300 lies below the limit of
            // 656 and it ends at 300. Properties goes from 642.56 to 342.56.
            EXPECT_NEAR(after.Min.x, std::clamp(before.Min.x + drag.by.x, 0.0f, display.x - after.GetWidth()), 1.0f) << drag.label;
            // At 600 high, Scene and Properties already reach the bottom, so 600 + 200 is cut to
            // 600 and they do not move down. Terminal goes up from 600 to 400.
            EXPECT_NEAR(after.Max.y, std::min(before.Max.y + drag.by.y, display.y), 1.0f) << drag.label;
        }
        // The Terminal, now floating, resized by its bottom right corner past the window's bottom:
        // it ends there, its top where it was.
        const ImRect terminal = WindowRect(kTerminalLabel);
        // The pointer keeps its x, so only the height changes. It aims 100 pixels below the main
        // window to make the limit take effect.
        DragWith(gui, DrawUi(), ImVec2(terminal.Max.x - 3, terminal.Max.y - 3), ImVec2(terminal.Max.x - 3, display.y + 100));
        Frame();
        EXPECT_TRUE(InsideTheWindow(kTerminalLabel, display));
        EXPECT_NEAR(WindowRect(kTerminalLabel).Min.y, terminal.Min.y, 1.0f);
        EXPECT_NEAR(WindowRect(kTerminalLabel).Max.y, display.y, 1.0f);
        // Only the Viewport has to keep clear of the others. The floating panels may cover one
        // another, and after these drags Scene and Properties do at the smaller size.
        for (const char* label : {kSceneLabel, kPropertiesLabel, kTerminalLabel}) {
            EXPECT_FALSE(Overlap(WindowRect(kViewportLabel), WindowRect(label))) << "the Viewport under " << label;
        }
        EXPECT_TRUE(InsideTheWindow(kViewportLabel, display));

        // A main window that shrinks takes its floating panels along.
        const ImVec2 smaller(display.x * 0.75f, display.y * 0.75f);
        ImGui::GetIO().DisplaySize = smaller;
        // The places are read after the second frame at the new size, so a panel may take one
        // frame to be brought inside.
        Frame();
        Frame();
        for (const char* label : {kSceneLabel, kPropertiesLabel, kTerminalLabel, kViewportLabel}) {
            EXPECT_TRUE(InsideTheWindow(label, smaller));
        }
    }
}

// A layout file from a larger screen, or edited by hand, that holds panels placed by hand outside
// the window or larger than it: they come up inside it from the first frame.
TEST(DebuggerUiLayoutFile, PanelsOutsideTheWindowAreBroughtInsideWhenLoaded) {
    const vokra::test::TempFolder folder("layout_outside");
    const std::string path = folder.Path("vokra_debugger_imgui.ini").string();
    {
        // The stream lives in a block of its own, so the text is flushed and the file closed
        // before the GUI library loads it.
        std::ofstream file(path);
        // Three different troubles: Properties would fit but lies outside, Scene is far larger
        // than the window and starts above and left of it, and Terminal has no usable size and is
        // collapsed.
        file << "[Window][" << kPropertiesLabel << "]\nPos=1500,900\nSize=400,700\nCollapsed=0\n\n"
             << "[Window][" << kSceneLabel << "]\nPos=-400,-300\nSize=32767,32767\nCollapsed=0\n\n"
             << "[Window][" << kTerminalLabel << "]\nPos=32767,-32768\nSize=-50,0\nCollapsed=1\n\n"
             << "[VokraPanels][Layout]\nHandPlaced=Properties\nHandPlaced=Scene\nHandPlaced=Terminal\n\n";
    }
    vokra::test::GuiFrames gui;
    const ImVec2 display(800, 600);
    ImGui::GetIO().DisplaySize = display;
    // Has to be set before the first frame, which loads the file.
    ImGui::GetIO().IniFilename = path.c_str();
    DebuggerUi ui;
    ui.RegisterPanels();
    gui.Frame([&] { ui.Draw(); });
    EXPECT_TRUE(ui.IsHandPlaced("Properties"));
    EXPECT_TRUE(ui.IsHandPlaced("Scene"));
    // Terminal is left out here and joins the check after the second frame.
    for (const char* label : {kPropertiesLabel, kSceneLabel, kViewportLabel}) EXPECT_TRUE(InsideTheWindow(label, display));
    // A size that is none (the GUI library gives the window one of its own) and a collapsed window
    // come inside as well, by the next frame.
    gui.Frame([&] { ui.Draw(); });
    for (const char* label : {kPropertiesLabel, kSceneLabel, kTerminalLabel, kViewportLabel}) {
        EXPECT_TRUE(InsideTheWindow(label, display));
    }
    EXPECT_NEAR(WindowRect(kPropertiesLabel).GetWidth(), 400.0f, 1.0f) << "a panel that fits keeps its size";
    // Scene asked for a height of 32767 and gets all the room below the menu bar, no more.
    EXPECT_NEAR(WindowRect(kSceneLabel).GetHeight(), display.y - ImGui::GetFrameHeight(), 1.0f);
    ImGui::GetIO().IniFilename = nullptr;
}

// Compares every shown panel window with where the layout of this display puts it.
void ExpectLayout(ImVec2 display, const vokra::dbg::LayoutPresence& present) {
    // The work area starts below the menu bar, so the bar's height is both its top and what is
    // missing from its height.
    const float top = ImGui::GetFrameHeight();
    // The expectation comes from the layout function itself, so this checks that the windows
    // follow it. The shares are checked with plain numbers in ExpectDefaultLayout and in the
    // DefaultLayout test.
    const vokra::dbg::DefaultLayout layout =
        vokra::dbg::ComputeDefaultLayout(ImVec2(0, top), ImVec2(display.x, display.y - top), present);
    struct Case {
        const char* label;
        bool shown;
        vokra::dbg::LayoutRect rect;
    };
    const Case cases[] = {{kSceneLabel, present.scene, layout.scene},
                          {kPropertiesLabel, present.properties, layout.properties},
                          {kTerminalLabel, present.terminal, layout.terminal},
                          {kViewportLabel, true, layout.viewport}};
    for (const Case& c : cases) {
        EXPECT_EQ(WindowShown(c.label), c.shown) << c.label;
        // A hidden window still has the rectangle it was last drawn with, so comparing it would
        // say nothing.
        if (!c.shown) continue;
        const ImRect rect = WindowRect(c.label);
        EXPECT_NEAR(rect.Min.x, c.rect.position.x, 1.0f) << c.label;
        EXPECT_NEAR(rect.Min.y, c.rect.position.y, 1.0f) << c.label;
        EXPECT_NEAR(rect.GetWidth(), c.rect.size.x, 1.0f) << c.label;
        EXPECT_NEAR(rect.GetHeight(), c.rect.size.y, 1.0f) << c.label;
    }
}

TEST_F(DebuggerUiTest, LayoutFollowsTheMainWindowAndTheViewportTakesAClosedNeighboursRoom) {
    // The only reset in this test. The cases below change the size and the visibility alone, so
    // the layout has to follow without being asked.
    ui._resetLayout = true;
    Frame();
    struct Case {
        const char* what;
        ImVec2 display;
        bool scene, properties, terminal;
    };
    // The cases run on the same UI one after the other, so each also checks the change from the
    // one before. The last has to end in the default layout again.
    const Case cases[] = {
        {"smaller window", {1280, 720}, true, true, true},
        {"smallest window", {800, 600}, true, true, true},
        {"Terminal closed", {1280, 720}, true, true, false},
        {"Scene closed too", {1280, 720}, false, true, false},
        {"Properties closed, Terminal back", {1000, 900}, false, false, true},
        {"all back", {1920, 1080}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Size and visibility are set together before one frame, so the Viewport has to take or
        // give up the room in that same frame.
        ImGui::GetIO().DisplaySize = c.display;
        ui._panels["Scene"].visible = c.scene;
        ui._panels["Properties"].visible = c.properties;
        ui._panels["Terminal"].visible = c.terminal;
        Frame();
        // The order is Scene, Properties, Terminal, as in the rows of the DefaultLayout test;
        // swapping two would still compile.
        ExpectLayout(c.display, {c.scene, c.properties, c.terminal});
    }
    ExpectDefaultLayout();
}

TEST(DefaultLayout, TheCentreColumnWidensOverAbsentSidePanels) {
    struct Case {
        vokra::dbg::LayoutPresence present;
        float centreX, centreWidth, viewportHeight;
    };
    // A 1000 x 500 work area at (0, 0): Scene 180 wide, Properties 196.8, Terminal 140 high.
    const Case cases[] = {{{true, true, true}, 180, 623.2f, 360},
                          {{false, true, true}, 0, 803.2f, 360},
                          {{true, false, true}, 180, 820, 360},
                          {{true, true, false}, 180, 623.2f, 500},
                          {{false, false, false}, 0, 1000, 500}};
    // The centre is 1000 - 180 - 196.8 = 623.2 wide. Without Scene it gains 180 and starts at 0,
    // which gives 803.2; without Properties it gains 196.8, which gives 820. Properties keeps its
    // 196.8 even when Scene is absent.
    for (const Case& c : cases) {
        const vokra::dbg::DefaultLayout layout = vokra::dbg::ComputeDefaultLayout(ImVec2(0, 0), ImVec2(1000, 500), c.present);
        EXPECT_NEAR(layout.viewport.position.x, c.centreX, 0.01f);
        EXPECT_NEAR(layout.viewport.size.x, c.centreWidth, 0.01f);
        EXPECT_NEAR(layout.viewport.size.y, c.viewportHeight, 0.01f);
        // Checked for an absent Terminal too: its rectangle is still filled in, with the centre
        // column's place and width, and only the Viewport's height tells whether it is present.
        EXPECT_NEAR(layout.terminal.position.x, c.centreX, 0.01f);
        EXPECT_NEAR(layout.terminal.size.x, c.centreWidth, 0.01f);
        EXPECT_NEAR(layout.terminal.position.y, 360, 0.01f);
        // The side panels keep their places whatever is absent.
        EXPECT_NEAR(layout.scene.size.x, 180, 0.01f);
        EXPECT_NEAR(layout.properties.position.x, 803.2f, 0.01f);
        EXPECT_NEAR(layout.properties.size.y, 500, 0.01f);
    }
}

TEST_F(DebuggerUiTest, FirstFrameBeginsHiddenPanelsAndLaterFramesSkipThem) {
    int drawn = 0;
    ui._panels["Properties"].visible = false;
    // Replaces the panel's drawing with a counter, which tells whether the panel was begun in a
    // frame even though it is hidden.
    ui._panels["Properties"].draw = [&](DebuggerUi&) { ++drawn; };
    Frame();
    // The first frame draws the panel although it is hidden. The count staying at 1 after the
    // second frame shows that the exception holds for that frame only.
    EXPECT_EQ(drawn, 1);
    Frame();
    EXPECT_EQ(drawn, 1);
    EXPECT_FALSE(WindowShown(kPropertiesLabel));
    EXPECT_TRUE(WindowShown(kSceneLabel));
}

TEST_F(DebuggerUiTest, FileExitQueuesOneCloseAction) {
    // The menu bar has to be drawn once before its items can be looked for.
    Frame();
    ASSERT_TRUE(ClickMenu("File"));
    ASSERT_TRUE(ClickMenuItem("Exit"));
    // A click takes more than one frame, so this also checks that the action is queued once and
    // not once per frame. The ASSERT guards the index below.
    ASSERT_EQ(ui._actions.size(), 1u);
    EXPECT_EQ(ui._actions[0].kind, UiActionKind::CloseWindow);
    EXPECT_EQ(ui._actions[0].scene, 0u);
}

TEST_F(DebuggerUiTest, FileConnectAsksForTheDialog) {
    Frame();
    ASSERT_TRUE(ClickMenu("File"));
    ASSERT_TRUE(ClickMenuItem("Connect..."));
    // The dialog at the end of the same frame takes the request and opens.
    EXPECT_FALSE(ui._openConnectDialog);
    const ImGuiWindow* dialog = ImGui::FindWindowByName("Connect");
    // Has to stop the test when the window is missing, since the next line reads through the
    // pointer.
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->Active);
    EXPECT_TRUE(ui._actions.empty());
}

TEST_F(DebuggerUiTest, FileDisconnectWithoutClientForgetsTheAddress) {
    ui._address = "10.1.2.3";
    ui._port = 7333;
    Frame();
    ASSERT_TRUE(ClickMenu("File"));
    // The fixture gives the UI no client, so this takes the path without one: the address and the
    // port still have to be cleared.
    ASSERT_TRUE(ClickMenuItem("Disconnect"));
    EXPECT_EQ(ui._address, "");
    EXPECT_EQ(ui._port, 0);
}

TEST_F(DebuggerUiTest, WindowsMenuQueuesResetAndTogglesPanels) {
    Frame();
    ASSERT_TRUE(ClickMenu("Windows"));
    ASSERT_TRUE(ClickMenuItem("Reset Layout"));
    ASSERT_EQ(ui._actions.size(), 1u);
    EXPECT_EQ(ui._actions[0].kind, UiActionKind::ResetLayout);

    // Choosing an item closes the menu, so it has to be opened again for each choice.
    ASSERT_TRUE(ClickMenu("Windows"));
    // Panels are listed in the menu under their full label, icon included, so the bare key would
    // not be found.
    ASSERT_TRUE(ClickMenuItem(kTerminalLabel));
    EXPECT_FALSE(ui._panels["Terminal"].visible);
    // The visibility changed while a frame was being drawn; another frame without the panel is
    // needed before its window counts as not shown.
    Frame();
    EXPECT_FALSE(WindowShown(kTerminalLabel));
    ASSERT_TRUE(ClickMenu("Windows"));
    ASSERT_TRUE(ClickMenuItem(kTerminalLabel));
    EXPECT_TRUE(ui._panels["Terminal"].visible);
}

TEST_F(DebuggerUiTest, WarningMakesTheHiddenTerminalVisible) {
    // The first frame begins hidden panels as well, so it has to be over before hiding the
    // Terminal can show any effect.
    Frame();
    ui._panels["Terminal"].visible = false;
    Frame();
    EXPECT_FALSE(WindowShown(kTerminalLabel));
    // The harmless line goes first: once a warning has shown the panel, an info line could no
    // longer be told apart from it.
    VOKRA_LOG_INFO("nothing alarming");
    Frame();
    EXPECT_FALSE(ui._panels["Terminal"].visible) << "an info line raises no alert";
    VOKRA_LOG_WARNING("something is off");
    // One frame has to do both, make the panel visible and draw it, so the alert must be taken
    // before the panels are drawn.
    Frame();
    EXPECT_TRUE(ui._panels["Terminal"].visible);
    EXPECT_TRUE(WindowShown(kTerminalLabel));
}

TEST_F(DebuggerUiTest, RightClickFocusesAnUnfocusedPanelBeforeItDraws) {
    // Puts the Viewport in a known place that the other panels leave free, so its centre can be
    // clicked.
    ui._resetLayout = true;
    std::vector<bool> focusedWhileDrawing;
    bool recording = false;
    // Called while the panel's window is the current one, so IsWindowFocused answers for the
    // Viewport. Recording stays off during the frames that only prepare the click.
    ui._panels["Viewport"].draw = [&](DebuggerUi&) {
        if (recording) focusedWhileDrawing.push_back(ImGui::IsWindowFocused());
    };
    Frame();
    // Gives the focus to another panel, so that the Viewport has to win it through the click.
    ImGui::SetWindowFocus(kSceneLabel);
    Frame();
    const ImVec2 centre = WindowRect(kViewportLabel).GetCenter();
    gui.MoveMouse(centre);
    Frame();
    recording = true;
    gui.Click(DrawUi(), ImGuiMouseButton_Right);
    // The click takes two frames, one with the button down and one with it released, and each
    // draws the panel once. Entry 0 is the frame of the press.
    ASSERT_EQ(focusedWhileDrawing.size(), 2u);
    EXPECT_TRUE(focusedWhileDrawing[0]) << "focused in the frame of the click";
}

TEST(ConnectionIndicator, StatusGivesTooltipBarsAndColour) {
    struct Case {
        bool hasClient;
        SocketStatus status;
        const char* address;
        uint16_t port;
        double time;
        const char* tooltip;
        int lit;
        uint32_t color;
    };
    const uint32_t grey = IM_COL32(158, 158, 158, 255);
    const uint32_t amber = IM_COL32(229, 192, 123, 255);
    const uint32_t green = IM_COL32(76, 175, 80, 255);
    // The first row has a connected status but no client: the missing client decides. The last
    // row's status is none of the named ones and gives grey, no lit bar and an empty tooltip.
    const Case cases[] = {
        {false, SocketStatus::Connected, "10.1.2.3", 7333, 0.0, "No Connection", 0, grey},
        {true, SocketStatus::None, "10.1.2.3", 7333, 0.0, "No Connection", 0, grey},
        {true, SocketStatus::Disconnected, "", 0, 0.0, "No Connection", 0, grey},
        {true, SocketStatus::Connecting, "10.1.2.3", 7333, 0.0, "Waiting for 10.1.2.3:7333", 1, amber},
        {true, SocketStatus::Connecting, "10.1.2.3", 7333, 0.49, "Waiting for 10.1.2.3:7333", 1, amber},
        {true, SocketStatus::Connecting, "10.1.2.3", 7333, 0.5, "Waiting for 10.1.2.3:7333", 2, amber},
        {true, SocketStatus::Connecting, "10.1.2.3", 7333, 1.0, "Waiting for 10.1.2.3:7333", 3, amber},
        {true, SocketStatus::Connecting, "10.1.2.3", 7333, 1.75, "Waiting for 10.1.2.3:7333", 4, amber},
        {true, SocketStatus::Connecting, "10.1.2.3", 7333, 2.0, "Waiting for 10.1.2.3:7333", 1, amber},
        {true, SocketStatus::Connecting, "", 0, 0.0, "Waiting for ", 1, amber},
        {true, SocketStatus::Connected, "127.0.0.1", 65535, 3.3, "Connected to 127.0.0.1:65535", 4, green},
        {true, SocketStatus::Connected, "", 0, 0.0, "Connected to ", 4, green},
        {true, static_cast<SocketStatus>(7), "10.1.2.3", 7333, 0.0, "", 0, grey},
    };
    for (const Case& c : cases) {
        // While connecting, the lit bars step up every half second and start over after four: 0.49
        // s gives 1, 0.5 s gives 2, 1.75 s gives 4 and 2.0 s gives 1 again. Once connected the
        // time has no effect.
        const auto state = vokra::dbg::ComputeConnectionIndicator(c.hasClient, c.status, c.address, c.port, c.time);
        EXPECT_EQ(state.tooltip, c.tooltip) << c.tooltip << " at " << c.time;
        EXPECT_EQ(state.litBars, c.lit) << c.tooltip << " at " << c.time;
        EXPECT_EQ(state.color, c.color) << c.tooltip;
    }
}

TEST_F(DebuggerUiTest, IndicatorBarsStandAtTheRightEndOfTheMenuBar) {
    // Without anti-aliasing fringes each bar's vertices span exactly its rectangle.
    ImGui::GetStyle().AntiAliasedFill = false;
    Frame();
    const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
    ASSERT_NE(bar, nullptr);
    // Unlit bars, since there is no client: grey, one rectangle after the other.
    const uint32_t unlit = IM_COL32(85, 85, 85, 255);
    std::vector<ImRect> bars;
    const ImDrawList* list = bar->DrawList;
    for (const ImDrawVert& v : list->VtxBuffer) {
        // The draw list also holds the menu texts and the bar's background; the unlit colour picks
        // out the indicator's vertices.
        if (v.col != unlit) continue;
        // Bars are 3 wide and start 5 apart, so 4 separates them: a vertex of the same bar is at
        // most 3 from its left edge, while the next bar begins at 5. This relies on the bars being
        // drawn from left to right, each starting with a left corner.
        if (bars.empty() || v.pos.x > bars.back().Min.x + 4.0f) {
            bars.emplace_back(v.pos, v.pos);
        } else {
            bars.back().Add(v.pos);
        }
    }
    ASSERT_EQ(bars.size(), 4u);
    const float font = ImGui::GetFontSize();
    // The bottom of a text line centred in the menu bar; the bars stand on it and grow upwards.
    const float bottom = (ImGui::GetFrameHeight() - font) / 2 + font;
    for (size_t i = 0; i < bars.size(); ++i) {
        // The display is 1920 wide, so the bars have to lie in its last 40 pixels.
        EXPECT_GT(bars[i].Min.x, 1880.0f) << i;
        EXPECT_NEAR(bars[i].GetWidth(), 3.0f, 0.01f) << i;
        // The heights are a quarter, a half, three quarters and the whole of the font size.
        EXPECT_NEAR(bars[i].GetHeight(), font * static_cast<float>(i + 1) / 4, 0.01f) << i;
        EXPECT_NEAR(bars[i].Max.y, bottom, 0.01f) << i;
        // The first bar has no neighbour on its left, and i - 1 would wrap around for an unsigned
        // 0.
        if (i > 0) {
            EXPECT_NEAR(bars[i].Min.x - bars[i - 1].Min.x, 5.0f, 0.01f) << i;
        }
    }
}

TEST(UiWidgets, MonospaceFontIsFoundByName) {
    vokra::test::GuiFrames gui;
    ImFontAtlas& atlas = gui.Atlas();
    ImFont* mono = vokra::dbg::FindMonospaceFont(atlas);
    ASSERT_NE(mono, nullptr);
    EXPECT_STREQ(mono->ConfigData->Name, "Roboto Mono Regular");

    // The program looks before the first frame builds the atlas: the shell's fonts as they are
    // added, not yet built.
    ImFontAtlas unbuilt;
    ImGuios::FontRegistry registry;
    ImGuios::LoadTextFonts(unbuilt, registry, 1.0f);
    ImFont* unbuiltMono = vokra::dbg::FindMonospaceFont(unbuilt);
    EXPECT_EQ(unbuiltMono, registry.at("robotomonoregular")) << "before the atlas is built";

    ImFontAtlas plain;
    // With no font at all there is nothing to fall back on, so callers have to expect null.
    EXPECT_EQ(vokra::dbg::FindMonospaceFont(plain), nullptr) << "empty atlas";
    ImFontConfig config;
    std::snprintf(config.Name, sizeof(config.Name), "Sans");
    // The atlas keeps its own copy of the configuration, so config can be given another name and
    // used again below.
    ImFont* sans = plain.AddFontDefault(&config);
    plain.Build();
    EXPECT_EQ(vokra::dbg::FindMonospaceFont(plain), sans) << "no mono font: the first";
    // In lower case, and added second: the name has to match whatever its case, and ahead of the
    // fallback to the first font.
    std::snprintf(config.Name, sizeof(config.Name), "dejavu sans mono");
    ImFont* lower = plain.AddFontDefault(&config);
    // Fonts find their configurations again once the atlas is built.
    plain.Build();
    EXPECT_EQ(vokra::dbg::FindMonospaceFont(plain), lower);
}

TEST(UiWidgets, DisabledButtonCannotBePressedButShowsItsTooltip) {
    vokra::test::GuiFrames gui;
    for (const bool enabled : {true, false}) {
        int pressed = 0;
        bool tooltipShown = false;
        const auto body = [&] {
            ImGui::SetNextWindowPos(ImVec2(100, 100));
            ImGui::Begin("buttons");
            if (vokra::dbg::ButtonWithTooltip("Go", "Go somewhere", enabled)) ++pressed;
            ImGui::End();
            const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
            // Stays true once the tooltip was seen in any frame, as the tooltip need not be there
            // in the last one.
            tooltipShown = tooltipShown || (tooltip != nullptr && tooltip->Active);
        };
        // Creates the window, whose position and title bar height are needed to find the button.
        gui.Frame(body);
        // Inside the button: a frame height below the title bar, past the window padding.
        const ImGuiWindow* window = ImGui::FindWindowByName("buttons");
        ASSERT_NE(window, nullptr);
        const ImVec2 inside(window->Pos.x + 12, window->Pos.y + window->TitleBarHeight() + 12);
        // Only the enabled button is looked up by its ID. The disabled one is reached by position
        // alone, with the same moves and the same click.
        if (enabled) {
            const unsigned id = vokra::test::GuiFrames::ItemId("buttons", {"Go"});
            ASSERT_TRUE(gui.HoverItem(id, ImVec2(inside.x, window->Pos.y), inside, body));
        }
        gui.MoveMouse(inside);
        gui.Frame(body);
        gui.Click(body);
        gui.Frame(body);
        // The click is the same in both rounds, so the count depends on the enabled flag alone,
        // while the tooltip has to appear either way.
        EXPECT_EQ(pressed, enabled ? 1 : 0) << enabled;
        EXPECT_TRUE(tooltipShown) << enabled;
    }
}

// A tooltip longer than the main window is wide wraps inside it, wherever the pointer is; one that
// fits stays on one line.
TEST(UiWidgets, TooltipsStayInsideTheWindow) {
    // As long as the Properties panel's longest tooltip, about 1200 pixels.
    const std::string text = "Some actors have a high resolution visual mesh, which is skinned to the surface of the "
                             "simulation mesh. If disabled, the simulation mesh will be rendered instead.";
    for (const ImVec2 display : {ImVec2(1920, 1080), ImVec2(1280, 720), ImVec2(800, 600)}) {
        // Fractions of the width: at 0.9 of 800 the pointer is at 720, with only 80 pixels to its
        // right, so the tooltip has to move left as well as wrap.
        for (const float x : {0.0f, 0.5f, 0.9f}) {
            SCOPED_TRACE(std::to_string(display.x) + " at " + std::to_string(x));
            // A new context for each combination, so no tooltip size or position is carried over
            // from the one before.
            vokra::test::GuiFrames gui;
            ImGui::GetIO().DisplaySize = display;
            const ImVec2 at(display.x * x, display.y / 2);
            const auto body = [&] {
                ImGui::SetNextWindowPos(at);
                // No title bar, and a size that fits its content, so the button lies right at the
                // chosen position.
                ImGui::Begin("buttons", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
                vokra::dbg::ButtonWithTooltip("Go", text.c_str(), true);
                ImGui::End();
            };
            gui.Frame(body);
            const unsigned id = vokra::test::GuiFrames::ItemId("buttons", {"Go"});
            ASSERT_TRUE(gui.HoverItem(id, at, ImVec2(at.x + 100, at.y + 40), body));
            // The GUI library sizes such a window from the content of the frame before, so the
            // tooltip needs further frames before its rectangle is final.
            gui.Frame(body);
            gui.Frame(body);
            const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
            ASSERT_TRUE(tooltip != nullptr && tooltip->Active);
            const ImRect rect = tooltip->Rect();
            EXPECT_GE(rect.Min.x, 0.0f);
            EXPECT_LE(rect.Max.x, display.x);
            EXPECT_LE(rect.Max.y, display.y);
            // The width the text would need on one line, with its padding, against the display
            // less a margin of 20. At about 1200 pixels it fits in 1920 but not in 800.
            const bool fits = ImGui::CalcTextSize(text.c_str()).x + 2 * ImGui::GetStyle().WindowPadding.x < display.x - 20;
            const float oneLine = ImGui::GetFontSize() + 2 * ImGui::GetStyle().WindowPadding.y;
            // Checks both directions at once: a text that fits must not be wrapped, and one that
            // does not fit must be taller than one line.
            EXPECT_EQ(rect.GetHeight() <= oneLine + 1.0f, fits) << rect.GetHeight();
        }
    }
}

}  // namespace

#pragma once

// Reaching the debugger program's window under the test display as a person does: found by its
// title, looked at in screenshots, clicked and typed at through xdotool. Frames can be slow there
// (a sanitizer build rendering through a software driver on a loaded machine), so every click
// is confirmed by what the window shows: the item under the pointer lit before the button goes
// down, the item held down before it comes up.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "imguios/x11_test_support.h"

namespace vokra::test {

class ProgramProcess;

// The command's standard output, trailing line breaks and blanks removed.
std::string RunAndRead(const std::string& command);

// The X11 id of the process's window whose title matches this (an extended regular expression,
// anchored at both ends), once it shows; empty when none does within a minute and a half. Only
// that process's windows count: a window of a program an earlier test killed can outlive it on
// the display for a moment, under the same title.
std::string WaitForWindow(const ProgramProcess& process, const std::string& title);

// "x y" of a point in whole pixels, as xdotool takes it.
std::string Point(ImVec2 p);

bool Near(const uint8_t* pixel, int r, int g, int b, int tolerance = 6);

// A colour as the screen shows it, 0 to 255 a channel.
struct ScreenColour {
    int r = 0;
    int g = 0;
    int b = 0;
};
bool Near(const uint8_t* pixel, ScreenColour colour, int tolerance = 6);

// The colours the program paints its items in, read from the style it draws with (the house
// style and the colours its UI picks each frame), each as it lands on the screen: translucent
// ones over what stands behind them there.
struct ProgramPalette {
    ScreenColour menuBar;
    ScreenColour focusedTitle;
    // A panel's window over the main window's clear colour.
    ScreenColour panelBackground;
    ScreenColour heldButton;
    ScreenColour heldRow;
    ScreenColour litButton;
    // A row or menu entry under the pointer, over each background it stands on.
    std::vector<ScreenColour> litRows;
};
const ProgramPalette& Palette();

// How an item looks at one of its pixels.
using PixelCheck = std::function<bool(const uint8_t* pixel)>;
// Under the pointer: the palette's highlight of buttons, rows and menu entries.
bool IsLit(const uint8_t* pixel);
// A button held down (ButtonActive), a selectable row held (HeaderActive); menu entries show
// no held look.
bool IsHeldButton(const uint8_t* pixel);
bool IsHeldRow(const uint8_t* pixel);
// Whether any pixel of the 9 x 9 square around the point passes the check.
bool ShowsAround(const imguios_test::Image& shot, ImVec2 p, const PixelCheck& check);
// The Connect dialog's title bar, in the middle of the screen (540 x 400, centred).
bool ShowsConnectDialog(const imguios_test::Image& shot);

// The size of the test display's screen, which the program's window takes when the screen is
// smaller than the size it asks for; 1920 x 1080 unless the case was given a screen of its own.
ImVec2 ScreenSize();

// Where a person clicks: the screen points of the menu entries and the Viewport panel's window in
// the default layout, found by hovering in a GUI context of the test's own that lays out the same
// UI with the same fonts and style on a display of the window's size. Nothing when an entry was
// not found.
struct MenuPoints {
    ImVec2 file;
    ImVec2 exit;
    ImVec2 windows;
    ImVec2 resetLayout;
    ImRect viewport;
    // Where the Viewport panel shows its rendered image, inside its window.
    ImRect viewportImage;
    // The Terminal panel's close button, from its window's top right corner.
    ImVec2 closeButtonOffset;
};
std::optional<MenuPoints> ProbeMenuPoints(ImVec2 display = ImVec2(1920, 1080));

// The step controls of the Viewport panel while connected with a scene selected, found the same
// way against a server in this process.
struct StepControlPoints {
    std::optional<ImVec2> restore;
    std::optional<ImVec2> play;  // also where Pause stands while playing
    std::optional<ImVec2> step;
    std::optional<ImVec2> fastForward;
};
StepControlPoints ProbeStepControlPoints(ImVec2 display = ImVec2(1920, 1080));

// The Connect dialog as it first shows on a display of that size: its rect, a point of its title
// bar and the middle of its Cancel button. Nothing when the button was not found.
struct DialogPoints {
    ImRect rect;
    ImVec2 title;
    ImVec2 cancel;
};
std::optional<DialogPoints> ProbeConnectDialog(ImVec2 display);

// The middle of the Terminal panel's command line in the default layout, found the same way.
std::optional<ImVec2> ProbeCommandLinePoint();

// The program's window, its screenshots kept in a folder under the running test's name.
class ProgramWindow {
public:
    ProgramWindow(std::string id, std::string shotDir) : _id(std::move(id)), _shotDir(std::move(shotDir)) {}
    const std::string& Id() const { return _id; }

    // A screenshot of the screen, kept as <test>_<tag>.png.
    imguios_test::Image Screenshot(const std::string& tag) const;
    // Screenshots until one passes the check or the seconds are up; the last one either way.
    imguios_test::Image ScreenshotWhen(const std::string& tag, const std::function<bool(const imguios_test::Image&)>& check,
                                       int seconds = 30) const;

    // Moves the pointer to the point; true once a screenshot shows it lit there.
    bool Hover(ImVec2 p, const std::string& tag, const PixelCheck& lit = IsLit) const;
    // A click a slow frame cannot lose: the item lit under the pointer, the button held until a
    // screenshot shows the item held, then released. False when a look never showed.
    bool Click(ImVec2 p, const std::string& tag, const PixelCheck& held = IsHeldButton) const;
    // The button (1 left, 3 right) pressed at the point and the pointer moved by `step` pixels at
    // a time, held at each for a moment. Moves are relative: while the right button turns the
    // view the pointer is hidden and put back at the window's centre between frames, so an
    // absolute point would read as a jump from the centre.
    bool Drag(int button, ImVec2 from, ImVec2 step, int steps) const;
    bool RightDrag(ImVec2 from, ImVec2 step, int steps) const { return Drag(3, from, step, steps); }
    // A key held for a moment, then released.
    bool HoldKey(const std::string& key, double seconds) const;
    // xdotool key names, pressed one after another.
    bool Key(const std::string& keys) const;
    bool Type(const std::string& text) const;

    // The menu opened by a click at its point, then the entry at its point clicked, each step
    // confirmed; false when the menu did not open.
    bool ChooseFromMenu(ImVec2 menu, ImVec2 entry) const;
    // File > Exit, each step confirmed; the exit status, or nothing when the program still runs.
    std::optional<int> ExitFromFileMenu(ProgramProcess& process, const MenuPoints& menu) const;

private:
    bool Xdotool(const std::string& arguments) const;

    std::string _id;
    std::string _shotDir;
};

}  // namespace vokra::test

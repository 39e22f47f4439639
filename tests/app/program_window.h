#pragma once

// Reaching the debugger program's window under the test display as a person does: found by its
// title, clicked and typed at through xdotool.
#include <optional>
#include <string>

#include <imgui.h>

namespace vokra::test {

// The command's standard output, trailing line breaks and blanks removed.
std::string RunAndRead(const std::string& command);

// The X11 id of the window whose title matches this (an extended regular expression, anchored at
// both ends), once it shows; empty when none does within a minute and a half.
std::string WaitForWindow(const std::string& title);

// "x y" of a point in whole pixels, as xdotool takes it.
std::string Point(ImVec2 p);

// Moves the pointer over the point of the window and clicks the left button there.
bool ClickAt(const std::string& window, ImVec2 p);

// Where a person clicks: the screen points of the menu entries, found by hovering in a GUI
// context of the test's own that lays out the same UI with the same fonts and style on a display
// of the window's size. Nothing when an entry was not found.
struct MenuPoints {
    ImVec2 file;
    ImVec2 exit;
};
std::optional<MenuPoints> ProbeMenuPoints();

}  // namespace vokra::test

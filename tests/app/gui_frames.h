#pragma once

#include <functional>
#include <string>

#include <imgui.h>

#include "imguios/fonts.h"

namespace vokra::test {

// A GUI context without a window: the shell's fonts and style on a 1920 x 1080 display, frames
// run by hand and a mouse moved by the test. Everything the GUI library lays out and decides is
// there; only the drawing is never rasterised.
class GuiFrames {
public:
    GuiFrames();
    ~GuiFrames();
    GuiFrames(const GuiFrames&) = delete;
    GuiFrames& operator=(const GuiFrames&) = delete;

    // One frame: new frame, body, render. The mouse button states set below last for it.
    void Frame(const std::function<void()>& body);

    void MoveMouse(ImVec2 position) { ImGui::GetIO().MousePos = position; }
    // A press in one frame and the release in the next, at the current mouse position.
    void Click(const std::function<void()>& body, int button = 0);

    // Moves the mouse in steps from `from` to `to`, one frame a step, until the item of that id
    // is hovered; false when it never is.
    bool HoverItem(unsigned id, ImVec2 from, ImVec2 to, const std::function<void()>& body);
    // Finds the labelled item of the window by hovering, as above, and clicks it.
    bool ClickItem(const char* window, const char* label, ImVec2 from, ImVec2 to,
                   const std::function<void()>& body);

    // The id of a labelled item drawn directly in the named window (0 for no such window).
    static unsigned ItemId(const char* window, const char* label);

    ImFontAtlas& Atlas() { return *ImGui::GetIO().Fonts; }

private:
    ImGuiContext* _context;
    ImGuiContext* _previous;
    ImGuios::FontRegistry _fonts;
};

}  // namespace vokra::test

#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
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
    // The middle of the stretch of the way from `from` to `to` over which the item of that id is
    // hovered (nothing when it never is); one frame per step, nothing clicked.
    std::optional<ImVec2> FindItemCentre(unsigned id, ImVec2 from, ImVec2 to, const std::function<void()>& body);

    // Finds the item of the window by hovering, as above, and clicks it; where the mouse hovered
    // it is kept in *at when given.
    bool ClickItem(const char* window, std::initializer_list<const char*> idPath, ImVec2 from, ImVec2 to,
                   const std::function<void()>& body, ImVec2* at = nullptr);

    // The id of an item of the named window under its id path (the labels pushed on the id stack
    // inside the window, then the item's own; 0 for no such window).
    static unsigned ItemId(const char* window, std::initializer_list<const char*> idPath);

    ImFontAtlas& Atlas() { return *ImGui::GetIO().Fonts; }

private:
    ImGuiContext* _context;
    ImGuiContext* _previous;
    ImGuios::FontRegistry _fonts;
};

}  // namespace vokra::test

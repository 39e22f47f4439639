#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "default_layout.h"
#include "hand_placed_panels.h"
#include "panel.h"

struct ImGuiWindow;

namespace vokra::dbg {

// Where the panel windows stand over the main window, kept as dock nodes would keep them: a panel
// stands in the default layout of the main window's work area, and follows it as the window
// changes, until the user moves or resizes it by hand; it then floats where the user put it, in
// front of the panels in the layout, until it is dropped back over its own place or the layout
// is reset. A floating panel is kept inside the main window's room below the menu bar, however it
// was moved, resized or stored in the layout file, and as the window shrinks. The Viewport takes
// the room of its closed and floating neighbours, but none that a floating panel covers, so no
// panel hides part of the 3D image. The GUI library has no docking of its own.
//
// Per frame: BeginFrame, then for each panel window BeforeWindow before it begins and AfterWindow
// once its contents are drawn (before it ends), then EndFrame.
class PanelLayout {
public:
    // Reads and writes the floating panels with the GUI layout file; before the first frame.
    void AttachToLayoutFile() { _floating.AttachToLayoutFile(); }
    bool IsFloating(const std::string& name) const { return _floating.Contains(name); }

    // Every panel back into the layout of this frame's work area.
    void Reset(const std::map<std::string, Panel>& panels);
    // The window of that label placed once, at its next begin.
    void Place(const std::string& label, const LayoutRect& rect) { _placements[label] = rect; }

    void BeginFrame(const std::map<std::string, Panel>& panels);
    // Sets the window's place for this frame; returns the flags to begin it with.
    ImGuiWindowFlags BeforeWindow(const std::string& name, const Panel& panel);
    void AfterWindow(const std::string& name);
    void EndFrame(const std::map<std::string, Panel>& panels);

private:
    // A title-bar drag in progress: the panel and where it stood when the drag began.
    struct Move {
        std::string name;
        LayoutRect start;
    };

    void TrackMove(const std::string& name, const Panel& panel, const LayoutRect& work);
    void Drop(const std::string& name, const ImGuiWindow& window, const LayoutRect& work);
    void FitFloating(const std::map<std::string, Panel>& panels, const LayoutRect& work);
    std::vector<LayoutRect> FloatingRects(const std::map<std::string, Panel>& panels) const;
    LayoutPresence PresentInLayout() const;
    bool StandsInLayout(const std::string& name) const;

    HandPlacedPanels _floating;
    // Windows to place at their next begin, by window label.
    std::map<std::string, LayoutRect> _placements;
    std::optional<Move> _move;
    // Visibility of the panels this frame, by name.
    std::map<std::string, bool> _visible;
    // Where this frame keeps the floating panels, and the one being dragged, by name.
    std::map<std::string, LayoutRect> _floatingRects;
    DefaultLayout _frame;
    // The rect set for the window in this frame, when it stands in the layout.
    std::optional<LayoutRect> _placed;
};

}  // namespace vokra::dbg

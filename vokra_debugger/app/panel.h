#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vokra::dbg {

class DebuggerUi;

// Registry names of the panels.
inline constexpr const char* kScenePanel = "Scene";
inline constexpr const char* kViewportPanel = "Viewport";
inline constexpr const char* kPropertiesPanel = "Properties";
inline constexpr const char* kTerminalPanel = "Terminal";

// One entry of the panel registry: a window of the main window and the function that fills it.
struct Panel {
    std::string icon;   // UTF-8 of a Font Awesome glyph, which every text font carries
    std::string name;   // display name
    std::string label;  // icon, a blank, name: also the window's name in the layout file
    std::function<void(DebuggerUi&)> draw;
    float windowPadding = 5.0f;
    bool visible = true;
    // Rows wider than the panel's share of the window scroll sideways instead of being cut.
    bool scrollsSideways = false;
};

// Builds an entry as the registry keeps it: labelled "icon name", visible, padding 5.
Panel MakePanel(std::string icon, std::string name, std::function<void(DebuggerUi&)> draw);

enum class UiActionKind : int32_t { CloseWindow = 0, ResetLayout = 1, SelectScene = 2 };

// A request of the UI that changes the application, run by the next frame step.
struct UiAction {
    UiActionKind kind = UiActionKind::CloseWindow;
    uint64_t scene = 0;  // the scene handle of SelectScene, 0 otherwise
};

}  // namespace vokra::dbg

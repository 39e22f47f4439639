#include "panel.h"

#include <imgui.h>

#include <utility>

namespace vokra::dbg {

Panel MakePanel(std::string icon, std::string name, std::function<void(DebuggerUi&)> draw) {
    Panel panel;
    panel.label = icon + " " + name;
    panel.icon = std::move(icon);
    panel.name = std::move(name);
    panel.draw = std::move(draw);
    return panel;
}

// The padding on both sides and room for a vertical scroll bar, so that the width does not depend
// on the window's height. A width taken from what the panel shows would change as its nodes open,
// and a panel anchored at the window's right edge would slide under the pointer between the press
// and the release of a click.
float Panel::MinimumWidth() const {
    if (!contentWidth) return 0.0f;
    return contentWidth() + 2.0f * windowPadding + ImGui::GetStyle().ScrollbarSize;
}

}  // namespace vokra::dbg

/*
 * Assembles a panel registry entry, joining icon and name into the label before both strings are
 * moved from.
 */
#include "panel.h"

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

}  // namespace vokra::dbg

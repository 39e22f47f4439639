#pragma once

#include <imgui.h>

namespace vokra::dbg {

struct LayoutRect {
    ImVec2 position;
    ImVec2 size;
};

// Where the four panels stand in the default layout of a work area: Scene takes the left 0.18 of
// the width, Properties the right 0.24 of the rest, Terminal the bottom 0.28 of what remains, and
// Viewport the centre.
struct DefaultLayout {
    LayoutRect scene;
    LayoutRect properties;
    LayoutRect terminal;
    LayoutRect viewport;
};

DefaultLayout ComputeDefaultLayout(ImVec2 workPosition, ImVec2 workSize);

}  // namespace vokra::dbg

#pragma once

#include <vector>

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

// Which of the Viewport's neighbours stand in the layout: a closed panel, or one the user placed
// by hand, leaves its place to the Viewport (and, for Scene and Properties, to the Terminal below
// it too), as a dock node's neighbours take the room of a node that goes away.
struct LayoutPresence {
    bool scene = true;
    bool properties = true;
    bool terminal = true;
};

// What the panels need of the layout whatever the window's size: the Properties panel is at
// least as wide as the minimum width it carries, so that none of its labels is cut, as long as
// the window leaves that much beside the Scene panel.
struct LayoutMinimums {
    float propertiesWidth = 0;
};

DefaultLayout ComputeDefaultLayout(ImVec2 workPosition, ImVec2 workSize, const LayoutPresence& present = {},
                                   const LayoutMinimums& minimums = {});

// The largest part of the area that none of the covered rects overlaps: where the Viewport stands
// beside floating panels. The whole area when they cover all of it, so the Viewport never vanishes.
LayoutRect LargestUncoveredRect(const LayoutRect& area, const std::vector<LayoutRect>& covered);

}  // namespace vokra::dbg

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

// Each panel takes its share whatever the window's size; what its contents need beyond that they
// scroll to, rather than taking room from the Viewport.
DefaultLayout ComputeDefaultLayout(ImVec2 workPosition, ImVec2 workSize, const LayoutPresence& present = {});

// The rect moved, and where it is larger than the area cut down, so that it lies inside the area:
// a panel or dialog kept within the main window. An area without room gives the rect unchanged.
LayoutRect FitInside(const LayoutRect& rect, const LayoutRect& area);
// The part of the rect inside the area: a panel resized past the area's edge keeps its other
// edges. FitInside's answer when no part is inside.
LayoutRect CutInside(const LayoutRect& rect, const LayoutRect& area);

// The largest part of the area that none of the covered rects overlaps: where the Viewport stands
// beside floating panels. The whole area when they cover all of it, so the Viewport never vanishes.
LayoutRect LargestUncoveredRect(const LayoutRect& area, const std::vector<LayoutRect>& covered);

}  // namespace vokra::dbg

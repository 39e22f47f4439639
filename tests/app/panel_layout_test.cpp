// The geometry of the panel layout: where the Viewport stands beside floating panels, and how a
// panel or dialog is kept inside the main window.
#include "default_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace vokra::dbg {
namespace {

LayoutRect Rect(float x, float y, float w, float h) { return {ImVec2(x, y), ImVec2(w, h)}; }

TEST(LargestUncoveredRect, TakesTheLargestRoomBesideTheCoveredParts) {
    struct Case {
        const char* what;
        std::vector<LayoutRect> covered;
        LayoutRect expected;
    };
    // A 1000 x 500 area at (0, 0).
    const Case cases[] = {
        {"nothing covered", {}, Rect(0, 0, 1000, 500)},
        {"a panel outside the area", {Rect(1000, 0, 300, 300)}, Rect(0, 0, 1000, 500)},
        {"a panel touching the area's edge", {Rect(-300, 0, 300, 500)}, Rect(0, 0, 1000, 500)},
        {"a panel over the right part, hanging below", {Rect(600, 100, 200, 500)}, Rect(0, 0, 600, 500)},
        {"a panel in the top left corner", {Rect(0, 0, 300, 200)}, Rect(300, 0, 700, 500)},
        {"a wide panel in the top left corner", {Rect(0, 0, 700, 200)}, Rect(0, 200, 1000, 300)},
        {"a column and a strip", {Rect(0, 0, 100, 500), Rect(0, 400, 1000, 100)}, Rect(100, 0, 900, 400)},
        {"a panel over all of it", {Rect(-10, -10, 1100, 600)}, Rect(0, 0, 1000, 500)},
    };
    for (const Case& c : cases) {
        const LayoutRect got = LargestUncoveredRect(Rect(0, 0, 1000, 500), c.covered);
        EXPECT_FLOAT_EQ(got.position.x, c.expected.position.x) << c.what;
        EXPECT_FLOAT_EQ(got.position.y, c.expected.position.y) << c.what;
        EXPECT_FLOAT_EQ(got.size.x, c.expected.size.x) << c.what;
        EXPECT_FLOAT_EQ(got.size.y, c.expected.size.y) << c.what;
    }
}

// A panel or dialog kept inside the main window's room: moved back in, and cut down where it is
// larger than the room.
TEST(FitInside, MovesTheRectInsideAndCutsItDownToTheArea) {
    struct Case {
        const char* what;
        LayoutRect rect;
        LayoutRect expected;
    };
    // An 800 x 572 area below a 28-pixel menu bar.
    const LayoutRect area = Rect(0, 28, 800, 572);
    const Case cases[] = {
        {"inside", Rect(100, 100, 200, 300), Rect(100, 100, 200, 300)},
        {"filling the area", Rect(0, 28, 800, 572), Rect(0, 28, 800, 572)},
        {"dragged down past the bottom", Rect(343, 228, 157, 572), Rect(343, 28, 157, 572)},
        {"past the right edge", Rect(700, 100, 200, 300), Rect(600, 100, 200, 300)},
        {"above the menu bar and left of the window", Rect(-50, 0, 200, 300), Rect(0, 28, 200, 300)},
        {"taller than the area", Rect(10, 100, 200, 900), Rect(10, 28, 200, 572)},
        {"larger both ways, far outside", Rect(-5000, 9000, 32767, 32767), Rect(0, 28, 800, 572)},
    };
    for (const Case& c : cases) {
        const LayoutRect got = FitInside(c.rect, area);
        EXPECT_FLOAT_EQ(got.position.x, c.expected.position.x) << c.what;
        EXPECT_FLOAT_EQ(got.position.y, c.expected.position.y) << c.what;
        EXPECT_FLOAT_EQ(got.size.x, c.expected.size.x) << c.what;
        EXPECT_FLOAT_EQ(got.size.y, c.expected.size.y) << c.what;
    }
    // A window without room (minimised to nothing) leaves the rect as it was, to come back to.
    const LayoutRect kept = FitInside(Rect(10, 20, 30, 40), Rect(0, 0, 0, 0));
    EXPECT_FLOAT_EQ(kept.size.x, 30.0f);
    EXPECT_FLOAT_EQ(kept.position.y, 20.0f);
}

}  // namespace
}  // namespace vokra::dbg

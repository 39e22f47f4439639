// The geometry of the panel layout: where the Viewport stands beside floating panels.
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

}  // namespace
}  // namespace vokra::dbg

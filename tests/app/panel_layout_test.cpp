// The geometry of the panel layout: where the Viewport stands beside floating panels, and the
// minimum width a panel carries into it.
#include "default_layout.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <vector>

#include "app/headless_gui.h"
#include "panel.h"
#include "panel_layout.h"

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

// The layout keeps for the Properties panel the width it carries: its content width with the
// padding on both sides and a scroll bar's room; a panel without a content width asks for none.
TEST(PanelMinimumWidth, IsTheContentWidthWithPaddingAndScrollBar) {
    test::HeadlessGui gui;
    struct Case {
        const char* what;
        float content;  // negative: no content width
        float padding;
        float expected;  // past the scroll bar's room
    };
    const Case cases[] = {{"no content width", -1.0f, 5.0f, 0.0f},
                          {"content and the default padding", 300.0f, 5.0f, 310.0f},
                          {"a wider padding", 300.0f, 12.0f, 324.0f}};
    for (const Case& c : cases) {
        Panel panel = MakePanel("", kPropertiesPanel, nullptr);
        if (c.content >= 0.0f) panel.contentWidth = [&c] { return c.content; };
        panel.windowPadding = c.padding;
        float width = -1.0f;
        float layoutWidth = -1.0f;
        gui.Frame([&] {
            width = panel.MinimumWidth();
            layoutWidth = MinimumsOf({{kPropertiesPanel, panel}}).propertiesWidth;
        });
        const float scrollBar = c.content >= 0.0f ? ImGui::GetStyle().ScrollbarSize : 0.0f;
        EXPECT_FLOAT_EQ(width, c.expected + scrollBar) << c.what;
        EXPECT_FLOAT_EQ(layoutWidth, width) << c.what;
    }
}

}  // namespace
}  // namespace vokra::dbg

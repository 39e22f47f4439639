// The geometry of the panel layout: where the Viewport stands beside floating panels, and how
// wide the Properties panel's rows are.
#include "default_layout.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <vector>

#include "app/headless_gui.h"
#include "properties_panel.h"
#include "viewport/render_settings.h"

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

// The width the layout keeps for the panel is what the GUI library lays out with every node open.
TEST(PropertiesPanelContentWidth, IsTheWidestRowWithEveryNodeOpen) {
    test::HeadlessGui gui;
    RenderSettings settings;
    float drawn = 0.0f;
    const auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 1000));
        ImGui::Begin("Properties", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawPropertiesPanelContents(settings, nullptr);
        const ImGuiWindow* window = ImGui::GetCurrentWindow();
        drawn = window->DC.CursorMaxPos.x - window->DC.CursorStartPos.x;
        ImGui::End();
    };
    gui.Frame(body);
    ImGuiWindow* window = ImGui::FindWindowByName("Properties");
    ASSERT_NE(window, nullptr);
    const std::vector<std::vector<const char*>> nodes = {
        {"Rendering"},
        {"Rendering", "Meshes"},
        {"Rendering", "Lights"},
        {"Rendering", "Lights", "Ambient Light"},
        {"Rendering", "Lights", "Directional Light"},
        {"Rendering", "Materials"},
        {"Rendering", "Materials", "Dynamic Meshes"},
        {"Rendering", "Materials", "Static Meshes"},
    };
    float closed = 0.0f;
    gui.Frame(body);
    closed = drawn;
    for (const std::vector<const char*>& node : nodes) {
        ImGuiID id = window->ID;
        for (const char* part : node) id = ImHashStr(part, 0, id);
        window->StateStorage.SetInt(id, 1);
    }
    gui.Frame(body);
    EXPECT_GT(drawn, closed) << "the open nodes hold wider rows";
    EXPECT_NEAR(PropertiesPanelContentWidth(), drawn, 1.0f);
}

}  // namespace
}  // namespace vokra::dbg

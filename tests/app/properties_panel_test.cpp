// The Properties panel in a headless GUI context: its tree nodes opened, check boxes clicked and
// values typed into its sliders and colour drags (Ctrl+click, as a person types a value).
#include "properties_panel.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <initializer_list>
#include <optional>
#include <vector>

#include "app/headless_gui.h"
#include "debugger_ui.h"
#include "panel_draw.h"
#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {
namespace {

class PropertiesPanelTest : public ::testing::Test {
protected:
    PropertiesPanelTest() {
        ui._client = &client;
        gui.Frame(body);
    }

    void Draw() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(500, 1000));
        ImGui::Begin("Properties", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawPropertiesPanel(ui);
        ImGui::End();
    }
    const test::HeadlessGui::Body body = [this] { Draw(); };

    // Finds the item down the panel's left part by hovering, then clicks it.
    void Click(std::initializer_list<const char*> path, float x = 80) {
        ASSERT_TRUE(gui.ClickItem("Properties", path, ImVec2(x, 0), ImVec2(x, 1000), body)) << *(path.end() - 1);
    }
    // Ctrl+click the item to type into it, then replace its text and press Enter.
    void TypeInto(std::initializer_list<const char*> path, const char* text, float x = 40) {
        const unsigned id = test::GuiFrames::ItemId("Properties", path);
        ASSERT_TRUE(gui.HoverItem(id, ImVec2(x, 0), ImVec2(x, 1000), body)) << *(path.end() - 1);
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = true;
        gui.GuiFrames::Click(body);
        gui.Press(ImGuiKey_A, body);
        io.KeyCtrl = false;
        gui.Type(text, body);
        gui.Press(ImGuiKey_Enter, body);
    }

    DebugClient client;
    DebuggerUi ui;
    test::HeadlessGui gui;
    const RenderSettings defaults;
};

TEST_F(PropertiesPanelTest, RenderingIsOpenAtFirstAndItsSwitchesFlipTheirSettings) {
    struct Case { const char* label; bool RenderSettings::*field; };
    const Case cases[] = {{"Show Origin", &RenderSettings::showOrigin},
                          {"Show Debug Draw", &RenderSettings::showDebugDraw},
                          {"Show Meshes", &RenderSettings::showMeshes}};
    for (const Case& c : cases) {
        const RenderSettings before = ui._renderSettings;
        Click({"Rendering", c.label}, 120);
        EXPECT_EQ(ui._renderSettings.*c.field, !(before.*c.field)) << c.label;
    }
    EXPECT_EQ(ui._renderSettings.flatShading, defaults.flatShading);
}

TEST_F(PropertiesPanelTest, MeshesNodeHoldsTheVisualMeshOfTheClientAndFlatShading) {
    Click({"Rendering", "Meshes"});
    ASSERT_TRUE(client.GetSyncSettings().useVisualMesh);
    Click({"Rendering", "Meshes", "Visual Mesh"}, 120);
    EXPECT_FALSE(client.GetSyncSettings().useVisualMesh);
    EXPECT_FALSE(ui._renderSettings.flatShading);
    Click({"Rendering", "Meshes", "Flat Shading"}, 120);
    EXPECT_TRUE(ui._renderSettings.flatShading);
}

TEST_F(PropertiesPanelTest, TypedValuesClampOnlyOnTheTwoDecimalSliders) {
    Click({"Rendering", "Lights"});
    Click({"Rendering", "Lights", "Ambient Light"});
    Click({"Rendering", "Lights", "Directional Light"});
    Click({"Rendering", "Materials"});
    struct Case { std::initializer_list<const char*> path; const char* text; float RenderSettings::*field; float stored; };
    const Case cases[] = {
        {{"Rendering", "Lights", "Ambient Light", "Intensity"}, "1.5", &RenderSettings::ambientIntensity, 1.5f},
        {{"Rendering", "Lights", "Directional Light", "Intensity"}, "2.5", &RenderSettings::sunIntensity, 2.5f},
        {{"Rendering", "Lights", "Directional Light", "Pitch"}, "-120", &RenderSettings::sunPitch, -120.0f},
        {{"Rendering", "Materials", "Roughness"}, "1.5", &RenderSettings::roughness, 1.0f},
        {{"Rendering", "Materials", "Metallic"}, "-3", &RenderSettings::metallic, 0.0f},
        {{"Rendering", "Materials", "Reflectance"}, "0.25", &RenderSettings::reflectance, 0.25f},
    };
    for (const Case& c : cases) {
        TypeInto(c.path, c.text, 80);
        EXPECT_FLOAT_EQ(ui._renderSettings.*c.field, c.stored) << c.text;
    }
    EXPECT_FLOAT_EQ(ui._renderSettings.sunYaw, defaults.sunYaw);
}

TEST_F(PropertiesPanelTest, SharedMaterialColoursTakeTypedBytes) {
    Click({"Rendering", "Materials"});
    Click({"Rendering", "Materials", "Dynamic Meshes"});
    Click({"Rendering", "Materials", "Dynamic Meshes", "Use Shared Material"}, 120);
    EXPECT_TRUE(ui._renderSettings.dynamicUseSharedMaterial);
    struct Case { const char* drag; const char* text; Rgba8 color; };
    const Case cases[] = {{"##A", "128", MakeRgba8(232, 159, 70, 128)},
                          {"##R", "300", MakeRgba8(255, 159, 70, 128)},
                          {"##G", "-7", MakeRgba8(255, 0, 70, 128)}};
    for (const Case& c : cases) {
        // The four drags sit side by side, 40 wide each with the item spacing between them.
        const int index = c.drag[2] == 'R' ? 0 : c.drag[2] == 'G' ? 1 : c.drag[2] == 'B' ? 2 : 3;
        const float x = ImGui::FindWindowByName("Properties")->DC.CursorStartPos.x + 3 * ImGui::GetStyle().IndentSpacing +
                        index * (40 + ImGui::GetStyle().ItemSpacing.x) + 20;
        TypeInto({"Rendering", "Materials", "Dynamic Meshes", "Color", c.drag}, c.text, x);
        EXPECT_EQ(ui._renderSettings.dynamicColor, c.color) << c.drag << " " << c.text;
    }
    EXPECT_EQ(ui._renderSettings.staticColor, defaults.staticColor);
}

// The panel in its share of the main window, with every node open: its sliders keep their width
// where the panel has room, give it up to their labels (down to 80 pixels) where it has not, and
// rows that still do not fit scroll sideways; the panel itself stays at its share.
TEST(PropertiesPanelInItsShare, SlidersLeaveTheirLabelsRoomAndWiderRowsScroll) {
    const char* const label = "\xef\x87\x9e Properties";
    const std::vector<std::vector<const char*>> nodes = {
        {"Rendering"}, {"Rendering", "Lights"}, {"Rendering", "Lights", "Ambient Light"},
        {"Rendering", "Lights", "Directional Light"}, {"Rendering", "Materials"},
        {"Rendering", "Materials", "Dynamic Meshes"}, {"Rendering", "Materials", "Static Meshes"}};
    const std::vector<std::vector<const char*>> sliders = {
        {"Rendering", "Lights", "Ambient Light", "Intensity"}, {"Rendering", "Lights", "Directional Light", "Intensity"},
        {"Rendering", "Lights", "Directional Light", "Pitch"},  {"Rendering", "Lights", "Directional Light", "Yaw"},
        {"Rendering", "Materials", "Roughness"},                {"Rendering", "Materials", "Metallic"},
        {"Rendering", "Materials", "Reflectance"}};
    struct Case {
        ImVec2 display;
        bool fullWidth;  // every slider at the 160 pixels it has with room
        bool scrolls;    // the colour rows, at least, are wider than the panel
    };
    const Case cases[] = {{{1920, 1080}, true, false}, {{1280, 720}, false, true}, {{800, 600}, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display.x);
        test::HeadlessGui gui;
        ImGui::GetIO().DisplaySize = c.display;
        DebuggerUi ui;
        ui.RegisterPanels();
        ui._resetLayout = true;
        const test::HeadlessGui::Body body = [&] { ui.Draw(); };
        gui.Frame(body);
        ImGuiWindow* window = ImGui::FindWindowByName(label);
        ASSERT_NE(window, nullptr);
        for (const std::vector<const char*>& node : nodes) {
            ImGuiID id = window->ID;
            for (const char* part : node) id = ImHashStr(part, 0, id);
            window->StateStorage.SetInt(id, 1);
        }
        gui.Frames(3, body);
        const float share = (c.display.x - c.display.x * 0.18f) * 0.24f;
        EXPECT_NEAR(window->Size.x, share, 1.0f) << "the panel left its share";
        EXPECT_EQ(window->ScrollMax.x > 0.0f, c.scrolls);
        const ImGuiStyle& style = ImGui::GetStyle();
        for (const std::vector<const char*>& path : sliders) {
            SCOPED_TRACE(path.back());
            ImGuiID id = window->ID;
            for (const char* part : path) id = ImHashStr(part, 0, id);
            // Found down its column, then measured across its row a pixel at a time: only the
            // slider's frame is hovered, not its label.
            const float x = window->DC.CursorStartPos.x + static_cast<float>(path.size() - 1) * style.IndentSpacing + 10;
            const std::optional<ImVec2> row = gui.FindItemCentre(id, ImVec2(x, window->Pos.y), ImVec2(x, window->Pos.y + window->Size.y), body);
            ASSERT_TRUE(row.has_value());
            float first = -1, last = -1;
            for (float px = window->Pos.x; px < window->Pos.x + window->Size.x; px += 1) {
                gui.MoveMouse(ImVec2(px, row->y));
                gui.Frame(body);
                if (GImGui->HoveredId != id) continue;
                if (first < 0) first = px;
                last = px;
            }
            const float width = last - first + 1;
            const float labelEnd = last + 1 + style.ItemInnerSpacing.x + ImGui::CalcTextSize(path.back()).x;
            if (c.fullWidth) {
                EXPECT_NEAR(width, 160.0f, 1.0f);
            } else {
                EXPECT_LT(width, 160.0f - 1.0f) << "no width given up for the label";
            }
            // A slider cut by the panel's edge shows only up to it; the rest is scrolled to.
            const bool cutByTheEdge = last + 2 >= window->InnerClipRect.Max.x;
            if (!cutByTheEdge) {
                EXPECT_GE(width, 80.0f - 1.0f) << "too narrow to use";
            }
            // Where the label fits beside the narrowest slider, it shows whole.
            const float narrowestEnd = first + 80 + style.ItemInnerSpacing.x + ImGui::CalcTextSize(path.back()).x;
            if (narrowestEnd <= window->InnerRect.Max.x) {
                EXPECT_LE(labelEnd, window->InnerRect.Max.x + 1.0f) << "label cut";
            }
        }
    }
}

}  // namespace
}  // namespace vokra::dbg

// The Properties panel in a headless GUI context: its tree nodes opened, check boxes clicked and
// values typed into its sliders and colour drags (Ctrl+click, as a person types a value).
#include "properties_panel.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <initializer_list>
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

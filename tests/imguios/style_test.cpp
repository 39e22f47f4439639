// The house style on a plain ImGuiStyle, checked against values worked out by hand.
#include <gtest/gtest.h>

#include <imgui.h>

#include "imguios/style.h"

namespace {

void ExpectColor(const ImVec4& actual, const ImVec4& expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what;
    EXPECT_NEAR(actual.w, expected.w, 1e-4f) << what;
}

// HSV value x 1.2, clamped: for a colour whose largest channel is v, every channel scales by
// min(1.2 v, 1) / v.
TEST(AccentLight, RaisesTheValueByAFifth) {
    struct Case { ImVec4 accent; ImVec4 light; };
    const Case cases[] = {
        {{0.0f, 0.455f, 0.898f, 1.0f}, {0.0f, 0.455f / 0.898f, 1.0f, 1.0f}},
        {{0.5f, 0.5f, 0.5f, 1.0f}, {0.6f, 0.6f, 0.6f, 1.0f}},
        {{0.4f, 0.2f, 0.1f, 0.3f}, {0.48f, 0.24f, 0.12f, 1.0f}},
        {{1.0f, 0.5f, 0.0f, 1.0f}, {1.0f, 0.5f, 0.0f, 1.0f}},
        {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) ExpectColor(ImGuios::AccentLight(c.accent), c.light, "light");
}

TEST(HouseStyle, Sizes) {
    ImGuiStyle style;
    ImGuios::ApplyHouseStyle(style, ImGuios::kDefaultAccent);
    struct Case { const char* name; float actual; float expected; };
    const Case cases[] = {
        {"DisabledAlpha", style.DisabledAlpha, 0.5f},         {"WindowPadding.x", style.WindowPadding.x, 8},
        {"WindowPadding.y", style.WindowPadding.y, 6},        {"WindowRounding", style.WindowRounding, 4},
        {"WindowBorderSize", style.WindowBorderSize, 1},      {"ChildRounding", style.ChildRounding, 4},
        {"ChildBorderSize", style.ChildBorderSize, 1},        {"PopupRounding", style.PopupRounding, 4},
        {"PopupBorderSize", style.PopupBorderSize, 1},        {"FramePadding.x", style.FramePadding.x, 8},
        {"FramePadding.y", style.FramePadding.y, 6},          {"FrameRounding", style.FrameRounding, 4},
        {"FrameBorderSize", style.FrameBorderSize, 1},        {"ItemSpacing.x", style.ItemSpacing.x, 8},
        {"ItemSpacing.y", style.ItemSpacing.y, 6},            {"ItemInnerSpacing.x", style.ItemInnerSpacing.x, 8},
        {"ItemInnerSpacing.y", style.ItemInnerSpacing.y, 4},  {"CellPadding.x", style.CellPadding.x, 4},
        {"CellPadding.y", style.CellPadding.y, 4},            {"TouchExtraPadding.x", style.TouchExtraPadding.x, 0},
        {"TouchExtraPadding.y", style.TouchExtraPadding.y, 0}, {"IndentSpacing", style.IndentSpacing, 20},
        {"ScrollbarSize", style.ScrollbarSize, 18},           {"ScrollbarRounding", style.ScrollbarRounding, 2},
        {"GrabMinSize", style.GrabMinSize, 10},               {"GrabRounding", style.GrabRounding, 2},
        {"LogSliderDeadzone", style.LogSliderDeadzone, 4},    {"TabRounding", style.TabRounding, 4},
        {"TabBorderSize", style.TabBorderSize, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    EXPECT_EQ(style.WindowMenuButtonPosition, ImGuiDir_Right);
}

TEST(HouseStyle, Colors) {
    ImGuiStyle style;
    const ImVec4 accent(0.2f, 0.4f, 0.5f, 1.0f);
    ImGuios::ApplyHouseStyle(style, accent);
    const ImVec4 light(0.24f, 0.48f, 0.6f, 1.0f);
    const ImVec4 dark(0.097f, 0.092f, 0.102f, 1.0f);
    const ImVec4 frame(0.142f, 0.134f, 0.149f, 1.0f);
    struct Case { ImGuiCol name; ImVec4 color; };
    const Case cases[] = {
        {ImGuiCol_FrameBgActive, accent}, {ImGuiCol_CheckMark, accent}, {ImGuiCol_SliderGrab, accent},
        {ImGuiCol_ButtonActive, accent}, {ImGuiCol_HeaderActive, accent}, {ImGuiCol_SeparatorActive, accent},
        {ImGuiCol_ResizeGripActive, accent}, {ImGuiCol_TabHovered, accent}, {ImGuiCol_PlotLines, accent},
        {ImGuiCol_PlotLinesHovered, accent}, {ImGuiCol_PlotHistogram, accent},
        {ImGuiCol_PlotHistogramHovered, accent}, {ImGuiCol_TextSelectedBg, accent},
        {ImGuiCol_DragDropTarget, accent}, {ImGuiCol_NavHighlight, accent},
        {ImGuiCol_FrameBgHovered, light}, {ImGuiCol_SliderGrabActive, light}, {ImGuiCol_ButtonHovered, light},
        {ImGuiCol_HeaderHovered, light}, {ImGuiCol_SeparatorHovered, light}, {ImGuiCol_ResizeGripHovered, light},
        {ImGuiCol_ChildBg, dark}, {ImGuiCol_PopupBg, dark}, {ImGuiCol_TitleBg, dark},
        {ImGuiCol_TitleBgActive, dark}, {ImGuiCol_MenuBarBg, dark}, {ImGuiCol_ScrollbarBg, dark},
        {ImGuiCol_Header, dark}, {ImGuiCol_Separator, dark}, {ImGuiCol_TabUnfocused, dark},
        {ImGuiCol_FrameBg, frame}, {ImGuiCol_Button, frame}, {ImGuiCol_TableRowBgAlt, frame},
        {ImGuiCol_Text, {1, 1, 1, 1}}, {ImGuiCol_TextDisabled, {0.5f, 0.5f, 0.5f, 1}},
        {ImGuiCol_WindowBg, {0.19f, 0.18f, 0.20f, 1}}, {ImGuiCol_Border, {1, 1, 1, 0.06f}},
        {ImGuiCol_BorderShadow, {0, 0, 0, 0.06f}}, {ImGuiCol_TitleBgCollapsed, {0, 0, 0, 1}},
        {ImGuiCol_ScrollbarGrab, {0.31f, 0.31f, 0.31f, 1}}, {ImGuiCol_ScrollbarGrabHovered, {0.41f, 0.41f, 0.41f, 1}},
        {ImGuiCol_ScrollbarGrabActive, {0.51f, 0.51f, 0.51f, 1}}, {ImGuiCol_ResizeGrip, {0.51f, 0.51f, 0.51f, 1}},
        {ImGuiCol_Tab, {0.098f, 0.090f, 0.102f, 0.51f}}, {ImGuiCol_TabActive, {0.91f, 0.902f, 1.0f, 0.11f}},
        {ImGuiCol_TabUnfocusedActive, {0.91f, 0.902f, 1.0f, 0.11f}},
        {ImGuiCol_TableHeaderBg, {0.19f, 0.19f, 0.20f, 1}}, {ImGuiCol_TableBorderStrong, {0.31f, 0.31f, 0.35f, 1}},
        {ImGuiCol_TableBorderLight, {0.23f, 0.23f, 0.25f, 1}}, {ImGuiCol_TableRowBg, {0, 0, 0, 0}},
        {ImGuiCol_NavWindowingHighlight, {1, 1, 1, 0.7f}}, {ImGuiCol_NavWindowingDimBg, {0.8f, 0.8f, 0.8f, 0.2f}},
        {ImGuiCol_ModalWindowDimBg, {0.8f, 0.8f, 0.8f, 0.35f}},
    };
    for (const Case& c : cases) ExpectColor(style.Colors[c.name], c.color, ImGui::GetStyleColorName(c.name));
}

TEST(ScaleStyleToContent, ScalesOnlyAboveOne) {
    struct Case { float scale; float factor; };
    const Case cases[] = {{1.5f, 1.5f}, {2.0f, 2.0f}, {1.0f, 1.0f}, {0.75f, 1.0f}};
    for (const Case& c : cases) {
        ImGuiStyle style;
        ImGuios::ApplyHouseStyle(style, ImGuios::kDefaultAccent);
        ImGuios::ScaleStyleToContent(style, c.scale);
        EXPECT_FLOAT_EQ(style.WindowPadding.x, 8 * c.factor) << c.scale;
        EXPECT_FLOAT_EQ(style.FramePadding.y, 6 * c.factor) << c.scale;
        EXPECT_FLOAT_EQ(style.FrameRounding, 4 * c.factor) << c.scale;
        EXPECT_FLOAT_EQ(style.IndentSpacing, 20 * c.factor) << c.scale;
        EXPECT_FLOAT_EQ(style.ScrollbarSize, 18 * c.factor) << c.scale;
        EXPECT_FLOAT_EQ(style.GrabMinSize, 10 * c.factor) << c.scale;
        EXPECT_FLOAT_EQ(style.LogSliderDeadzone, 4 * c.factor) << c.scale;
        // Colours and alphas are not sizes.
        EXPECT_FLOAT_EQ(style.DisabledAlpha, 0.5f) << c.scale;
    }
}

}  // namespace

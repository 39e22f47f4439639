// The house style on a plain ImGuiStyle: its sizes, the accent it is built around, its scaling.
#include <gtest/gtest.h>

#include <imgui.h>

#include "imguios/style.h"

namespace {

// Compares channel by channel with a small tolerance, since values such as 0.455 / 0.898 are
// rounded in floating point on both sides.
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
    // In the first case 0.898 * 1.2 is about 1.078 and clamps to 1, so green grows by 1 / 0.898 to
    // about 0.507. Grey goes from 0.5 to 0.6 with no clamp. The third case shows that alpha is not
    // carried over: 0.3 becomes 1. A colour already at full value stays as it is, and so does
    // black, where the formula's division by v would have no meaning.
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
    // Each row pairs a field with its expected value, so a failure names the field instead of a
    // table index.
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
    // Exact comparison is fine here: small whole numbers and 0.5 have exact float forms.
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    // An enum, so it is checked apart from the table of floats.
    EXPECT_EQ(style.WindowMenuButtonPosition, ImGuiDir_Right);
}

// The accent drives two families of colours, the accent itself (active and selected states) and
// its light form (hovered states); every other colour stays what it is whatever the accent.
TEST(HouseStyle, TheAccentColoursItsStatesAndNothingElse) {
    // The slots are sorted by value alone, so the two accents must differ from each other, from
    // their light forms and from the style's fixed colours. The light form of the first is about
    // (0.24, 0.48, 0.6), that of the second about (0.84, 0.12, 0.36).
    const ImVec4 first(0.2f, 0.4f, 0.5f, 1.0f);
    const ImVec4 second(0.7f, 0.1f, 0.3f, 1.0f);
    ImGuiStyle a;
    ImGuiStyle b;
    ImGuios::ApplyHouseStyle(a, first);
    ImGuios::ApplyHouseStyle(b, second);
    // Exact equality on purpose: a slot counts as accented only if it holds the accent itself, not
    // a shade close to it.
    const auto same = [](const ImVec4& x, const ImVec4& y) {
        return x.x == y.x && x.y == y.y && x.z == y.z && x.w == y.w;
    };
    int accented = 0;
    int lit = 0;
    // Each slot gets its role from the first style and must have the same role in the second. The
    // last branch also catches a derived shade, such as the accent with another alpha: it matches
    // neither role and would differ between the two styles.
    for (int name = 0; name < ImGuiCol_COUNT; ++name) {
        const ImVec4& x = a.Colors[name];
        const ImVec4& y = b.Colors[name];
        if (same(x, first)) {
            EXPECT_TRUE(same(y, second)) << ImGui::GetStyleColorName(name);
            ++accented;
        } else if (same(x, ImGuios::AccentLight(first))) {
            EXPECT_TRUE(same(y, ImGuios::AccentLight(second))) << ImGui::GetStyleColorName(name);
            ++lit;
        } else {
            EXPECT_TRUE(same(x, y)) << ImGui::GetStyleColorName(name) << " changes with the accent";
        }
    }
    // The states a person sees move with the accent: pressed and selected, hovered.
    for (const ImGuiCol name :
         {ImGuiCol_ButtonActive, ImGuiCol_HeaderActive, ImGuiCol_CheckMark, ImGuiCol_NavHighlight}) {
        // Checking the first style is enough, as the loop above has already tied the second to it
        // for each slot that holds the accent.
        EXPECT_TRUE(same(a.Colors[name], first)) << ImGui::GetStyleColorName(name);
    }
    for (const ImGuiCol name : {ImGuiCol_ButtonHovered, ImGuiCol_HeaderHovered, ImGuiCol_FrameBgHovered}) {
        EXPECT_TRUE(same(a.Colors[name], ImGuios::AccentLight(first))) << ImGui::GetStyleColorName(name);
    }
    // Without a match in either family the loop above would have shown only that the styles are
    // equal.
    EXPECT_GT(accented, 0);
    EXPECT_GT(lit, 0);
}

TEST(ScaleStyleToContent, ScalesOnlyAboveOne) {
    struct Case { float scale; float factor; };
    // The factor is what the sizes are really multiplied by: a scale of 0.75 leaves them alone, so
    // its factor is 1.
    const Case cases[] = {{1.5f, 1.5f}, {2.0f, 2.0f}, {1.0f, 1.0f}, {0.75f, 1.0f}};
    for (const Case& c : cases) {
        // A new style for each case, because scaling changes the style in place: 1.5 followed by
        // 2.0 on the same one would give three times the size.
        ImGuiStyle style;
        ImGuios::ApplyHouseStyle(style, ImGuios::kDefaultAccent);
        ImGuios::ScaleStyleToContent(style, c.scale);
        // At these scales the expected sizes are all whole, for example 6 * 1.5 = 9 and 18 * 1.5 =
        // 27. Dear ImGui's own style scaling rounds down, and such rounding would not show here.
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

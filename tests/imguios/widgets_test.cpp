// The shell's widgets in a GUI context without a window: frames are run by hand, with the mouse
// placed and pressed through ImGui's input state, and what was drawn is read from the draw list.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <imgui.h>

#include "imguios/style.h"
#include "imguios/widgets.h"

namespace {

// Gives each test its own ImGui context with everything NewFrame needs: a display size, a time
// step and a built font atlas. Style, mouse state and window state therefore never pass from one
// test to the next.
class Widgets : public ::testing::Test {
protected:
    Widgets() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // With no ini file ImGui neither reads nor writes saved window settings, so earlier runs
        // have no influence.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(640, 480);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // Called for its side effect: asking for the pixels builds the atlas, and NewFrame asserts
        // on one that is not built. The pixels themselves go unused.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        ImGuios::ApplyHouseStyle(ImGui::GetStyle(), ImGuios::kDefaultAccent);
    }
    ~Widgets() override { ImGui::DestroyContext(); }

    // One frame with body inside a full-screen window; returns the colours of the vertices drawn.
    std::vector<ImU32> Frame(const std::function<void()>& body) {
        ImGui::NewFrame();
        // The window covers the whole display from its origin. With the cursor at (20, 20), the
        // point (30, 30) falls on the widget under test and (600, 400) on empty window.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 480));
        ImGui::Begin("widgets", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        body();
        std::vector<ImU32> drawn;
        // The colours are copied out while the window is current, since its draw list is reset and
        // refilled in the next frame. They include what the window draws for itself.
        for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) drawn.push_back(v.col);
        ImGui::End();
        ImGui::Render();
        return drawn;
    }

    // Press and release the left button over point, one frame each, after a frame that hovers.
    // Returns how many of the three frames reported a click.
    int Click(ImVec2 point, const std::function<bool()>& widget) {
        ImGuiIO& io = ImGui::GetIO();
        int clicks = 0;
        // The position stays set after the call; a test that then wants the widget unhovered has
        // to move the mouse away itself.
        io.MousePos = point;
        // The first frame lets ImGui learn what lies under the mouse, the second presses and the
        // third releases. Summing over all three also catches a widget that reports one click
        // twice.
        for (const bool down : {false, true, false}) {
            io.MouseDown[0] = down;
            Frame([&] { clicks += widget() ? 1 : 0; });
        }
        return clicks;
    }

    // Compares packed colours of 8 bits a channel, the form vertices are stored in, so float
    // rounding does not matter. Alpha counts as well: a faded colour does not match its opaque
    // one.
    static bool HasVertexColor(const std::vector<ImU32>& drawn, const ImVec4& color) {
        return std::find(drawn.begin(), drawn.end(), ImGui::ColorConvertFloat4ToU32(color)) != drawn.end();
    }

};

TEST_F(Widgets, ToggleSwitchIsAPillThatFlipsOnClick) {
    bool on = false;
    ImVec2 min;
    ImVec2 max;
    Frame([&] {
        ImGuios::ToggleSwitch("switch", &on);
        // The item rectangle is that of the last item submitted, so it is read directly after the
        // widget and inside the frame.
        min = ImGui::GetItemRectMin();
        max = ImGui::GetItemRectMax();
    });
    // With the 13 pixel default font and a padding of 6, the height is 25 and the width 1.55 * 25
    // = 38.75.
    const float height = ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y;
    EXPECT_FLOAT_EQ(max.y - min.y, height);
    EXPECT_FLOAT_EQ(max.x - min.x, 1.55f * height);

    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    EXPECT_EQ(Click(centre, [&] { return ImGuios::ToggleSwitch("switch", &on); }), 1);
    EXPECT_TRUE(on);
    EXPECT_EQ(Click(centre, [&] { return ImGuios::ToggleSwitch("switch", &on); }), 1);
    EXPECT_FALSE(on);
    // 30 pixels past the right end: the press misses, so neither a click nor a change of state may
    // follow.
    EXPECT_EQ(Click(ImVec2(max.x + 30, centre.y), [&] { return ImGuios::ToggleSwitch("switch", &on); }), 0);
    EXPECT_FALSE(on);
}

TEST_F(Widgets, ToggleSwitchFillFollowsStateAndHover) {
    const ImGuiStyle& style = ImGui::GetStyle();
    struct Case { bool on; bool hovered; ImVec4 fill; };
    // The colours of the on state come from the style, while the two greys of the off state are
    // fixed and do not follow it.
    const Case cases[] = {{true, true, style.Colors[ImGuiCol_ButtonActive]},
                          {false, true, {0.78f, 0.78f, 0.78f, 1}},
                          {true, false, style.Colors[ImGuiCol_Button]},
                          {false, false, {0.85f, 0.85f, 0.85f, 1}}};
    for (const Case& c : cases) {
        bool on = c.on;
        ImGui::GetIO().MousePos = c.hovered ? ImVec2(30, 30) : ImVec2(600, 400);
        Frame([&] { ImGuios::ToggleSwitch("switch", &on); });  // the hover is known from the next frame on
        const std::vector<ImU32> drawn = Frame([&] { ImGuios::ToggleSwitch("switch", &on); });
        EXPECT_TRUE(HasVertexColor(drawn, c.fill)) << c.on << c.hovered;
        EXPECT_TRUE(HasVertexColor(drawn, ImVec4(1, 1, 1, 1))) << "knob";
    }
}

TEST_F(Widgets, ToggleButtonIsFadedWhileOff) {
    bool on = false;
    const ImVec4 button = ImGui::GetStyle().Colors[ImGuiCol_Button];
    // Only the alpha drops, to a quarter; red, green and blue stay those of the button.
    const ImVec4 faded(button.x, button.y, button.z, button.w * 0.25f);
    // The mouse is kept away because a hovered button would be drawn in another colour.
    ImGui::GetIO().MousePos = ImVec2(600, 400);
    std::vector<ImU32> drawn = Frame([&] { ImGuios::ToggleButton("toggle", &on); });
    EXPECT_TRUE(HasVertexColor(drawn, faded));
    EXPECT_FALSE(HasVertexColor(drawn, button));

    EXPECT_EQ(Click(ImVec2(30, 30), [&] { return ImGuios::ToggleButton("toggle", &on); }), 1);
    EXPECT_TRUE(on);
    // The click left the mouse on the button; it has to go before the resting colour can be seen.
    ImGui::GetIO().MousePos = ImVec2(600, 400);
    drawn = Frame([&] { ImGuios::ToggleButton("toggle", &on); });
    EXPECT_TRUE(HasVertexColor(drawn, button));
}

TEST_F(Widgets, ColoredButtonLightensWhenHoveredAndDarkensWhenHeld) {
    const ImVec4 color(0.5f, 0.25f, 0.0f, 0.75f);
    // Hovering moves each channel a fifth of the way to white: 0.25 + 0.2 * 0.75 = 0.4, and 0
    // becomes 0.2. Holding multiplies by 0.8: 0.5 becomes 0.4. Alpha stays 0.75 in both.
    const ImVec4 hovered(0.6f, 0.4f, 0.2f, 0.75f);
    const ImVec4 held(0.4f, 0.2f, 0.0f, 0.75f);
    ImGuiIO& io = ImGui::GetIO();
    const auto button = [&] { return ImGuios::ColoredButton("colour", color); };

    io.MousePos = ImVec2(600, 400);
    EXPECT_TRUE(HasVertexColor(Frame(button), color));
    io.MousePos = ImVec2(30, 30);
    // One frame for the new mouse state to take effect, then the next is examined; the press below
    // is handled the same way.
    Frame(button);
    EXPECT_TRUE(HasVertexColor(Frame(button), hovered));
    io.MouseDown[0] = true;
    Frame(button);
    EXPECT_TRUE(HasVertexColor(Frame(button), held));
    io.MouseDown[0] = false;
    bool clicked = false;
    // The click comes on release, with the mouse still over the button.
    Frame([&] { clicked = button(); });
    EXPECT_TRUE(clicked);
}

TEST_F(Widgets, LabelTextBoxAndLabelLayout) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImVec2 min;
    ImVec2 max;
    float itemWidth = 0;
    Frame([&] {
        itemWidth = ImGui::CalcItemWidth();
        // "##fast" belongs to the ID and is not shown, so the width below counts "Speed" alone.
        // The value is longer than its box, which must not widen the item.
        ImGuios::LabelText("Speed##fast", "%d m/s and a value far too long to fit in its box %s", 12,
                           "so it is clipped");
        min = ImGui::GetItemRectMin();
        max = ImGui::GetItemRectMax();
    });
    const ImVec2 label = ImGui::CalcTextSize("Speed");
    EXPECT_FLOAT_EQ(max.y - min.y, label.y + 2 * style.FramePadding.y);
    EXPECT_FLOAT_EQ(max.x - min.x, itemWidth + style.ItemInnerSpacing.x + label.x);
}

TEST_F(Widgets, RightAlignedCheckboxSitsAtTheRightOfTheItemWidth) {
    const ImGuiStyle& style = ImGui::GetStyle();
    bool checked = false;
    ImVec2 min;
    float itemWidth = 0;
    Frame([&] {
        itemWidth = ImGui::CalcItemWidth();
        ImGuios::RightAlignedCheckbox("check", &checked);
        min = ImGui::GetItemRectMin();
    });
    const float frameHeight = ImGui::GetFrameHeight();
    // With the house style both spacings are 8 and cancel out, so the box starts at 20 + itemWidth
    // - frameHeight and its right edge lies at the end of the item width.
    EXPECT_FLOAT_EQ(min.x, 20 + (itemWidth - frameHeight - style.ItemInnerSpacing.x) + style.ItemSpacing.x);
    EXPECT_FLOAT_EQ(min.y, 20);

    // The box is a square with sides of frameHeight, so half of that from its corner is the
    // centre.
    EXPECT_EQ(Click(ImVec2(min.x + frameHeight / 2, min.y + frameHeight / 2),
                    [&] { return ImGuios::RightAlignedCheckbox("check", &checked); }),
              1);
    EXPECT_TRUE(checked);
}

}  // namespace

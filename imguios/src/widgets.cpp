/*
 * Extra widgets built on Dear ImGui, drawn in the current window with the current style. The
 * toggles and the checkbox change the caller's bool in place and return true in the frame it
 * changes; the plain button returns its click, and the label with its value takes no input.
 */
#include "imguios/widgets.h"

#include <cstdarg>

#include <imgui_internal.h>

namespace ImGuios {

bool ToggleButton(const char* label, bool* value, const ImVec2& size) {
    // Fades relative to the current alpha, so it adds to any fading around it: inside a disabled
    // block at 0.5 an off button is drawn at 0.125. The flip comes after drawing, so the new look
    // shows from the next frame.
    const bool faded = !*value;
    if (faded) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.25f);
    const bool clicked = ImGui::Button(label, size);
    if (faded) ImGui::PopStyleVar();
    if (clicked) *value = !*value;
    return clicked;
}

bool ToggleSwitch(const char* label, bool* value) {
    const float height = ImGui::GetFrameHeight();
    const float width = height * 1.55f;
    const float radius = height * 0.5f;
    // Read before the button is submitted, which moves the cursor on. The label serves only as the
    // button's ID and is not drawn.
    const ImVec2 topLeft = ImGui::GetCursorScreenPos();

    const bool clicked = ImGui::InvisibleButton(label, ImVec2(width, height), ImGuiButtonFlags_MouseButtonLeft);
    // Flipped before the drawing below, so the switch shows its new state in the frame of the
    // click.
    if (clicked) *value = !*value;
    const bool hovered = ImGui::IsItemHovered();

    const ImGuiStyle& style = ImGui::GetStyle();
    ImVec4 fill;
    if (hovered) {
        fill = *value ? style.Colors[ImGuiCol_ButtonActive] : ImVec4(0.78f, 0.78f, 0.78f, 1.0f);
    } else {
        fill = *value ? style.Colors[ImGuiCol_Button] : ImVec4(0.85f, 0.85f, 0.85f, 1.0f);
    }
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(topLeft, ImVec2(topLeft.x + width, topLeft.y + height), ImGui::GetColorU32(fill),
                            radius);
    // At a height of 20 the width is 31 and the radius 10: the knob's centre stands 10 from the
    // left when off and 10 + 11 = 21 when on, 10 short of the right edge.
    const float knobX = topLeft.x + radius + (*value ? width - height : 0.0f);
    drawList->AddCircleFilled(ImVec2(knobX, topLeft.y + radius), radius - 1.5f, IM_COL32(255, 255, 255, 255));
    return clicked;
}

bool ColoredButton(const char* label, const ImVec4& color, const ImVec2& size) {
    // Hovering moves each channel a fifth of the way to white, pressing a fifth of the way to
    // black: 0.5 becomes 0.6 or 0.4. Alpha is kept.
    const ImVec4 hovered(1.0f + (color.x - 1.0f) * 0.8f, 1.0f + (color.y - 1.0f) * 0.8f,
                         1.0f + (color.z - 1.0f) * 0.8f, color.w);
    const ImVec4 active(color.x * 0.8f, color.y * 0.8f, color.z * 0.8f, color.w);
    ImGui::PushStyleColor(ImGuiCol_Button, color);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, active);
    const bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleColor(3);
    return clicked;
}

void LabelText(const char* label, const char* format, ...) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    const ImGuiStyle& style = ImGui::GetStyle();

    char value[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 bytes and the length returned is that of the cut text, so value +
    // length stays inside the buffer.
    const int length = ImFormatStringV(value, IM_ARRAYSIZE(value), format, args);
    va_end(args);

    const float width = ImGui::CalcItemWidth();
    // Leaves out anything from "##" on: a label of only "##id" has no width and takes no room
    // beside the frame.
    const ImVec2 labelSize = ImGui::CalcTextSize(label, nullptr, true);
    const ImVec2 topLeft = window->DC.CursorPos;
    const ImRect frame(topLeft, ImVec2(topLeft.x + width, topLeft.y + labelSize.y + style.FramePadding.y * 2.0f));
    const float labelWidth = labelSize.x > 0.0f ? style.ItemInnerSpacing.x + labelSize.x : 0.0f;
    const ImRect total(frame.Min, ImVec2(frame.Max.x + labelWidth, frame.Max.y));
    // Advances the layout before the clipping test, so a row scrolled out of view still takes its
    // space.
    ImGui::ItemSize(total, style.FramePadding.y);
    if (!ImGui::ItemAdd(total, 0)) return;

    ImGui::RenderTextClipped(ImVec2(frame.Min.x + style.FramePadding.x, frame.Min.y + style.FramePadding.y),
                             frame.Max, value, value + length, nullptr, ImVec2(0.0f, 0.0f));
    if (labelSize.x > 0.0f) {
        ImGui::RenderText(ImVec2(frame.Max.x + style.ItemInnerSpacing.x, frame.Min.y + style.FramePadding.y), label);
    }
}

bool RightAlignedCheckbox(const char* label, bool* value) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // With an item width of 200, a frame height of 25 and both spacings 8, the spacer is 167;
    // SameLine adds ItemSpacing.x and the box spans 175 to 200. The edges meet only while
    // ItemSpacing.x equals ItemInnerSpacing.x.
    const float spacer = ImGui::CalcItemWidth() - ImGui::GetFrameHeight() - style.ItemInnerSpacing.x;
    ImGui::Dummy(ImVec2(spacer > 0.0f ? spacer : 0.0f, ImGui::GetFrameHeight()));
    ImGui::SameLine();
    return ImGui::Checkbox(label, value);
}

}  // namespace ImGuios

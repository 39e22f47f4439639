/*
 * Gives a Dear ImGui style its look: fixed sizes in unscaled pixels, and a palette that sets one
 * accent colour and a lighter shade of it against fixed greys. ApplyHouseStyle writes straight
 * into the caller's style; its sizes and colours are separate fields, so neither step depends on
 * the other. ScaleStyleToContent multiplies the sizes it finds, so it belongs after
 * ApplyHouseStyle, which would otherwise put the unscaled sizes back.
 */
#include "imguios/style.h"

#include <algorithm>
#include <initializer_list>

namespace ImGuios {

ImVec4 AccentLight(const ImVec4& accent) {
    float h = 0.0f;
    float s = 0.0f;
    float v = 0.0f;
    ImGui::ColorConvertRGBtoHSV(accent.x, accent.y, accent.z, h, s, v);
    v = std::clamp(v * 1.2f, 0.0f, 1.0f);
    ImVec4 light(0.0f, 0.0f, 0.0f, 1.0f);
    ImGui::ColorConvertHSVtoRGB(h, s, v, light.x, light.y, light.z);
    return light;
}

namespace {

void SetSizes(ImGuiStyle& style) {
    style.DisabledAlpha = 0.5f;
    style.WindowPadding = ImVec2(8.0f, 6.0f);
    style.WindowRounding = 4.0f;
    style.WindowBorderSize = 1.0f;
    style.WindowMenuButtonPosition = ImGuiDir_Right;
    style.ChildRounding = 4.0f;
    style.ChildBorderSize = 1.0f;
    style.PopupRounding = 4.0f;
    style.PopupBorderSize = 1.0f;
    style.FramePadding = ImVec2(8.0f, 6.0f);
    style.FrameRounding = 4.0f;
    style.FrameBorderSize = 1.0f;
    style.ItemSpacing = ImVec2(8.0f, 6.0f);
    style.ItemInnerSpacing = ImVec2(8.0f, 4.0f);
    style.CellPadding = ImVec2(4.0f, 4.0f);
    style.TouchExtraPadding = ImVec2(0.0f, 0.0f);
    style.IndentSpacing = 20.0f;
    style.ScrollbarSize = 18.0f;
    style.ScrollbarRounding = 2.0f;
    style.GrabMinSize = 10.0f;
    style.GrabRounding = 2.0f;
    style.LogSliderDeadzone = 4.0f;
    style.TabRounding = 4.0f;
    style.TabBorderSize = 0.0f;
}

void SetColors(ImVec4* colors, std::initializer_list<ImGuiCol> names, const ImVec4& color) {
    for (const ImGuiCol name : names) colors[name] = color;
}

// Dear ImGui 1.86 has no docking colours; its tab and navigation colours carry older names
// (TabActive for the selected tab, TabUnfocused* for dimmed tabs, NavHighlight for the
// navigation cursor).
void SetPalette(ImVec4* c, const ImVec4& accent) {
    const ImVec4 light = AccentLight(accent);
    const ImVec4 dark(0.097f, 0.092f, 0.102f, 1.0f);
    const ImVec4 frame(0.142f, 0.134f, 0.149f, 1.0f);
    SetColors(c,
              {ImGuiCol_FrameBgActive, ImGuiCol_CheckMark, ImGuiCol_SliderGrab, ImGuiCol_ButtonActive,
               ImGuiCol_HeaderActive, ImGuiCol_SeparatorActive, ImGuiCol_ResizeGripActive, ImGuiCol_TabHovered,
               ImGuiCol_PlotLines, ImGuiCol_PlotLinesHovered, ImGuiCol_PlotHistogram,
               ImGuiCol_PlotHistogramHovered, ImGuiCol_TextSelectedBg, ImGuiCol_DragDropTarget,
               ImGuiCol_NavHighlight},
              accent);
    // A slider's grab already rests in the accent, so its active state takes the lighter shade,
    // where the other active states take the accent itself.
    SetColors(c,
              {ImGuiCol_FrameBgHovered, ImGuiCol_SliderGrabActive, ImGuiCol_ButtonHovered, ImGuiCol_HeaderHovered,
               ImGuiCol_SeparatorHovered, ImGuiCol_ResizeGripHovered},
              light);
    SetColors(c,
              {ImGuiCol_ChildBg, ImGuiCol_PopupBg, ImGuiCol_TitleBg, ImGuiCol_TitleBgActive, ImGuiCol_MenuBarBg,
               ImGuiCol_ScrollbarBg, ImGuiCol_Header, ImGuiCol_Separator, ImGuiCol_TabUnfocused},
              dark);
    SetColors(c, {ImGuiCol_FrameBg, ImGuiCol_Button, ImGuiCol_TableRowBgAlt}, frame);
    c[ImGuiCol_Text] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    c[ImGuiCol_TextDisabled] = ImVec4(0.5f, 0.5f, 0.5f, 1.0f);
    c[ImGuiCol_WindowBg] = ImVec4(0.19f, 0.18f, 0.20f, 1.0f);
    c[ImGuiCol_Border] = ImVec4(1.0f, 1.0f, 1.0f, 0.06f);
    c[ImGuiCol_BorderShadow] = ImVec4(0.0f, 0.0f, 0.0f, 0.06f);
    c[ImGuiCol_TitleBgCollapsed] = ImVec4(0.0f, 0.0f, 0.0f, 1.0f);
    c[ImGuiCol_ScrollbarGrab] = ImVec4(0.31f, 0.31f, 0.31f, 1.0f);
    c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.41f, 0.41f, 0.41f, 1.0f);
    c[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.51f, 0.51f, 0.51f, 1.0f);
    c[ImGuiCol_ResizeGrip] = ImVec4(0.51f, 0.51f, 0.51f, 1.0f);
    c[ImGuiCol_Tab] = ImVec4(0.098f, 0.090f, 0.102f, 0.51f);
    // A faint tint blended over what lies beneath: on WindowBg, red comes to 0.19 * 0.89 + 0.91 *
    // 0.11, about 0.27, against about 0.14 for a resting tab.
    SetColors(c, {ImGuiCol_TabActive, ImGuiCol_TabUnfocusedActive}, ImVec4(0.91f, 0.902f, 1.0f, 0.11f));
    c[ImGuiCol_TableHeaderBg] = ImVec4(0.19f, 0.19f, 0.20f, 1.0f);
    c[ImGuiCol_TableBorderStrong] = ImVec4(0.31f, 0.31f, 0.35f, 1.0f);
    c[ImGuiCol_TableBorderLight] = ImVec4(0.23f, 0.23f, 0.25f, 1.0f);
    // Fully transparent, so these rows show the background and alternate with the rows filled by
    // TableRowBgAlt.
    c[ImGuiCol_TableRowBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    c[ImGuiCol_NavWindowingHighlight] = ImVec4(1.0f, 1.0f, 1.0f, 0.7f);
    c[ImGuiCol_NavWindowingDimBg] = ImVec4(0.8f, 0.8f, 0.8f, 0.2f);
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.8f, 0.8f, 0.8f, 0.35f);
}

}  // namespace

void ApplyHouseStyle(ImGuiStyle& style, const ImVec4& accent) {
    SetSizes(style);
    SetPalette(style.Colors, accent);
}

// Scales in place, so a second call compounds the first. At 1.5 the scrollbar goes from 18 to 27
// pixels, while border sizes stay as they are. A scale of 1 or less changes nothing.
void ScaleStyleToContent(ImGuiStyle& style, float contentScale) {
    if (contentScale > 1.0f) style.ScaleAllSizes(contentScale);
}

}  // namespace ImGuios

#include "ui_widgets.h"

#include <cstring>

#include <imgui_internal.h>

namespace vokra::dbg {

namespace {

// A font learns its configuration only when the atlas is built, and the program looks for the
// Terminal's font before the first frame builds it: the atlas's own list of configurations
// names every font from the moment it was added.
const char* ConfiguredName(const ImFontAtlas& atlas, const ImFont* font) {
    if (font->ConfigData != nullptr) return font->ConfigData->Name;
    for (const ImFontConfig& config : atlas.ConfigData) {
        if (config.DstFont == font && !config.MergeMode) return config.Name;
    }
    return "<unknown>";
}

bool HasMonoInName(const ImFontAtlas& atlas, const ImFont* font) {
    const char* name = ConfiguredName(atlas, font);
    return std::strstr(name, "Mono") != nullptr || std::strstr(name, "mono") != nullptr;
}

// Runs the widget inside the disabled look when not enabled, then shows the tooltip; a disabled
// item still shows its tooltip, so the user learns what it would do.
template <typename Widget>
bool WithTooltip(const char* tooltip, bool enabled, Widget&& widget) {
    if (!enabled) {
        ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.5f);
    }
    const bool result = widget();
    if (!enabled) {
        ImGui::PopStyleVar();
        ImGui::PopItemFlag();
    }
    if (tooltip[0] != '\0' && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ShowTooltip(tooltip);
    return enabled && result;
}

}  // namespace

ImFont* FindMonospaceFont(const ImFontAtlas& atlas) {
    if (atlas.Fonts.Size == 0) return nullptr;
    for (ImFont* font : atlas.Fonts) {
        if (HasMonoInName(atlas, font)) return font;
    }
    return atlas.Fonts[0];
}

void ShowTooltip(const char* text) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // Less the tooltip's padding and the margin the GUI library keeps from the window's edges.
    const float widest = ImGui::GetMainViewport()->Size.x - 2.0f * (style.WindowPadding.x + style.DisplaySafeAreaPadding.x);
    // As SetTooltip does: this tooltip in place of any other of the frame.
    ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, ImGuiWindowFlags_None);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + widest);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

bool ButtonWithTooltip(const char* label, const char* tooltip, bool enabled) {
    return WithTooltip(tooltip, enabled, [&] { return ImGui::Button(label); });
}

bool CheckboxWithTooltip(const char* label, bool* value, const char* tooltip, bool enabled) {
    return WithTooltip(tooltip, enabled, [&] { return ImGui::Checkbox(label, value); });
}

}  // namespace vokra::dbg

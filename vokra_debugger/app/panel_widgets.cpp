/*
 * Wraps ImGui's button and check box so that they can be greyed out and still explain themselves
 * on hover. BeginEnabled and EndEnabled bracket the widget and must get the same flag: for true
 * both do nothing, for false one pushes an item flag and a style variable that the other pops.
 */
#include "panel_widgets.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace vokra::dbg {
namespace {

void BeginEnabled(bool enabled) {
    if (enabled) return;
    ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.5f);
}

void EndEnabled(bool enabled) {
    if (enabled) return;
    ImGui::PopStyleVar();
    ImGui::PopItemFlag();
}

// A disabled item still explains itself: that is when a reader most wants to know what it does.
void ShowTooltip(const char* tooltip) {
    if (tooltip == nullptr || tooltip[0] == '\0') return;
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tooltip);
}

}  // namespace

bool ButtonWithTooltip(const char* label, const char* tooltip, bool enabled) {
    BeginEnabled(enabled);
    const bool pressed = ImGui::Button(label);
    EndEnabled(enabled);
    // Drawn once the alpha is restored, so a disabled button's tooltip is not faded.
    ShowTooltip(tooltip);
    return pressed && enabled;
}

bool CheckboxWithTooltip(const char* label, bool* value, const char* tooltip, bool enabled) {
    BeginEnabled(enabled);
    const bool changed = ImGui::Checkbox(label, value);
    EndEnabled(enabled);
    ShowTooltip(tooltip);
    return changed && enabled;
}

}  // namespace vokra::dbg

#include <algorithm>

#include <imgui.h>

#include "debugger_ui.h"
#include "panel_draw.h"
#include "ui_widgets.h"
#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {

namespace {

// Font Awesome 5 glyphs of the step controls, as UTF-8.
constexpr const char* kIconRestore = "\xef\x8b\xb1";      // U+F2F1
constexpr const char* kIconPlay = "\xef\x81\x8b";         // U+F04B
constexpr const char* kIconPause = "\xef\x81\x8c";        // U+F04C
constexpr const char* kIconStep = "\xef\x81\x91";         // U+F051
constexpr const char* kIconFastForward = "\xef\x81\x90";  // U+F050

struct StepControlState {
    bool connected = false;
    bool ready = false;  // connected with a scene selected
    StepMode mode = StepMode::Pause;
};

StepControlState ReadStepControlState(const DebugClient* client) {
    StepControlState state;
    if (client == nullptr) return state;
    state.connected = client->GetStatus() == net::SocketStatus::Connected;
    state.ready = state.connected && client->GetSelectedScene().value != 0;
    if (state.connected) state.mode = client->GetStepMode();
    return state;
}

float ButtonWidth(const char* label) {
    return ImGui::CalcTextSize(label).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// Restore, play or pause, single step and fast-forward, centred in the panel on the current line.
void DrawStepControls(DebugClient* client, float panelLeft, float availableWidth) {
    const StepControlState state = ReadStepControlState(client);
    const bool paused = state.mode == StepMode::Pause;
    const char* playLabel = paused ? kIconPlay : kIconPause;
    const char* labels[] = {kIconRestore, playLabel, kIconStep, kIconFastForward};
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float total = 0.0f;
    for (const char* label : labels) total += ButtonWidth(label);
    total += spacing * 3.0f;

    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX() + spacing, panelLeft + (availableWidth - total) / 2.0f));
    if (ButtonWithTooltip(kIconRestore, "Restore initial state", state.ready)) client->RestoreInitialState();
    ImGui::SameLine();
    if (ButtonWithTooltip(playLabel, paused ? "Play" : "Pause", state.connected)) {
        client->SetStepMode(paused ? StepMode::Play : StepMode::Pause);
    }
    ImGui::SameLine();
    if (ButtonWithTooltip(kIconStep, "Single step", state.ready)) client->Step();
    ImGui::SameLine();
    const bool fastForward = state.mode == StepMode::FastForward;
    if (fastForward) {
        const ImVec4 active = ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive);
        ImGui::PushStyleColor(ImGuiCol_Button, active);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, active);
    }
    if (ButtonWithTooltip(kIconFastForward, "Run as fast as possible", state.connected)) {
        client->SetStepMode(fastForward ? StepMode::Play : StepMode::FastForward);
    }
    if (fastForward) ImGui::PopStyleColor(2);
}

}  // namespace

void DrawViewportPanel(DebuggerUi& ui) {
    const float panelLeft = ImGui::GetCursorPosX();
    const ImVec2 available = ImGui::GetContentRegionAvail();
    DrawStepControls(ui._client, panelLeft, available.x);
}

}  // namespace vokra::dbg

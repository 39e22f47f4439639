#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "debugger_ui.h"
#include "panel_draw.h"
#include "terminal_panel.h"
#include "ui_widgets.h"
#include "viewport/render_scene.h"
#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {

namespace {

using filament::math::float3;

// Font Awesome 5 glyphs of the panel's buttons, as UTF-8.
constexpr const char* kIconFocus = "\xef\x8f\x85";        // U+F3C5
constexpr const char* kIconRestore = "\xef\x8b\xb1";      // U+F2F1
constexpr const char* kIconPlay = "\xef\x81\x8b";         // U+F04B
constexpr const char* kIconPause = "\xef\x81\x8c";        // U+F04C
constexpr const char* kIconStep = "\xef\x81\x91";         // U+F051
constexpr const char* kIconFastForward = "\xef\x81\x90";  // U+F050

// In perspective the bounding sphere then fills half of the view height.
constexpr float kFocusMargin = 0.5f;
constexpr const char* kPresetNames[] = {"Perspective", "Side", "Top", "Front"};
constexpr float kViewSelectorWidth = 120.0f;
// Room for "Front" and the combo's arrow.
constexpr float kNarrowestViewSelectorWidth = 80.0f;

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

float UnitsPerMeter(const ViewportCamera& camera) { return static_cast<float>(camera.coordinateSpace.unitsPerMeter); }

void Focus(DebuggerUi& ui, float aspect) { ui._camera.Focus(aspect, ui._sceneBounds[0], ui._sceneBounds[1], kFocusMargin); }

void DrawViewSelector(DebuggerUi& ui, float aspect) {
    // In a panel too narrow for both, the selector gives up width so that the focus button stays
    // beside it.
    const float room = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x - ButtonWidth(kIconFocus);
    ImGui::SetNextItemWidth(std::clamp(room, kNarrowestViewSelectorWidth, kViewSelectorWidth));
    int preset = static_cast<int>(ui._camera.preset);
    if (ImGui::Combo("##View", &preset, kPresetNames, IM_ARRAYSIZE(kPresetNames))) {
        // From an orthographic view the camera stands on the bounds' centre: a metre back along
        // its view gives Focus a direction to keep.
        if (static_cast<ViewPreset>(preset) == ViewPreset::Perspective) {
            ui._camera.position -= ui._camera.GetForward() * UnitsPerMeter(ui._camera);
        }
        ui._camera.preset = static_cast<ViewPreset>(preset);
        Focus(ui, aspect);
    }
    ImGui::SameLine();
    if (ButtonWithTooltip(kIconFocus, "Focus (F)", true) ||
        (ImGui::IsWindowFocused() && ImGui::IsKeyPressed(GLFW_KEY_F, true))) {
        Focus(ui, aspect);
    }
}

// Restore, play or pause, single step and fast-forward, centred in the panel on the current line,
// or on a line of their own below it in a panel too narrow for both.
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
    const float besideSelector = ImGui::GetCursorPosX() + spacing;
    if (besideSelector + total <= panelLeft + availableWidth) {
        ImGui::SetCursorPosX(std::max(besideSelector, panelLeft + (availableWidth - total) / 2.0f));
    } else {
        ImGui::NewLine();
        ImGui::SetCursorPosX(panelLeft + std::max(0.0f, (availableWidth - total) / 2.0f));
    }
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

std::string NotDrawnText(size_t count) {
    return std::to_string(count) + (count == 1 ? " object not drawn" : " objects not drawn");
}

// While the engine's budget leaves objects out of the image, how many, in the image's top left
// corner, in the Terminal's colour for the warning that told of them.
void DrawNotDrawnCount(const RenderScene& scene) {
    const size_t count = scene.NotDrawnCount();
    if (count == 0) return;
    const std::string text = NotDrawnText(count);
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const ImVec2 corner = ImGui::GetItemRectMin();
    const ImVec2 min(corner.x + padding.x, corner.y + padding.y);
    const ImVec2 textSize = ImGui::CalcTextSize(text.c_str());
    const ImVec2 max(min.x + textSize.x + 2.0f * padding.x, min.y + textSize.y + 2.0f * padding.y);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(min, max, IM_COL32(0, 0, 0, 200), ImGui::GetStyle().FrameRounding);
    drawList->AddText(ImVec2(min.x + padding.x, min.y + padding.y),
                      ImGui::ColorConvertFloat4ToU32(GetLogLineColor(LogChannel::Warning)), text.c_str());
}

// The render scene's texture over the rest of the panel; its size is the next frame's aspect.
void DrawImage(DebuggerUi& ui) {
    const ImVec2 available = ImGui::GetContentRegionAvail();
    ui._viewportSize[0] = std::max(1, static_cast<int32_t>(available.x));
    ui._viewportSize[1] = std::max(1, static_cast<int32_t>(available.y));
    if (ui._renderScene == nullptr) return;
    const ImVec2 size(static_cast<float>(ui._viewportSize[0]), static_cast<float>(ui._viewportSize[1]));
    const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
    ui._renderScene->SetSize(ui._viewportSize[0], ui._viewportSize[1], scale);
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    const auto texture = static_cast<intptr_t>(ui._renderScene->GetTextureId());
    if (texture != 0) {
        // Until a frame of the panel's new size is complete, the last one is shown pixel for
        // pixel from the top left corner, cut where the panel is smaller, never stretched.
        int width = 0, height = 0;
        ui._renderScene->GetShownSize(width, height);
        const ImVec2 shown(std::min(size.x, static_cast<float>(width) / scale),
                           std::min(size.y, static_cast<float>(height) / scale));
        // The GL texture is stored bottom row first.
        ImGui::Image(reinterpret_cast<ImTextureID>(texture), shown, ImVec2(0, 1),
                     ImVec2(shown.x * scale / static_cast<float>(width), 1.0f - shown.y * scale / static_cast<float>(height)),
                     ImVec4(1, 1, 1, ImGui::GetStyle().Alpha), ImVec4(0, 0, 0, 0));
        DrawNotDrawnCount(*ui._renderScene);
    }
    // The panel's room stays the image's whatever is shown in it.
    ImGui::SetCursorScreenPos(corner);
    ImGui::Dummy(size);
}

float KeyHeld(int key) { return ImGui::IsKeyDown(key) ? 1.0f : 0.0f; }

void MoveWithKeys(DebuggerUi& ui) {
    if (!ImGui::IsWindowFocused()) return;
    ViewportCamera& camera = ui._camera;
    const ImGuiIO& io = ImGui::GetIO();
    const int fast = io.KeyShift ? 1 : 0;
    const float u = UnitsPerMeter(camera);
    const float k = u * ui._moveSpeed[fast] * io.DeltaTime;
    const float sideways = KeyHeld(GLFW_KEY_D) - KeyHeld(GLFW_KEY_A);
    const float upward = KeyHeld(GLFW_KEY_E) - KeyHeld(GLFW_KEY_Q);
    const float backward = KeyHeld(GLFW_KEY_S) - KeyHeld(GLFW_KEY_W);
    float3 move = sideways * k * camera.GetRight() + upward * k * camera.GetUp();
    if (camera.preset == ViewPreset::Perspective) {
        move -= backward * k * camera.GetForward();
    } else {
        camera.orthoHeight = std::max(camera.orthoHeight + backward * u * ui._zoomSpeed[fast] * io.DeltaTime, 0.01f * u);
    }
    camera.position += move;
}

void TurnWithMouse(DebuggerUi& ui) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (ImGui::IsWindowHovered() || ui._rotating) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Right)) {
            ui._rotating = true;
            ui._camera.yaw -= (mouse.x - ui._lastMousePos.x) * ui._rotateSpeed;
            ui._camera.pitch -= (mouse.y - ui._lastMousePos.y) * ui._rotateSpeed;
        } else {
            ui._rotating = false;
        }
    }
    ui._lastMousePos = mouse;
    // This GUI library has no platform windows: the panel lives in the main window, whose
    // context is current while the frame is built.
    GLFWwindow* host = glfwGetCurrentContext();
    // Hidden and unbounded while turning, so the turn does not stop at the screen's edge.
    if (host != nullptr) glfwSetInputMode(host, GLFW_CURSOR, ui._rotating ? GLFW_CURSOR_DISABLED : GLFW_CURSOR_NORMAL);
}

}  // namespace

void DrawViewportPanel(DebuggerUi& ui) {
    const float aspect =
        ui._viewportSize[1] != 0 ? static_cast<float>(ui._viewportSize[0]) / static_cast<float>(ui._viewportSize[1]) : 1.0f;
    const float panelLeft = ImGui::GetCursorPosX();
    const ImVec2 available = ImGui::GetContentRegionAvail();
    DrawViewSelector(ui, aspect);
    DrawStepControls(ui._client, panelLeft, available.x);
    DrawImage(ui);
    MoveWithKeys(ui);
    TurnWithMouse(ui);
}

}  // namespace vokra::dbg

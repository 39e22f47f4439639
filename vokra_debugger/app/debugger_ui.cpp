#include "debugger_ui.h"

#include <imgui_internal.h>

#include "connection_indicator.h"
#include "panel_draw.h"
#include "viewport/render_scene.h"
#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {

namespace {

// Font Awesome 5 glyphs of the panel icons, as UTF-8.
constexpr const char* kIconSitemap = "\xef\x83\xa8";   // U+F0E8
constexpr const char* kIconCubes = "\xef\x86\xb3";     // U+F1B3
constexpr const char* kIconSliders = "\xef\x87\x9e";   // U+F1DE
constexpr const char* kIconTerminal = "\xef\x84\xa0";  // U+F120

// The work area left by this frame's main menu bar: the viewport's own work area lags one frame
// behind the bars that take room from it.
LayoutRect CurrentWorkArea() {
    const auto* viewport = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
    const ImRect work = viewport->GetBuildWorkRect();
    return {work.Min, work.GetSize()};
}

const LayoutRect* DefaultRectOf(const DefaultLayout& layout, const std::string& name) {
    if (name == kScenePanel) return &layout.scene;
    if (name == kViewportPanel) return &layout.viewport;
    if (name == kPropertiesPanel) return &layout.properties;
    if (name == kTerminalPanel) return &layout.terminal;
    return nullptr;
}

}  // namespace

DebuggerUi::DebuggerUi() = default;

void DebuggerUi::RegisterPanels() {
    _panels.try_emplace(kScenePanel, MakePanel(kIconSitemap, kScenePanel, DrawScenePanel));
    _panels.try_emplace(kViewportPanel, MakePanel(kIconCubes, kViewportPanel, DrawViewportPanel));
    _panels.try_emplace(kPropertiesPanel, MakePanel(kIconSliders, kPropertiesPanel, DrawPropertiesPanel));
    _panels.try_emplace(kTerminalPanel, MakePanel(kIconTerminal, kTerminalPanel, DrawTerminalPanel));
}

Panel* DebuggerUi::FindPanel(const std::string& name) {
    const auto found = _panels.find(name);
    return found != _panels.end() ? &found->second : nullptr;
}

void DebuggerUi::Connect(std::string_view address, uint16_t port) {
    _address = std::string(address);
    _port = port;
    _reconnect.OnConnect(ReconnectPacer::Clock::now());
    _scenePanel = ScenePanelState();
    if (_renderScene != nullptr) {
        _renderScene->Clear();
        _renderScene->ClearDebugData();
    }
    if (_client != nullptr) _client->Connect(_address, _port);
}

void DebuggerUi::DockPanel(const std::string& name, const LayoutRect& rect) {
    if (const Panel* panel = FindPanel(name)) _placements[panel->label] = rect;
}

void DebuggerUi::PlaceDefaultLayout() {
    const LayoutRect work = CurrentWorkArea();
    const DefaultLayout layout = ComputeDefaultLayout(work.position, work.size);
    DockPanel(kScenePanel, layout.scene);
    DockPanel(kViewportPanel, layout.viewport);
    DockPanel(kPropertiesPanel, layout.properties);
    DockPanel(kTerminalPanel, layout.terminal);
}

void DebuggerUi::Draw() {
    ImGui::StyleColorsDark();
    const bool resetLayout = _resetLayout;
    _resetLayout = false;
    DrawMainMenuBar();
    if (resetLayout) PlaceDefaultLayout();
    if (_logView.HasAlert()) {
        if (Panel* terminal = FindPanel(kTerminalPanel)) terminal->visible = true;
    }
    DrawPanelWindows();
    DrawConnectDialog();
    _firstFrame = false;
}

void DebuggerUi::DrawMainMenuBar() {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImVec4 separator = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    separator.w = 0.1f;
    ImGui::PushStyleColor(ImGuiCol_Separator, separator);
    if (ImGui::BeginMainMenuBar()) {
        if (ImGui::BeginMenu("File")) {
            if (ImGui::MenuItem("Connect...")) _openConnectDialog = true;
            if (ImGui::MenuItem("Disconnect")) {
                if (_client != nullptr) _client->Disconnect();
                // Nothing left to reconnect to, and no address in the title.
                _address.clear();
                _port = 0;
            }
            ImGui::Separator();
            if (ImGui::MenuItem("Exit", "")) _actions.push_back({UiActionKind::CloseWindow, 0});
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Windows")) {
            if (ImGui::MenuItem("Reset Layout")) _actions.push_back({UiActionKind::ResetLayout, 0});
            ImGui::Separator();
            for (auto& [name, panel] : _panels) ImGui::MenuItem(panel.label.c_str(), nullptr, &panel.visible);
            ImGui::EndMenu();
        }
        const net::SocketStatus status = _client != nullptr ? _client->GetStatus() : net::SocketStatus::None;
        DrawConnectionIndicator(
            ComputeConnectionIndicator(_client != nullptr, status, _address, _port, ImGui::GetTime()));
        ImGui::EndMainMenuBar();
    }
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

void DebuggerUi::DrawPanelWindows() {
    const LayoutRect work = CurrentWorkArea();
    const DefaultLayout layout = ComputeDefaultLayout(work.position, work.size);
    for (auto& [name, panel] : _panels) {
        // The first frame begins every window, so that each has its place from the start.
        if (!panel.visible && !_firstFrame) continue;
        if (const auto placement = _placements.find(panel.label); placement != _placements.end()) {
            ImGui::SetNextWindowPos(placement->second.position, ImGuiCond_Always);
            ImGui::SetNextWindowSize(placement->second.size, ImGuiCond_Always);
            _placements.erase(placement);
        } else if (const LayoutRect* rect = DefaultRectOf(layout, name)) {
            // A window the layout file does not know yet starts at its default place.
            ImGui::SetNextWindowPos(rect->position, ImGuiCond_FirstUseEver);
            ImGui::SetNextWindowSize(rect->size, ImGuiCond_FirstUseEver);
        }
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(panel.windowPadding, panel.windowPadding));
        if (ImGui::Begin(panel.label.c_str(), &panel.visible, ImGuiWindowFlags_None)) {
            if (ImGui::IsWindowHovered() && !ImGui::IsWindowFocused() &&
                ImGui::IsMouseClicked(ImGuiMouseButton_Right, false)) {
                ImGui::SetWindowFocus();
            }
            panel.draw(*this);
        }
        ImGui::End();
        ImGui::PopStyleVar();
    }
}

}  // namespace vokra::dbg

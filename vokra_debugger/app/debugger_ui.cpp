#include "debugger_ui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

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

// The GUI library keeps window places in whole pixels and no smaller than its minimum size.
bool SameRect(ImVec2 position, ImVec2 size, const LayoutRect& rect) {
    constexpr float kSlack = 1.0f;
    const ImVec2 minimum = ImGui::GetStyle().WindowMinSize;
    const ImVec2 wanted(std::max(rect.size.x, minimum.x), std::max(rect.size.y, minimum.y));
    return std::fabs(position.x - rect.position.x) <= kSlack && std::fabs(position.y - rect.position.y) <= kSlack &&
           std::fabs(size.x - wanted.x) <= kSlack && std::fabs(size.y - wanted.y) <= kSlack;
}

bool IsBeingMoved(const ImGuiWindow* window) {
    return window != nullptr && GImGui->MovingWindow != nullptr && GImGui->MovingWindow->RootWindow == window;
}

// Moved by its title bar, or resized by a border or a corner (the active item is then the window's own).
bool IsUserPlacing(const ImGuiWindow* window) { return IsBeingMoved(window) || GImGui->ActiveIdWindow == window; }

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
    _handPlaced.AttachToLayoutFile();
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
    _handPlaced.Clear();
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

bool DebuggerUi::StandsInLayout(const std::string& name) const {
    const auto found = _panels.find(name);
    return found != _panels.end() && found->second.visible && !_handPlaced.Contains(name);
}

LayoutPresence DebuggerUi::PresentInLayout() const {
    LayoutPresence present;
    present.scene = StandsInLayout(kScenePanel);
    present.properties = StandsInLayout(kPropertiesPanel);
    present.terminal = StandsInLayout(kTerminalPanel);
    return present;
}

// The panels that the user has not placed by hand are placed by the default layout of this
// frame's work area in every frame, as docked panels would be: they keep their shares of the
// main window as it changes, and the Viewport takes the room of an absent neighbour. Moving or
// resizing a panel by hand takes it out of the layout until the next reset.
void DebuggerUi::DrawPanelWindows() {
    const LayoutRect work = CurrentWorkArea();
    const DefaultLayout layout = ComputeDefaultLayout(work.position, work.size, PresentInLayout());
    for (auto& [name, panel] : _panels) {
        // The first frame begins every window, so that each has its place from the start.
        if (!panel.visible && !_firstFrame) continue;
        const LayoutRect* placed = nullptr;
        if (const auto placement = _placements.find(panel.label); placement != _placements.end()) {
            ImGui::SetNextWindowPos(placement->second.position, ImGuiCond_Always);
            ImGui::SetNextWindowSize(placement->second.size, ImGuiCond_Always);
            _placements.erase(placement);
        } else if (const LayoutRect* rect = DefaultRectOf(layout, name); rect != nullptr && !_handPlaced.Contains(name)) {
            // The GUI library moves a dragged window at the start of the frame; a place set for
            // it now would take the move back.
            if (!IsBeingMoved(ImGui::FindWindowByName(panel.label.c_str()))) {
                ImGui::SetNextWindowPos(rect->position, ImGuiCond_Always);
            }
            ImGui::SetNextWindowSize(rect->size, ImGuiCond_Always);
            placed = rect;
        }
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(panel.windowPadding, panel.windowPadding));
        const bool shown = ImGui::Begin(panel.label.c_str(), &panel.visible, ImGuiWindowFlags_None);
        // A move or a resize by the user shows as a place other than the one set.
        const ImGuiWindow* window = ImGui::GetCurrentWindow();
        if (placed != nullptr && IsUserPlacing(window) && !SameRect(window->Pos, window->SizeFull, *placed)) {
            _handPlaced.Add(name);
        }
        if (shown) {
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

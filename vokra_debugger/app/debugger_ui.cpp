/*
 * Draws one frame of the debugger's UI in a fixed order: the menu bar, a pending layout reset,
 * waiting terminal commands, the panel windows, then the connect dialog. Whatever the menu
 * changes, such as a panel's visibility, therefore takes effect in the same frame. Each panel's
 * draw function receives the whole DebuggerUi, so panels, menu and application exchange state
 * through its members. Exit and Reset Layout only queue an action for the application, whereas
 * Disconnect calls the client at once.
 */
#include "debugger_ui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "connection_indicator.h"
#include "panel_draw.h"
#include "terminal_panel.h"
#include "viewport/render_scene.h"
#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {

namespace {

// Font Awesome 5 glyphs of the panel icons, as UTF-8.
constexpr const char* kIconSitemap = "\xef\x83\xa8";   // U+F0E8
constexpr const char* kIconCubes = "\xef\x86\xb3";     // U+F1B3
constexpr const char* kIconSliders = "\xef\x87\x9e";   // U+F1DE
constexpr const char* kIconTerminal = "\xef\x84\xa0";  // U+F120

}  // namespace

DebuggerUi::DebuggerUi() = default;

void DebuggerUi::RegisterPanels() {
    _layout.AttachToLayoutFile();
    _panels.try_emplace(kScenePanel, MakePanel(kIconSitemap, kScenePanel, DrawScenePanel));
    _panels.try_emplace(kViewportPanel, MakePanel(kIconCubes, kViewportPanel, DrawViewportPanel));
    Panel properties = MakePanel(kIconSliders, kPropertiesPanel, DrawPropertiesPanel);
    properties.scrollsSideways = true;
    _panels.try_emplace(kPropertiesPanel, std::move(properties));
    _panels.try_emplace(kTerminalPanel, MakePanel(kIconTerminal, kTerminalPanel, DrawTerminalPanel));
}

// The pointer stays valid when other panels are registered later, because a std::map does not move
// its nodes.
Panel* DebuggerUi::FindPanel(const std::string& name) {
    const auto found = _panels.find(name);
    return found != _panels.end() ? &found->second : nullptr;
}

void DebuggerUi::Connect(std::string_view address, uint16_t port) {
    // The temporary string is complete before the assignment starts, so the view may point into
    // _address itself, as when connecting again to the stored address.
    _address = std::string(address);
    _port = port;
    _reconnect.OnConnect(ReconnectPacer::Clock::now());
    // State tied to the previous connection goes before the client is asked to connect. Without a
    // client, the address and port are still stored.
    _scenePanel = ScenePanelState();
    if (_renderScene != nullptr) {
        _renderScene->Clear();
        _renderScene->ClearDebugData();
    }
    if (_client != nullptr) _client->Connect(_address, _port);
}

void DebuggerUi::DockPanel(const std::string& name, const LayoutRect& rect) {
    // Callers use the registry name, but the layout is given the label, the same string that
    // ImGui::Begin receives as the window's title.
    if (const Panel* panel = FindPanel(name)) _layout.Place(panel->label, rect);
}

void DebuggerUi::Draw() {
    ImGui::StyleColorsDark();
    // Taken and cleared before anything is drawn, so a request raised while this frame draws is
    // kept for the next Draw.
    const bool resetLayout = _resetLayout;
    _resetLayout = false;
    DrawMainMenuBar();
    if (resetLayout) _layout.Reset(_panels);
    // This comes before the panel windows, so a closed terminal reappears in the frame that sees
    // the alert. While the alert lasts, closing the terminal is undone at the next Draw.
    if (_logView.HasAlert()) {
        if (Panel* terminal = FindPanel(kTerminalPanel)) terminal->visible = true;
    }
    RunWaitingCommands(*this);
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
    // The pops stand outside the if because the pushes happen even when BeginMainMenuBar returns
    // false.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

void DebuggerUi::DrawPanelWindows() {
    _layout.BeginFrame(_panels);
    for (auto& [name, panel] : _panels) {
        // The first frame begins every window, so that each has its place from the start.
        if (!panel.visible && !_firstFrame) continue;
        ImGuiWindowFlags flags = _layout.BeforeWindow(name, panel);
        if (panel.scrollsSideways) flags |= ImGuiWindowFlags_HorizontalScrollbar;
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(panel.windowPadding, panel.windowPadding));
        // Begin clears panel.visible when the close button is clicked; the check at the top of the
        // loop then skips the window from the next frame on.
        const bool shown = ImGui::Begin(panel.label.c_str(), &panel.visible, flags);
        if (shown) {
            // ImGui focuses a window on a left click but not on a right one. Focusing here, ahead
            // of draw, lets the panel see itself focused while it handles that same click.
            if (ImGui::IsWindowHovered() && !ImGui::IsWindowFocused() &&
                ImGui::IsMouseClicked(ImGuiMouseButton_Right, false)) {
                ImGui::SetWindowFocus();
            }
            panel.draw(*this);
        }
        // Called before End, while this window is still ImGui's current one. End itself must
        // follow every Begin, even one that returned false.
        _layout.AfterWindow(name);
        ImGui::End();
        ImGui::PopStyleVar();
    }
    _layout.EndFrame(_panels);
}

}  // namespace vokra::dbg

#include "debugger_app.h"

#include <filesystem>
#include <system_error>

#include <imgui.h>

#include "scene_list.h"
#include "ui_widgets.h"
#include "vokra_debugger/debug_client.h"
#include "vokra_debugger/single_instance_helper.h"
#include "window_title.h"

namespace vokra::dbg {

namespace {

DebugClient::SyncSettings StartSyncSettings() {
    DebugClient::SyncSettings settings;
    settings.enableAutoSync = true;
    settings.syncInterval = 0.01f;
    settings.syncActors = true;
    settings.syncDebugDraw = true;
    settings.syncMeshes = true;
    settings.useVisualMesh = true;
    return settings;
}

bool LayoutFileMissing() {
    std::error_code error;
    const bool exists = std::filesystem::exists(kLayoutFileName, error);
    return error || !exists;
}

}  // namespace

VokraDebuggerApp::VokraDebuggerApp(std::unique_ptr<ImGuios::Window> window, const CommandLine& commandLine,
                                   std::unique_ptr<SingleInstanceHelper> singleInstanceHelper)
    : Application(std::move(window)),
      _address(commandLine.address),
      _port(commandLine.port),
      _singleInstanceHelper(std::move(singleInstanceHelper)) {}

VokraDebuggerApp::~VokraDebuggerApp() = default;

void VokraDebuggerApp::OnInit() {
    _debugClient = std::make_unique<DebugClient>();
    _ui.RegisterPanels();
    _ui._client = _debugClient.get();
    _debugClient->SetSyncSettings(StartSyncSettings());
    _debugClient->SetStepMode(StepMode::Pause);

    ImGui::GetIO().IniFilename = kLayoutFileName;
    if (LayoutFileMissing()) _ui._resetLayout = true;
    _ui._monoFont = FindMonospaceFont(*ImGui::GetIO().Fonts);

    if (!_address.empty()) ConnectFromCommandLine(_address, _port);
    if (_ui._address.empty()) _ui._openConnectDialog = true;
}

void VokraDebuggerApp::ConnectFromCommandLine(const std::string& address, uint16_t port) {
    _ui.Connect(address, port);
    _ui._openConnectDialog = false;
    _ui._closeConnectDialog = true;
}

void VokraDebuggerApp::OnUpdate() {
    RunUiActions();
    TakeForwardedCommandLines();
    _ui.Draw();
    ReactToConnectionStatus();
    UpdateTitle();
    if (_debugClient->IsQuitRequested()) GetWindow().Close();
}

void VokraDebuggerApp::RunUiActions() {
    for (const UiAction& action : _ui._actions) {
        switch (action.kind) {
            case UiActionKind::SelectScene:
                _debugClient->SelectScene(SceneHandle(action.scene));
                break;
            case UiActionKind::ResetLayout:
                for (auto& [name, panel] : _ui._panels) panel.visible = true;
                _ui._resetLayout = true;
                break;
            case UiActionKind::CloseWindow:
                GetWindow().Close();
                break;
        }
    }
    _ui._actions.clear();
}

void VokraDebuggerApp::TakeForwardedCommandLines() {
    bool taken = false;
    while (std::optional<CommandLine> commandLine = _singleInstanceHelper->TryPopCommandLine()) {
        taken = true;
        if (!commandLine->address.empty()) ConnectFromCommandLine(commandLine->address, commandLine->port);
    }
    if (!taken) return;
    GetWindow().Show();
    GetWindow().Restore();
    GetWindow().Focus();
}

void VokraDebuggerApp::ReactToConnectionStatus() {
    const net::SocketStatus status = _debugClient->GetStatus();
    if (_ui._reconnect.Update(ReconnectPacer::Clock::now(), status, _ui._autoReconnect, !_ui._address.empty())) {
        _ui.Connect(_ui._address, _ui._port);
    }
    _lastStatus = status;
}

void VokraDebuggerApp::UpdateTitle() {
    const std::string title = BuildWindowTitle(_debugClient->GetStatus(), _ui._address, _ui._port);
    if (title == _title) return;
    _title = title;
    GetWindow().SetTitle(_title.c_str());
}

void VokraDebuggerApp::OnShutdown() {
    _singleInstanceHelper.reset();
    _ui._client = nullptr;
    _debugClient.reset();
}

}  // namespace vokra::dbg

#include "debugger_app.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "glx_context.h"
#include "scene_list.h"
#include "ui_widgets.h"
#include "viewport/layout_worker.h"
#include "viewport/render_scene.h"
#include "viewport/scene_sync.h"
#include "vokra_debugger/debug_client.h"
#include "vokra_debugger/single_instance_helper.h"
#include "vokra_renderer/renderer.h"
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

vokra_renderer::VokraRenderer::Config RendererConfig(void* sharedContext) {
    vokra_renderer::VokraRenderer::Config config;
    config.pipelineMode = vokra_renderer::PipelineMode::Synchronous;
    config.viewSettings = vokra_renderer::SceneViewSettings();
    config.backend = 1;  // OpenGL: the only backend that renders here, and the one whose context is shared
    config.sharedContext = sharedContext;
    config.featureLevel = 3;
    config.commandBufferSizeMB = 64;
    config.driverHandleArenaSizeMB = 32;
    return config;
}

bool LayoutFileMissing() {
    std::error_code error;
    const bool exists = std::filesystem::exists(kLayoutFileName, error);
    return error || !exists;
}

// A NaN unit scale counts as different, so a broken space is never taken for the current one.
bool SameSpace(const CoordinateSpace& a, const CoordinateSpace& b) {
    return a.axes == b.axes && a.unitsPerMeter == b.unitsPerMeter;
}

}  // namespace

VokraDebuggerApp::VokraDebuggerApp(std::unique_ptr<ImGuios::Window> window, const CommandLine& commandLine,
                                   std::unique_ptr<SingleInstanceHelper> singleInstanceHelper)
    : Application(std::move(window)),
      _address(commandLine.address),
      _port(commandLine.port),
      _singleInstanceHelper(std::move(singleInstanceHelper)) {}

VokraDebuggerApp::~VokraDebuggerApp() = default;

bool VokraDebuggerApp::CreateRenderer() {
    // The renderer's OpenGL backend makes a context of its own that shares the window's; the
    // window's may not be current meanwhile.
    GLFWwindow* previous = glfwGetCurrentContext();
    void* sharedContext = GetGlxContext(GetWindow().GetNativeHandle());
    glfwMakeContextCurrent(nullptr);
    _renderer = vokra_renderer::VokraRenderer::Create(RendererConfig(sharedContext));
    glfwMakeContextCurrent(previous);
    return _renderer != nullptr;
}

void VokraDebuggerApp::OnInit() {
    if (!CreateRenderer()) {
        std::fprintf(stderr, "Failed to create the renderer! The viewport cannot be shown.\n");
        _exitStatus = kExitNoRenderer;
        GetWindow().Close();
        return;
    }
    _debugClient = std::make_unique<DebugClient>();
    // What the server sends is shown in the frame after it arrives, not after the idle wait.
    _debugClient->SetChangeCallback([this] { Wake(); });
    _renderScene = RenderScene::Create(_renderer.get());
    // A mesh of millions of triangles is laid out beside the frame loop, which shows it the
    // frame after it is done.
    _renderScene->BuildLargeMeshesAside(std::make_unique<LayoutWorker>([this] { Wake(); }));
    _ui.RegisterPanels();
    _ui._client = _debugClient.get();
    _ui._renderScene = _renderScene.get();
    _debugClient->SetSyncSettings(StartSyncSettings());
    _debugClient->SetStepMode(StepMode::Pause);

    ImGui::GetIO().IniFilename = kLayoutFileName;
    if (LayoutFileMissing()) _ui._resetLayout = true;
    _ui._camera.SetCoordinateSpace(_renderScene->GetCoordinateSpace());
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
    LapClock clock;
    RunUiActions();
    TakeForwardedCommandLines();
    clock.Lap();
    SyncScenes();
    _stepTimes.sync = clock.Lap();
    _stepTimes.syncCpu = clock.LastLapCpu();
    _ui.Draw();
    _stepTimes.ui = clock.Lap();
    FollowClientAddress();
    ReactToConnectionStatus();
    UpdateTitle();
    clock.Lap();
    RenderViewport();
    _stepTimes.render = clock.Lap();
    _stepTimes.renderCpu = clock.LastLapCpu();
    _stepTimes.total = clock.SinceStart();
    if (_debugClient->IsQuitRequested()) GetWindow().Close();
}

void VokraDebuggerApp::RunUiActions() {
    for (const UiAction& action : _ui._actions) {
        switch (action.kind) {
            case UiActionKind::SelectScene:
                SelectScene(action.scene);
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

void VokraDebuggerApp::SelectScene(uint64_t scene) {
    _debugClient->SelectScene(SceneHandle(scene));
    // The scene list and its selection stay; what was synchronised from the old scene goes.
    ScenePanelState& panel = _ui._scenePanel;
    panel.actors.clear();
    panel.roots.clear();
    panel.selectedActor = ActorHandle();
    panel.treeDirty = false;
    panel.hasDataVersion = false;
    panel.dataVersion = 0;
    _renderScene->Clear();
    _renderScene->ClearDebugData();
}

// A few a frame, so that a flood of them never holds a frame up; of those, only the newest
// address is connected to, as each connection would at once replace the one before.
void VokraDebuggerApp::TakeForwardedCommandLines() {
    bool taken = false;
    std::optional<CommandLine> connect;
    for (int i = 0; i < kForwardedCommandLinesPerFrame; ++i) {
        std::optional<CommandLine> commandLine = _singleInstanceHelper->TryPopCommandLine();
        if (!commandLine) break;
        taken = true;
        if (!commandLine->address.empty()) connect = std::move(commandLine);
    }
    if (!taken) return;
    if (connect) ConnectFromCommandLine(connect->address, connect->port);
    GetWindow().Show();
    GetWindow().Restore();
    GetWindow().Focus();
}

void VokraDebuggerApp::SyncScenes() {
    DynamicArray<DebugClient::SceneInfo> scenes;
    _debugClient->GetScenes(scenes);
    ScenePanelState& panel = _ui._scenePanel;
    panel.scenes = BuildSceneList(scenes);
    const bool showDebugDraw = _ui._renderSettings.showDebugDraw;
    _debugClient->VisitSceneData([&](const DebugClient::SceneData& data) {
        SyncSceneData(data, showDebugDraw, panel, *_renderScene);
    });
    // A frame the engine has finished since the last pass is shown by the GUI drawn next; what
    // the engine draws is built by the render step, after the client's lock is released.
    _renderScene->CollectFrame();
    panel.selectedIndex = FindSceneIndex(panel.scenes, _debugClient->GetSelectedScene());
}

// The terminal's connect goes to the client directly: the UI takes the address that the client
// is connecting or connected to, so the title, the indicator and reconnection name the
// connection however it was made.
void VokraDebuggerApp::FollowClientAddress() {
    const net::SocketStatus status = _debugClient->GetStatus();
    if (status != net::SocketStatus::Connecting && status != net::SocketStatus::Connected) return;
    std::string address;
    uint16_t port = 0;
    _debugClient->GetServerAddress(address, port);
    if (address.empty() || (address == _ui._address && port == _ui._port)) return;
    _ui._address = address;
    _ui._port = port;
}

void VokraDebuggerApp::ReactToConnectionStatus() {
    const net::SocketStatus status = _debugClient->GetStatus();
    if (_ui._reconnect.Update(ReconnectPacer::Clock::now(), status, _ui._autoReconnect, !_ui._address.empty())) {
        _ui.Connect(_ui._address, _ui._port);
    } else if (status == net::SocketStatus::Connected && _lastStatus != net::SocketStatus::Connected) {
        ApplyCoordinateSpace();
    }
    _lastStatus = status;
}

// The server's space, checked once per connection: the viewport divides by its unit scale in
// single precision, so a space that is valid but whose scale would not survive that (such as
// 1e-300 units per metre) is refused like an invalid one instead of stopping the program.
void VokraDebuggerApp::ApplyCoordinateSpace() {
    const CoordinateSpace space = _debugClient->GetCoordinateSpace();
    Error error;
    ValidateViewportSpace(space, error);
    if (!error.IsOK()) {
        VOKRA_LOG_WARNING("Invalid coordinate space convention received from the server: %s",
                              error.message != nullptr ? error.message : "");
        return;
    }
    if (SameSpace(space, _renderScene->GetCoordinateSpace())) return;
    _renderScene->SetCoordinateSpace(space);
    _ui._camera.SetCoordinateSpace(space);
}

void VokraDebuggerApp::UpdateTitle() {
    const std::string title = BuildWindowTitle(_debugClient->GetStatus(), _ui._address, _ui._port);
    if (title == _title) return;
    _title = title;
    GetWindow().SetTitle(_title.c_str());
}

void VokraDebuggerApp::RenderViewport() {
    const Panel* viewport = _ui.FindPanel(kViewportPanel);
    if (viewport == nullptr || !viewport->visible) return;
    _renderScene->SetSettings(_ui._renderSettings);
    _renderScene->Render(_ui._camera);
    // The passes go on at the display's rate while a frame is drawn, each looking whether it is
    // done; a finished frame is a texture of its own, which the GUI sees as a change and draws.
    if (_renderScene->IsFrameInFlight()) Wake();
    _ui._sceneBounds[0] = _renderScene->GetBoundsMin();
    _ui._sceneBounds[1] = _renderScene->GetBoundsMax();
}

void VokraDebuggerApp::OnShutdown() {
    _singleInstanceHelper.reset();
    _ui._client = nullptr;
    _debugClient.reset();
    _ui._renderScene = nullptr;
    _renderScene.reset();
    _renderer.reset();
}

}  // namespace vokra::dbg

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "debugger_ui.h"
#include "frame_step_times.h"
#include "imguios/application.h"
#include "vokra_core/net/socket_types.h"
#include "vokra_debugger/address.h"

namespace vokra_renderer {
class VokraRenderer;
}  // namespace vokra_renderer

namespace vokra::dbg {

class DebugClient;
class RenderScene;
class SingleInstanceHelper;

inline constexpr const char* kLayoutFileName = "vokra_debugger_imgui.ini";
// The exit status after the renderer could not be created.
inline constexpr int kExitNoRenderer = 3;
// Command lines forwarded by later starts that one frame takes at most.
inline constexpr int kForwardedCommandLinesPerFrame = 16;

// The debugger program: owns the single-instance helper, the debug client, the renderer, the
// viewport's render scene and the UI, and runs the frame step (queued UI actions, forwarded
// command lines, the client's scenes and synchronised data, the UI, connection reactions, the
// title, the viewport render, the quit check) on the main thread.
class VokraDebuggerApp : public ImGuios::Application {
public:
    VokraDebuggerApp(std::unique_ptr<ImGuios::Window> window, const CommandLine& commandLine,
                     std::unique_ptr<SingleInstanceHelper> singleInstanceHelper);
    ~VokraDebuggerApp() override;

    DebuggerUi& GetUi() { return _ui; }
    DebugClient* GetDebugClient() { return _debugClient.get(); }
    RenderScene* GetRenderScene() { return _renderScene.get(); }
    const std::string& GetTitle() const { return _title; }
    // 0, or kExitNoRenderer when the renderer could not be created.
    int GetExitStatus() const { return _exitStatus; }
    const FrameStepTimes& GetFrameStepTimes() const { return _stepTimes; }

protected:
    void OnInit() override;
    void OnUpdate() override;
    void OnShutdown() override;

private:
    bool CreateRenderer();
    void RunUiActions();
    void SelectScene(uint64_t scene);
    void SyncScenes();
    void ApplyCoordinateSpace();
    void RenderViewport();
    void TakeForwardedCommandLines();
    void ConnectFromCommandLine(const std::string& address, uint16_t port);
    void FollowClientAddress();
    void ReactToConnectionStatus();
    void UpdateTitle();

    std::string _address;
    uint16_t _port = 0;
    std::unique_ptr<SingleInstanceHelper> _singleInstanceHelper;
    std::unique_ptr<DebugClient> _debugClient;
    std::unique_ptr<vokra_renderer::VokraRenderer> _renderer;
    std::unique_ptr<RenderScene> _renderScene;
    DebuggerUi _ui;
    std::string _title;
    net::SocketStatus _lastStatus = net::SocketStatus::None;
    int _exitStatus = 0;
    FrameStepTimes _stepTimes;
};

}  // namespace vokra::dbg

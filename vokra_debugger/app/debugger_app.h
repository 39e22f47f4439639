#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "debugger_ui.h"
#include "imguios/application.h"
#include "vokra_core/net/socket_types.h"
#include "vokra_debugger/address.h"

namespace vokra::dbg {

class DebugClient;
class SingleInstanceHelper;

inline constexpr const char* kLayoutFileName = "vokra_debugger_imgui.ini";

// The debugger program: owns the single-instance helper, the debug client and the UI, and runs
// the frame step (queued UI actions, forwarded command lines, the client's scenes, the UI,
// connection reactions, the title, the quit check) on the main thread.
class VokraDebuggerApp : public ImGuios::Application {
public:
    VokraDebuggerApp(std::unique_ptr<ImGuios::Window> window, const CommandLine& commandLine,
                     std::unique_ptr<SingleInstanceHelper> singleInstanceHelper);
    ~VokraDebuggerApp() override;

    DebuggerUi& GetUi() { return _ui; }
    DebugClient* GetDebugClient() { return _debugClient.get(); }
    const std::string& GetTitle() const { return _title; }
    // 0, or the status main returns when the program could not go on.
    int GetExitStatus() const { return _exitStatus; }

protected:
    void OnInit() override;
    void OnUpdate() override;
    void OnShutdown() override;

private:
    void RunUiActions();
    void TakeForwardedCommandLines();
    void ConnectFromCommandLine(const std::string& address, uint16_t port);
    void ReactToConnectionStatus();
    void UpdateTitle();

    std::string _address;
    uint16_t _port = 0;
    std::unique_ptr<SingleInstanceHelper> _singleInstanceHelper;
    std::unique_ptr<DebugClient> _debugClient;
    DebuggerUi _ui;
    std::string _title;
    net::SocketStatus _lastStatus = net::SocketStatus::None;
    int _exitStatus = 0;
};

}  // namespace vokra::dbg

#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include <imgui.h>
#include <math/vec4.h>

#include "default_layout.h"
#include "log_view.h"
#include "panel.h"
#include "panel_layout.h"
#include "reconnect_pacer.h"
#include "viewport/render_settings.h"
#include "viewport/scene_panel_state.h"
#include "viewport/viewport_camera.h"
#include "vokra_core/net/server_discovery.h"
#include "vokra_core/net/server_info.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::dbg {

class DebugClient;
class RenderScene;

// The debugger's UI state and its frame: the four panel windows over the main window in the
// default layout, the main menu bar with the connection indicator, the panel registry, and the
// queue of UI actions that the application's frame step runs.
//
// Main thread only. The members are the state that the panels and the application share: every
// panel's draw function receives this object and works on the members it owns.
class DebuggerUi {
public:
    DebuggerUi();
    DebuggerUi(const DebuggerUi&) = delete;
    DebuggerUi& operator=(const DebuggerUi&) = delete;

    // Fills the registry with Scene, Viewport, Properties and Terminal; a name already
    // registered keeps its entry. Before the first frame, which loads the layout file: the
    // panels the user placed by hand are kept there.
    void RegisterPanels();
    // One UI frame, between the GUI library's new frame and its render.
    void Draw();
    // The connect action of the menu, the connect dialog, the command line and reconnection.
    void Connect(std::string_view address, uint16_t port);
    // Places the named panel's window over the given part of the main window at the next Draw;
    // nothing for a name that is not registered.
    void DockPanel(const std::string& name, const LayoutRect& rect);
    // Whether the user moved or resized the panel by hand since the last layout reset: it then
    // stays where the user put it, while the others follow the main window.
    bool IsHandPlaced(const std::string& name) const { return _layout.IsFloating(name); }

    // The modal "Connect" dialog, drawn at the end of every UI frame.
    void DrawConnectDialog();

    // Registered panels by name (nullptr when none is registered under it).
    Panel* FindPanel(const std::string& name);

    bool _firstFrame = true;
    bool _resetLayout = false;
    std::map<std::string, Panel> _panels;
    DynamicArray<UiAction> _actions;
    DebugClient* _client = nullptr;
    int32_t _viewportSize[2] = {0, 0};
    RenderScene* _renderScene = nullptr;
    ViewportCamera _camera;
    // The render scene's bounds after its last render: what Focus frames.
    filament::math::float4 _sceneBounds[2] = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
    float _moveSpeed[2] = {0.4f, 2.0f};
    float _zoomSpeed[2] = {0.2f, 1.0f};
    bool _rotating = false;
    ImVec2 _lastMousePos = ImVec2(0, 0);
    float _rotateSpeed = 0.005f;
    RenderSettings _renderSettings;
    std::string _address;
    uint16_t _port = 0;
    bool _autoReconnect = true;
    // Takes the standard streams and the log sink over before the discovery below is built.
    LogView _logView;
    bool _openConnectDialog = false;
    bool _closeConnectDialog = false;
    bool _startPaused = true;
    char _addressInput[64] = {};
    char _portInput[6] = {};
    net::ServerDiscovery _discovery{net::kDiscoveryPort};
    DynamicArray<net::ServerInfo> _servers;
    ImFont* _monoFont = nullptr;
    std::string _commandInput;
    DynamicArray<std::string> _history;
    std::string _savedInput;
    int32_t _historyPos = 0;
    bool _focusCommandInput = false;
    // Lines entered while a command still waits for its answers, oldest first: each runs, and is
    // echoed, once the one before it is done.
    std::deque<std::string> _waitingCommands;
    ScenePanelState _scenePanel;
    // Spaces out the reconnections of a connection that keeps dropping.
    ReconnectPacer _reconnect;

private:
    void DrawMainMenuBar();
    void DrawPanelWindows();

    PanelLayout _layout;
};

}  // namespace vokra::dbg

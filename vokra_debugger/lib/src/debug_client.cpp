/*
 * Runs the client's side of a debug connection. The constructor registers the message types and
 * the commands; each connect then starts from cleared scene data, and the welcome message fills
 * it. Handlers change _state under _mutex, collect the requests that the change calls for and send
 * them after the lock is released. The connection counts as established once the socket is
 * connected and the welcome has been handled. The print function and the change callback have to
 * be set before connecting, because the handlers read them without a lock.
 */
#include "vokra_debugger/debug_client.h"

#include <utility>

#include "vokra_core/net/message_server.h"
#include "vokra_debugger/peer_text.h"

namespace vokra::dbg {
namespace {

// A decoded enum can hold a number that names no channel, hence the range test on the integer.
bool IsKnownChannel(LogChannel channel) {
    const auto value = static_cast<int32_t>(channel);
    return value >= static_cast<int32_t>(LogChannel::Verbose) && value <= static_cast<int32_t>(LogChannel::Error);
}

}  // namespace

DebugClient::DebugClient() {
    InitProtocol();
    InitCommands();
    // The state is updated before the notice goes out, so a listener that reads the client in
    // response to a lost connection finds the scene data already cleared.
    _socket.SetStatusCallback([this](net::SocketStatus status) {
        OnStatusChanged(status);
        NotifyChange();
    });
}

// Disconnects while the members still exist, since the status callback and the handlers reach them
// through this.
DebugClient::~DebugClient() { Disconnect(); }

void DebugClient::InitProtocol() {
    // The server registers the same nine types: the version covers the set, not the order.
    RegisterHandler(&DebugClient::OnLogMessage);
    // No handler of the client's is given here: SendPings gets the ping reply from its own
    // SendRequest call. The request types are registered because they count towards the protocol
    // version.
    _socket.Register<protocol::PingReply>({});
    _socket.Register<protocol::PingRequest>({});
    RegisterHandler(&DebugClient::OnSceneAddRemove);
    RegisterHandler(&DebugClient::OnSceneStepReply);
    _socket.Register<protocol::SceneStepRequest>({});
    RegisterHandler(&DebugClient::OnSceneSyncReply);
    _socket.Register<protocol::SceneSyncRequest>({});
    RegisterHandler(&DebugClient::OnWelcome);
    // Has to follow the last registration; a type registered later would be missing from the
    // version.
    _protocolVersion = _socket.ComputeProtocolHash();
    _socket.SetVersion(_protocolVersion);
}

// The order matters. Clearing before the disconnect would let a late message of the old connection
// fill the state again, and clearing after the new connect could wipe out its welcome.
void DebugClient::Connect(std::string_view address, uint16_t port) {
    _socket.Disconnect();
    _inProc = false;
    ClearSceneData();
    _socket.Connect(address, port);
}

void DebugClient::ConnectInProc(net::MessageServer& server) {
    _socket.Disconnect();
    _inProc = false;
    ClearSceneData();
    // Set before the connection is made, because OnLogMessage may run as soon as it exists and
    // would otherwise log the server's lines a second time.
    _inProc = true;
    _socket.ConnectInProc(server);
}

void DebugClient::Disconnect() {
    _socket.Disconnect();
    _inProc = false;
    ClearSceneData();
}

// Reports Connecting until the welcome has been handled, as there are no scenes to show before
// that. The socket is asked once, so the test and the returned value speak of the same status.
net::SocketStatus DebugClient::GetStatus() const {
    const net::SocketStatus status = _socket.GetStatus();
    if (status == net::SocketStatus::Connected && !_welcomeReceived) return net::SocketStatus::Connecting;
    return status;
}

bool DebugClient::IsConnected() const {
    return _socket.GetStatus() == net::SocketStatus::Connected && _welcomeReceived;
}

void DebugClient::GetServerAddress(std::string& address, uint16_t& port) const {
    _socket.GetServerAddress(address, port);
}

// Replaces the caller's list with a copy made under the lock, which stays usable while handlers
// change the state.
void DebugClient::GetScenes(DynamicArray<SceneInfo>& scenes) const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    scenes.clear();
    scenes.reserve(_state.scenes.size());
    for (const SceneInfo& info : _state.scenes) scenes.push_back(info);
}

SceneHandle DebugClient::GetSelectedScene() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _state.selectedScene;
}

void DebugClient::SelectScene(SceneHandle scene) {
    ComposeAndSend<State::SyncRequests>(
        [scene](State& state, State::SyncRequests& requests) { state.ChangeSelectedScene(scene, requests); });
}

CoordinateSpace DebugClient::GetCoordinateSpace() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _state.coordinateSpace;
}

bool DebugClient::IsQuitRequested() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _state.quitRequested;
}

bool DebugClient::Send(const net::Message& message) { return _socket.Send(message); }

void DebugClient::SendAll(const State::StepRequests& requests) {
    for (const protocol::SceneStepRequest& request : requests) Send(request);
}

void DebugClient::SendAll(const State::SyncRequests& requests) {
    // A settings request states the whole of what its scene pushes: one that still waits for the
    // server to take it is out of date, and the newer one takes its place. Scene 0 is never sent.
    for (const protocol::SceneSyncRequest& request : requests) {
        // The second argument names the waiting request that this one may replace. A settings
        // request for scene 5 passes 5; one without enableAutoSync passes 0, so it takes no
        // settings request's place.
        _socket.Send(request, request.enableAutoSync.has_value() ? request.scene.value : 0);
    }
}

void DebugClient::SetPrintFunction(PrintFunction&& printFunction) {
    // Read without a lock by the handlers, so it may only change while nothing runs them.
    VOKRA_ASSERT_MSG(_socket.GetStatus() == net::SocketStatus::None,
                     "You must set the print function before attempting to connect");
    _printFunction = std::move(printFunction);
}

void DebugClient::SetChangeCallback(ChangeCallback&& callback) {
    // Read without a lock by the handlers, as the print function is.
    VOKRA_ASSERT_MSG(_socket.GetStatus() == net::SocketStatus::None,
                     "You must set the change callback before attempting to connect");
    _changeCallback = std::move(callback);
}

// The log takes the newline flag itself; a print function has no such parameter, so the line end
// is appended to the text. The pointers it receives are valid just for the call.
void DebugClient::Print(std::string text, LogChannel channel, const char* file, int line, bool newline) const {
    if (!_printFunction) {
        Log(channel, std::move(text), file, line, newline);
        return;
    }
    if (newline) text += "\n";
    _printFunction(channel, text.c_str(), file, line);
}

void DebugClient::PrintError(const std::string& text) const { Print(text, LogChannel::Error, "", 0, true); }

// Flag and state change under one lock, so OnSceneAddRemove, which tests the flag and applies its
// message under the same lock, cannot find one cleared without the other.
void DebugClient::ClearSceneData() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _welcomeReceived = false;
    _state.Clear();
}

void DebugClient::OnStatusChanged(net::SocketStatus status) {
    if (status != net::SocketStatus::Disconnected) return;
    Print("Disconnected", LogChannel::Info, "", 0, true);
    ClearSceneData();
}

void DebugClient::OnLogMessage(protocol::LogMessage&& message) {
    // A server in this process has already written the line to this process's log.
    if (_inProc && !_printFunction) return;
    // The channel comes from the peer: one the log does not know is shown as information.
    const LogChannel channel = IsKnownChannel(message.channel) ? message.channel : LogChannel::Info;
    // No line end is added: the server's text ends its line where it says so itself. The temporary
    // holding the file name lives until Print returns.
    Print(PrintablePeerText(message.message), channel, PrintablePeerText(message.file).c_str(), message.line, false);
}

void DebugClient::OnWelcome(protocol::WelcomeMessage&& welcome) {
    // Handles and names are paired by index, so arrays of different lengths are refused before the
    // state reads them. The flag then stays false and the client goes on reporting Connecting.
    if (!VOKRA_CHECK_UNTRUSTED(welcome.scenes.handles.size() == welcome.scenes.names.size(), "false",
                               "Invalid WelcomeMessage received from server. Scene array size mismatch.")) {
        return;
    }
    State::StepRequests stepRequests;
    State::SyncRequests syncRequests;
    {
        std::unique_lock<std::recursive_mutex> lock(_mutex);
        if (_welcomeReceived) {
            // Unlocked first, so that the log's sinks do not run while the state is locked.
            lock.unlock();
            VOKRA_LOG_WARNING("Redundant WelcomeMessage received from the server. Ignoring.");
            return;
        }
        _state.ApplyWelcome(welcome, stepRequests, syncRequests);
    }
    std::string address;
    uint16_t port = 0;
    _socket.GetServerAddress(address, port);
    if (!address.empty()) {
        Print(Format("Connected to %s:%u", address.c_str(), static_cast<unsigned>(port)), LogChannel::Info, "", 0, true);
    } else {
        Print("Connected to in-process server", LogChannel::Info, "", 0, true);
    }
    SendAll(stepRequests);
    SendAll(syncRequests);
    // Set last: by the time GetStatus reports Connected, the scenes are listed and the first
    // requests have been handed to the socket.
    _welcomeReceived = true;
}

void DebugClient::OnSceneAddRemove(protocol::SceneAddRemove&& message) {
    State::StepRequests stepRequests;
    State::SyncRequests syncRequests;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        // Every connection starts cleared, so scenes only count once the welcome listed them.
        if (!_welcomeReceived) return;
        _state.ApplySceneAddRemove(message, stepRequests, syncRequests);
    }
    // Sent outside the lock, so readers such as GetScenes do not wait for the socket.
    SendAll(stepRequests);
    SendAll(syncRequests);
}

}  // namespace vokra::dbg

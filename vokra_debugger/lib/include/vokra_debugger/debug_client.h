#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vokra_core/net/message_client.h"
#include "vokra_core/utils/coordinate_space.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/job_thread.h"
#include "vokra_core/utils/span.h"
#include "vokra_debugger/debug_client_state.h"
#include "vokra_debugger/protocol.h"

namespace vokra::net {
class MessageServer;
}  // namespace vokra::net

namespace vokra::dbg {

// The debugger's client of one simulation server: connects, follows the server's scenes, keeps
// the selected scene's synchronised data, steps the simulation and prints the server's log.
//
// Handlers run on the message client's delivering thread, the terminal's waits for answers on a
// command thread of the client's own, everything else on the caller's (the application's main
// thread). One recursive mutex guards the whole state; requests are
// composed under it and sent after it is released, and nothing prints, logs or calls into the
// connection while holding it. The client never reconnects by itself: after "Disconnected" it
// has cleared its data, and reconnecting is the caller's decision.
class DebugClient {
public:
    using State = DebugClientState;
    using SceneInfo = State::SceneInfo;
    using SyncSettings = State::SyncSettings;
    using SceneData = State::SceneData;
    using MeshView = State::MeshView;
    using CachedMesh = State::CachedMesh;

    // A terminal command: its handler gets the arguments after the command's name; argCount is
    // the number it takes, -1 for any.
    struct Command {
        std::function<void(Span<const std::string>)> handler;
        int32_t argCount = 0;
    };

    // The shape of the log callback: where terminal output goes when set.
    using PrintFunction = std::function<void(LogChannel channel, const char* text, const char* file, int line)>;

    DebugClient();
    ~DebugClient();
    DebugClient(const DebugClient&) = delete;
    DebugClient& operator=(const DebugClient&) = delete;

    // Each first drops the current connection and clears what it left; the new one proceeds on
    // the message client's thread.
    void Connect(std::string_view address, uint16_t port);
    void ConnectInProc(net::MessageServer& server);
    void Disconnect();

    // Connected only once the server's welcome has been applied; Connecting until then.
    net::SocketStatus GetStatus() const;
    bool IsConnected() const;
    void GetServerAddress(std::string& address, uint16_t& port) const;
    uint64_t GetProtocolVersion() const { return _protocolVersion; }

    void GetScenes(DynamicArray<SceneInfo>& scenes) const;
    SceneHandle GetSelectedScene() const;
    void SelectScene(SceneHandle scene);
    CoordinateSpace GetCoordinateSpace() const;
    bool IsQuitRequested() const;

    // Runs visitor with the mutex held; the mesh views are valid only during the call.
    void VisitSceneData(const std::function<void(const SceneData&)>& visitor) const;

    StepMode GetStepMode() const;
    void SetStepMode(StepMode mode);
    // Pauses every listed scene if needed, then advances the selected one by a step.
    void Step();
    void RestoreInitialState();
    SyncSettings GetSyncSettings() const;
    void SetSyncSettings(const SyncSettings& settings);

    bool Send(const net::Message& message);

    // Before the first connection only.
    void SetPrintFunction(PrintFunction&& printFunction);
    // Called on the delivering thread, outside the mutex, after each message from the server
    // has been applied and after each change of the connection's status: an application that
    // waits for input between frames wakes to show the change at once. Before the first
    // connection only, like the print function.
    using ChangeCallback = std::function<void()>;
    void SetChangeCallback(ChangeCallback&& callback);
    void Print(std::string text, LogChannel channel, const char* file, int line, bool newline) const;
    void PrintError(const std::string& text) const;

    // Back to the values of construction, except what outlives a connection (step mode, sync
    // settings, terminal path, quit flag, version counter).
    void ClearSceneData();

    // The terminal. A line reports only through Print and PrintError. It runs on the caller's
    // thread, except what waits for answers (ping, ls of a scene, servers): that goes on on the
    // command thread, which prints the answers as they come, and the call returns at once. A
    // line given while a command is still running waits for it to end first, so output keeps
    // the order of the lines; a caller that must not wait (a GUI frame) holds its next line
    // while IsCommandRunning.
    void ExecuteCommand(std::string_view line);
    // A command's wait for answers is under way; it has printed everything once this is false.
    bool IsCommandRunning() const { return !_commandThread.IsIdle(); }
    // "/" and the current scene's name, if any.
    std::string GetCurrentPath() const;
    // The names a terminal path denotes, from the root; relative paths start at the current one.
    DynamicArray<std::string> ResolvePath(std::string_view path, Error& error) const;
    // The root, or one scene of the connected server.
    void ValidatePath(Span<const std::string> path, Error& error) const;
    void ListScenes();
    void ListScene(std::string_view sceneName, Error& error);

private:
    // The terminal's commands, in the order in which the help lists them.
    struct CommandSpec;
    static Span<const CommandSpec> CommandTable();
    // Built from the table.
    static const std::string& HelpText();

    void InitProtocol();
    void InitCommands();

    // The commands with more to do than one call.
    void ConnectCommand(Span<const std::string> args);
    void ChangeDirectory(const std::string& path);
    void ListCommand(Span<const std::string> args);
    void Ping();
    void SendPings();
    void ListServers();
    // The part of a command that waits for answers, on the command thread.
    void RunAside(std::function<void()> part);
    // Connected and welcomed: what ls, ping and paths below the root need.
    bool HasWelcomedConnection() const;

    void OnLogMessage(protocol::LogMessage&& message);
    void OnSceneAddRemove(protocol::SceneAddRemove&& message);
    void OnSceneStepReply(protocol::SceneStepReply&& reply);
    void OnSceneSyncReply(protocol::SceneSyncReply&& reply);
    void OnWelcome(protocol::WelcomeMessage&& welcome);
    void OnStatusChanged(net::SocketStatus status);
    // A handler of one message type, followed by the change callback.
    template <typename Message>
    void RegisterHandler(void (DebugClient::*handler)(Message&&)) {
        _socket.Register<Message>([this, handler](Message&& message) {
            (this->*handler)(std::move(message));
            NotifyChange();
        });
    }
    void NotifyChange() const {
        if (_changeCallback) _changeCallback();
    }

    // In order; a request that cannot be sent is dropped, the status callback reports the loss.
    void SendAll(const State::StepRequests& requests);
    void SendAll(const State::SyncRequests& requests);

    // compose(State&, Requests&) runs under the mutex; its requests are sent after release.
    template <typename Requests, typename Compose>
    void ComposeAndSend(Compose&& compose) {
        Requests requests;
        {
            std::lock_guard<std::recursive_mutex> lock(_mutex);
            compose(_state, requests);
        }
        SendAll(requests);
    }

    uint64_t _protocolVersion = 0;
    net::MessageClient _socket;
    std::unordered_map<std::string, Command> _commands;
    mutable std::recursive_mutex _mutex;
    State _state;
    std::atomic<bool> _welcomeReceived{false};
    PrintFunction _printFunction;
    ChangeCallback _changeCallback;
    std::atomic<bool> _inProc{false};
    // Last: it goes first, letting the part it runs end (the destructor's disconnection cancels
    // that part's request) while everything it uses is still there.
    JobThread _commandThread{"Vokra Terminal", [this] { NotifyChange(); }};
};

}  // namespace vokra::dbg

#pragma once

// A stand-in for the simulation server: our own message server with the debug protocol's nine
// types. The test (or the scenario program) plays the server's side by calling the script
// functions; every request that arrives is recorded as one line, in arrival order.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vokra_core/net/message_server.h"
#include "vokra_debugger/protocol.h"

namespace vokra::dbg::test {

class ScriptedServer {
public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // Over TCP on port (0 lets the system choose) or inside the process; answers discovery only
    // after SetDiscoveryPort. False when the server could not start.
    bool Start(uint16_t port = 0);
    // Before Start: answer discovery probes on that UDP port (0: none, the default).
    void SetDiscoveryPort(uint16_t port) { _server.SetDiscoveryPort(port); }
    void StartInProc();
    // Drops every connection; Start may follow.
    void Stop();

    uint16_t GetPort() const { return _server.GetPort(); }
    uint64_t GetProtocolVersion() const { return _server.ComputeProtocolHash(); }
    net::MessageServer& GetMessageServer() { return _server; }

    bool WaitForClient(int timeoutMs);

    // The script: each goes to every connected client.
    void Send(const net::Message& message);
    void SendWelcome(const protocol::WelcomeMessage& welcome) { Send(welcome); }
    void AddScene(uint64_t scene, const char* name);
    void RemoveScene(uint64_t scene);
    void SendLog(LogChannel channel, const char* text, const char* file, int32_t line);

    // Every step request is answered with a step reply carrying this error text (empty: none).
    void SetStepReplyError(const std::string& error);
    // A sync request that waits for its answer (non-zero id) gets this reply with its id.
    void SetRequestedSyncReply(const protocol::SceneSyncReply& reply);
    // False leaves pings and waited-for sync requests unanswered, as a stalled server would.
    void SetAnswerRequests(bool answer);
    // Pings are answered with the request's send time, or with this one, as a faulty peer might.
    void SetPingEcho(std::optional<uint64_t> sendTimeNs);

    // "step ..." and "sync ..." lines as vokra::dbg::test::Describe gives them, and "ping" for
    // each ping request (answered at once).
    std::vector<std::string> Requests() const;
    // Waits until at least count requests arrived.
    bool WaitForRequests(size_t count, int timeoutMs) const;
    void ClearRequests();

    // The scene that last asked for auto-sync to be switched on and not off since, or 0; a new
    // client starts it over.
    uint64_t GetAutoSyncScene() const;
    protocol::SceneSyncRequest GetLastSyncRequest() const;

private:
    void Record(std::string line);
    void OnStepRequest(unsigned int clientId, protocol::SceneStepRequest&& request);
    void OnSyncRequest(unsigned int clientId, protocol::SceneSyncRequest&& request);
    void OnPing(unsigned int clientId, protocol::PingRequest&& request);

    net::MessageServer _server;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<std::string> _requests;
    std::vector<unsigned int> _clients;
    std::string _stepReplyError;
    protocol::SceneSyncReply _requestedSyncReply;
    protocol::SceneSyncRequest _lastSyncRequest;
    uint64_t _autoSyncScene = 0;
    bool _answerRequests = true;
    std::optional<uint64_t> _pingEcho;
};

}  // namespace vokra::dbg::test

#pragma once

// A stand-in for the simulation server: our own message server with the debug protocol's nine
// types. The test (or the scenario program) plays the server's side by calling the script
// functions; every request that arrives is recorded as one line, in arrival order.

#include <condition_variable>
#include <cstdint>
#include <map>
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
    // Clients that connected since the server was made: a client that took another's place
    // between two looks counts, though one is connected all the time.
    uint64_t GetClientArrivals() const;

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
    // From HoldAnswers on, each answer to a ping or a waited-for sync request waits (on its
    // client's receive thread) until ReleaseAnswers lets it go, one release an answer, oldest
    // first; StopHoldingAnswers lets every one go and ends the holding, as do Stop and the
    // destructor.
    void HoldAnswers();
    void ReleaseAnswers(int count);
    void StopHoldingAnswers();

    // "step ..." and "sync ..." lines as vokra::dbg::test::Describe gives them, and "ping" for
    // each ping request (answered at once).
    std::vector<std::string> Requests() const;
    // Waits until at least count requests arrived.
    bool WaitForRequests(size_t count, int timeoutMs) const;
    void ClearRequests();

    // The scene that last asked for auto-sync to be switched on and not off since, or 0; a new
    // client starts it over.
    uint64_t GetAutoSyncScene() const;
    // The last request that set what is synchronised: a one-shot request that waits for its
    // answer (the terminal's ls) asks once and leaves the standing settings as they were.
    protocol::SceneSyncRequest GetLastSyncRequest() const;
    // The mode the scene's last step request set (Pause until one did; a new client starts it
    // over).
    StepMode GetStepMode(uint64_t scene) const;
    // What the scene's step requests asked of its simulation since the last call, which takes
    // it: whether it was put back to its initial state, and the single steps asked after the
    // last such restore (those before it went with what it undid), so that steps and restores
    // that arrive between two looks keep their order.
    struct SteppingAsked {
        bool restored = false;
        uint64_t singleSteps = 0;
    };
    SteppingAsked TakeStepping(uint64_t scene);

private:
    void Record(std::string line);
    void OnStepRequest(unsigned int clientId, protocol::SceneStepRequest&& request);
    void OnSyncRequest(unsigned int clientId, protocol::SceneSyncRequest&& request);
    void OnPing(unsigned int clientId, protocol::PingRequest&& request);
    // With _mutex held by the lock: until an answer may go.
    void WaitForRelease(std::unique_lock<std::mutex>& lock);

    net::MessageServer _server;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<std::string> _requests;
    std::vector<unsigned int> _clients;
    std::string _stepReplyError;
    protocol::SceneSyncReply _requestedSyncReply;
    protocol::SceneSyncRequest _lastSyncRequest;
    uint64_t _autoSyncScene = 0;
    uint64_t _arrivals = 0;
    std::map<uint64_t, StepMode> _stepModes;
    std::map<uint64_t, SteppingAsked> _stepping;
    bool _answerRequests = true;
    std::optional<uint64_t> _pingEcho;
    bool _holdAnswers = false;
    int _releasedAnswers = 0;
};

}  // namespace vokra::dbg::test

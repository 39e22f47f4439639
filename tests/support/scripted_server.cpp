/*
 * Plays the simulation's side of the debug protocol for a test. The handlers registered in the
 * constructor write each request down as a row, update what the client has asked for, and answer
 * with what the test has set. One mutex guards that shared state, and one condition variable
 * reports its changes, both to test calls waiting for clients or requests and to handlers whose
 * answers are held back. Handlers send their reply after letting go of the mutex.
 */
#include "support/scripted_server.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "support/protocol_fixtures.h"

namespace vokra::dbg::test {

namespace {
constexpr int kMaxClients = 4;
constexpr int32_t kClientConnected = 0;
}  // namespace

ScriptedServer::ScriptedServer() {
    using protocol::SceneStepRequest;
    using protocol::SceneSyncRequest;
    // An empty handler is for a type that this server does not act on when it arrives.
    _server.Register<protocol::LogMessage>({});
    _server.Register<protocol::PingReply>({});
    _server.Register<protocol::PingRequest>(
        [this](unsigned int id, protocol::PingRequest&& request) { OnPing(id, std::move(request)); });
    _server.Register<protocol::SceneAddRemove>({});
    _server.Register<protocol::SceneStepReply>({});
    _server.Register<SceneStepRequest>(
        [this](unsigned int id, SceneStepRequest&& request) { OnStepRequest(id, std::move(request)); });
    _server.Register<protocol::SceneSyncReply>({});
    _server.Register<SceneSyncRequest>(
        [this](unsigned int id, SceneSyncRequest&& request) { OnSyncRequest(id, std::move(request)); });
    _server.Register<protocol::WelcomeMessage>({});
    // Computed after the last Register call, so that the types above are all known by then.
    _server.SetVersion(_server.ComputeProtocolHash());
    _server.SetDiscoveryPort(0);
    _server.SetClientEventCallback([this](unsigned int clientId, int32_t event) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (event == kClientConnected) {
            _clients.push_back(clientId);
            // A new client starts without the modes and auto-sync of the one before; the recorded
            // requests stay. _arrivals is not lowered when a client leaves, so a reconnection
            // shows in it.
            _autoSyncScene = 0;
            _stepModes.clear();
            _stepping.clear();
            ++_arrivals;
        } else {
            std::erase(_clients, clientId);
        }
        _changed.notify_all();
    });
}

ScriptedServer::~ScriptedServer() {
    // Lets go a handler waiting in WaitForRelease, which could otherwise hold up the stop.
    StopHoldingAnswers();
    _server.Stop();
}

bool ScriptedServer::Start(uint16_t port) {
    _server.SetLoopbackOnly(true);
    _server.Start(port, kMaxClients, "vokra test server");
    return _server.GetPort() != 0;
}

void ScriptedServer::StartInProc() { _server.StartInProc(kMaxClients, "vokra test server"); }

void ScriptedServer::Stop() {
    StopHoldingAnswers();
    _server.Stop();
    // Locked only after _server.Stop(), because the client event callback takes the same mutex.
    std::lock_guard<std::mutex> lock(_mutex);
    _clients.clear();
}

bool ScriptedServer::WaitForClient(int timeoutMs) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !_clients.empty(); });
}

void ScriptedServer::Send(const net::Message& message) { _server.Broadcast(message); }

void ScriptedServer::AddScene(uint64_t scene, const char* name) { Send(MakeAddRemove(scene, name, true)); }

void ScriptedServer::RemoveScene(uint64_t scene) { Send(MakeAddRemove(scene, "", false)); }

void ScriptedServer::SendLog(LogChannel channel, const char* text, const char* file, int32_t line) {
    protocol::LogMessage message;
    message.channel = channel;
    message.message = text;
    message.file = file;
    message.line = line;
    Send(message);
}

void ScriptedServer::SetStepReplyError(const std::string& error) {
    std::lock_guard<std::mutex> lock(_mutex);
    _stepReplyError = error;
}

// The id and scene set in this reply do not matter: OnSyncRequest overwrites both with those of
// the request.
void ScriptedServer::SetRequestedSyncReply(const protocol::SceneSyncReply& reply) {
    std::lock_guard<std::mutex> lock(_mutex);
    _requestedSyncReply = reply;
}

std::vector<std::string> ScriptedServer::Requests() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests;
}

// Counts the rows since the last ClearRequests, not new ones: with 2 recorded, waiting for one
// more means a count of 3.
bool ScriptedServer::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return _requests.size() >= count; });
}

void ScriptedServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(_mutex);
    _requests.clear();
}

uint64_t ScriptedServer::GetClientArrivals() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _arrivals;
}

uint64_t ScriptedServer::GetAutoSyncScene() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _autoSyncScene;
}

protocol::SceneSyncRequest ScriptedServer::GetLastSyncRequest() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastSyncRequest;
}

// Takes the mutex itself, so handlers call it before they lock; one thread cannot lock a
// std::mutex twice.
void ScriptedServer::Record(std::string line) {
    std::lock_guard<std::mutex> lock(_mutex);
    _requests.push_back(std::move(line));
    _changed.notify_all();
}

StepMode ScriptedServer::GetStepMode(uint64_t scene) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _stepModes.find(scene);
    return found != _stepModes.end() ? found->second : StepMode::Pause;
}

// Hands over what was asked since the last call and forgets it, so a second call in a row returns
// the default.
ScriptedServer::SteppingAsked ScriptedServer::TakeStepping(uint64_t scene) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _stepping.find(scene);
    if (found == _stepping.end()) return {};
    const SteppingAsked asked = found->second;
    _stepping.erase(found);
    return asked;
}

void ScriptedServer::OnStepRequest(unsigned int clientId, protocol::SceneStepRequest&& request) {
    Record(Describe(request));
    protocol::SceneStepReply reply;
    reply.requestId = request.requestId;
    reply.scene = request.scene;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        reply.error = _stepReplyError.c_str();
        if (request.mode.has_value()) _stepModes[request.scene.value] = *request.mode;
        // A restore wipes the steps counted before it, and a step in the same request counts after
        // it: two steps and then a request with both leave {true, 1}.
        if (request.restoreInitialState) _stepping[request.scene.value] = {true, 0};
        if (request.stepForward) ++_stepping[request.scene.value].singleSteps;
    }
    _server.SendTo(clientId, reply);
}

void ScriptedServer::OnSyncRequest(unsigned int clientId, protocol::SceneSyncRequest&& request) {
    Record(Describe(request));
    protocol::SceneSyncReply reply;
    {
        std::unique_lock<std::mutex> lock(_mutex);
        // Such a request wants a single answer and carries no auto-sync setting, so
        // _lastSyncRequest keeps the one before it.
        const bool oneShot = request.requestId != 0 && !request.enableAutoSync.has_value();
        if (!oneShot) _lastSyncRequest = request;
        // One scene at most is auto-synced: with 6 on, auto=1 for 5 replaces it, while auto=0 for
        // 5 leaves 6 on.
        if (request.enableAutoSync.has_value()) {
            if (*request.enableAutoSync) {
                _autoSyncScene = request.scene.value;
            } else if (_autoSyncScene == request.scene.value) {
                _autoSyncScene = 0;
            }
        }
        // The bookkeeping above is done even when no answer goes out.
        if (request.requestId == 0 || !_answerRequests) return;
        WaitForRelease(lock);
        // Copied after the wait, so a reply set while the answer was held is the one sent.
        reply = _requestedSyncReply;
    }
    reply.requestId = request.requestId;
    reply.scene = request.scene;
    _server.SendTo(clientId, reply);
}

void ScriptedServer::SetAnswerRequests(bool answer) {
    std::lock_guard<std::mutex> lock(_mutex);
    _answerRequests = answer;
}

void ScriptedServer::SetPingEcho(std::optional<uint64_t> sendTimeNs) {
    std::lock_guard<std::mutex> lock(_mutex);
    _pingEcho = sendTimeNs;
}

void ScriptedServer::OnPing(unsigned int clientId, protocol::PingRequest&& request) {
    Record("ping");
    protocol::PingReply reply(request);
    {
        std::unique_lock<std::mutex> lock(_mutex);
        // Tested before the wait: SetAnswerRequests(false) does not drop an answer already held.
        if (!_answerRequests) return;
        WaitForRelease(lock);
        if (_pingEcho) reply.sendTimeNs = *_pingEcho;
    }
    _server.SendTo(clientId, reply);
}

void ScriptedServer::HoldAnswers() {
    std::lock_guard<std::mutex> lock(_mutex);
    _holdAnswers = true;
    // Releases left over from earlier would let new answers through.
    _releasedAnswers = 0;
}

void ScriptedServer::ReleaseAnswers(int count) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Releases add up and may come before the requests: a count of 2 lets the next two answers go,
    // and the third waits.
    _releasedAnswers += count;
    _changed.notify_all();
}

void ScriptedServer::StopHoldingAnswers() {
    std::lock_guard<std::mutex> lock(_mutex);
    _holdAnswers = false;
    _changed.notify_all();
}

void ScriptedServer::WaitForRelease(std::unique_lock<std::mutex>& lock) {
    // The wait gives up the mutex while it sleeps, so the test can still call in.
    _changed.wait(lock, [this] { return !_holdAnswers || _releasedAnswers > 0; });
    // Each held answer uses up one release; when nothing is held, the count stays as it is.
    if (_holdAnswers) --_releasedAnswers;
}

}  // namespace vokra::dbg::test

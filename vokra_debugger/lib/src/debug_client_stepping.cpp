#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {

StepMode DebugClient::GetStepMode() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _state.stepMode;
}

void DebugClient::SetStepMode(StepMode mode) {
    State::StepRequests requests;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _state.ChangeStepMode(mode, requests);
    }
    SendAll(requests);
}

void DebugClient::Step() {
    SetStepMode(StepMode::Pause);
    State::StepRequests requests;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _state.ComposeStepForward(requests);
    }
    SendAll(requests);
}

void DebugClient::RestoreInitialState() {
    State::StepRequests requests;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _state.ComposeRestore(requests);
    }
    SendAll(requests);
}

DebugClient::SyncSettings DebugClient::GetSyncSettings() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _state.syncSettings;
}

void DebugClient::SetSyncSettings(const SyncSettings& settings) {
    State::SyncRequests requests;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _state.ChangeSyncSettings(settings, requests);
    }
    SendAll(requests);
}

void DebugClient::OnSceneStepReply(protocol::SceneStepReply&& reply) {
    if (reply.error.empty()) return;
    Print(Format("Scene step request failed: %s", reply.error.c_str()), LogChannel::Warning, "", 0, true);
}

}  // namespace vokra::dbg

/*
 * Turns stepping and sync-setting calls into server requests: the lambdas given to ComposeAndSend
 * change or read the state and fill the request list, while the getters return copies taken under
 * the mutex.
 */
#include "vokra_debugger/debug_client.h"

#include "vokra_debugger/peer_text.h"

namespace vokra::dbg {

StepMode DebugClient::GetStepMode() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _state.stepMode;
}

void DebugClient::SetStepMode(StepMode mode) {
    ComposeAndSend<State::StepRequests>(
        [mode](State& state, State::StepRequests& requests) { state.ChangeStepMode(mode, requests); });
}

void DebugClient::Step() {
    // The scenes are paused before the selected one is stepped.
    SetStepMode(StepMode::Pause);
    // Nothing is added unless a listed scene is selected, yet the pause above still applies to the
    // other scenes.
    ComposeAndSend<State::StepRequests>(
        [](State& state, State::StepRequests& requests) { state.ComposeStepForward(requests); });
}

void DebugClient::RestoreInitialState() {
    ComposeAndSend<State::StepRequests>(
        [](State& state, State::StepRequests& requests) { state.ComposeRestore(requests); });
}

DebugClient::SyncSettings DebugClient::GetSyncSettings() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _state.syncSettings;
}

void DebugClient::SetSyncSettings(const SyncSettings& settings) {
    ComposeAndSend<State::SyncRequests>(
        [&settings](State& state, State::SyncRequests& requests) { state.ChangeSyncSettings(settings, requests); });
}

void DebugClient::OnSceneStepReply(protocol::SceneStepReply&& reply) {
    if (reply.error.empty()) return;
    // The server's text may hold line breaks or NULs; PrintablePeerText prefixes continued lines
    // and spells a NUL out as \x00.
    Print("Scene step request failed: " + PrintablePeerText(reply.error), LogChannel::Warning, "", 0, true);
}

}  // namespace vokra::dbg

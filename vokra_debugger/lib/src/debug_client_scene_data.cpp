/*
 * Hands the stored scene data to visitors and merges sync replies into it, both under the client's
 * mutex.
 */
#include <utility>

#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {

void DebugClient::VisitSceneData(const std::function<void(const SceneData&)>& visitor) const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // The visitor gets a reference to the live state, so it runs with the mutex held.
    visitor(_state.sceneData);
}

void DebugClient::OnSceneSyncReply(protocol::SceneSyncReply&& reply) {
    Error error;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _state.ApplySyncReply(std::move(reply), error);
    }
    if (!error.IsOK()) VOKRA_LOG_WARNING("Ignoring an invalid SceneSyncReply from the server: %s", error.message);
}

}  // namespace vokra::dbg

// What a server sends a debug client, as the client's connection reads it: the frames, the
// messages in them, and what the client makes of those (its scene list, its scene data as the
// viewport reads it, the terminal text of log lines). The single-instance channel's two message
// types are readable too, as its server reads them.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "frames.h"
#include "fuzz/quiet_log.h"
#include "message_io.h"
#include "vokra_core/net/message_dispatcher.h"
#include "vokra_core/utils/string_utils.h"
#include "vokra_core/utils/unique_fd.h"
#include "vokra_debugger/command_line_messages.h"
#include "vokra_debugger/debug_client_state.h"
#include "vokra_debugger/protocol.h"

namespace {

namespace protocol = vokra::dbg::protocol;
using vokra::dbg::DebugClientState;

const bool s_quiet = vokra::fuzz::SilenceLog();

// The input is written to the connection whole before it is read on the same thread, so it must
// fit a socket pair's buffer.
constexpr size_t kMaxInput = 64 * 1024;

// The types the debug client and the single-instance server register; the table only tells how
// to read a payload.
const vokra::net::MessageDispatcher<>& KnownTypes() {
    static const vokra::net::MessageDispatcher<>* s_types = [] {
        auto* types = new vokra::net::MessageDispatcher<>();
        types->Register<protocol::LogMessage>({});
        types->Register<protocol::PingReply>({});
        types->Register<protocol::PingRequest>({});
        types->Register<protocol::SceneAddRemove>({});
        types->Register<protocol::SceneStepReply>({});
        types->Register<protocol::SceneStepRequest>({});
        types->Register<protocol::SceneSyncReply>({});
        types->Register<protocol::SceneSyncRequest>({});
        types->Register<protocol::WelcomeMessage>({});
        types->Register<vokra::dbg::CommandLineRequest>({});
        types->Register<vokra::dbg::CommandLineReply>({});
        return types;
    }();
    return *s_types;
}

// What the debug client's handlers do with each message, with everything synchronised.
struct Client {
    DebugClientState state;
    bool welcomed = false;
    float sink = 0.0f;

    Client() { state.syncSettings = {true, 0.1f, true, true, true, true}; }

    void Handle(VAzoreva::BaseObject& message) {
        DebugClientState::StepRequests steps;
        DebugClientState::SyncRequests syncs;
        if (auto* welcome = dynamic_cast<protocol::WelcomeMessage*>(&message)) {
            // The client takes the first welcome only, and refuses one whose arrays differ.
            if (welcomed || welcome->scenes.handles.size() != welcome->scenes.names.size()) return;
            state.ApplyWelcome(*welcome, steps, syncs);
            welcomed = true;
        } else if (auto* addRemove = dynamic_cast<protocol::SceneAddRemove*>(&message)) {
            if (welcomed) state.ApplySceneAddRemove(*addRemove, steps, syncs);
        } else if (auto* reply = dynamic_cast<protocol::SceneSyncReply*>(&message)) {
            vokra::Error error;
            state.ApplySyncReply(std::move(*reply), error);
            ReadSceneData();
        } else if (auto* log = dynamic_cast<protocol::LogMessage*>(&message)) {
            const std::string shown = vokra::EscapeForTerminal({log->message.data(), log->message.size()}) +
                                      vokra::EscapeForTerminal({log->file.data(), log->file.size()});
            sink += static_cast<float>(shown.size());
        }
    }

    // Every view the scene data hands out is read to its end, as the viewport does.
    void ReadSceneData() {
        const DebugClientState::SceneData& data = state.sceneData;
        for (const DebugClientState::MeshView& mesh : data.meshes) {
            for (const float coordinate : mesh.coordinates) sink += coordinate;
            for (const int32_t index : mesh.connectivity) sink += static_cast<float>(index);
        }
        for (const float position : data.debugDraw.lineVertices.positions) sink += position;
        for (const float radius : data.debugDraw.spheres.radii) sink += radius;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    vokra::UniqueFd connection(ends[0]);
    vokra::UniqueFd peer(ends[1]);
    for (size_t written = 0; written < size;) {
        const ssize_t n = send(peer.Get(), data + written, size - written, MSG_NOSIGNAL);
        if (n <= 0) return 0;
        written += static_cast<size_t>(n);
    }
    peer.Reset();  // the peer is done: the reader sees the end after the last byte

    const auto lookup = [](VAzoreva::TypeId typeId) { return KnownTypes().FindType(typeId); };
    Client client;
    vokra::net::detail::FrameReceiver frames(connection.Get(), vokra::net::detail::ReceiveLimits{});
    const auto receive = [&](vokra::net::PayloadReader& payload) {
        vokra::net::detail::ReceiveMessage(payload, lookup, "[Client]",
                                           [&client](VAzoreva::BaseObject& message) { client.Handle(message); });
    };
    while (frames.Receive(receive) == vokra::net::detail::ReceiveResult::Received) {
    }
    return 0;
}

#pragma once

#include <chrono>

#include "vokra_core/net/socket_types.h"

namespace vokra::dbg {

// Decides when a lost connection is tried again while "Auto Reconnect" is on: once per drop, and
// never sooner than the client socket's own retry spacing after the previous connect action. A
// server that accepts and drops at once is so retried ten times a second instead of once per
// frame, which would be thousands of connections a second when nothing paces the frames.
class ReconnectPacer {
public:
    using Clock = std::chrono::steady_clock;
    // The client socket's spacing of connection attempts.
    static constexpr Clock::duration kSpacing = std::chrono::milliseconds(100);

    // Every connect action (menu, dialog, command line, reconnection) starts a fresh attempt, so
    // a drop that follows it counts as a new one, even when no frame saw it connecting.
    void OnConnect(Clock::time_point now);

    // Once per frame with the client's status; true when the caller should connect now.
    bool Update(Clock::time_point now, net::SocketStatus status, bool enabled, bool hasAddress);

private:
    Clock::time_point _lastConnect{};
    net::SocketStatus _lastStatus = net::SocketStatus::None;
    bool _connectedSinceLastUpdate = false;
    bool _pending = false;
};

}  // namespace vokra::dbg

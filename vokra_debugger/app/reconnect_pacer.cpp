/*
 * Turns the socket status polled each frame into at most one reconnect signal per drop, held back
 * until the spacing has passed.
 */
#include "reconnect_pacer.h"

namespace vokra::dbg {

void ReconnectPacer::OnConnect(Clock::time_point now) {
    _lastConnect = now;
    _connectedSinceLastUpdate = true;
    _pending = false;
}

bool ReconnectPacer::Update(Clock::time_point now, net::SocketStatus status, bool enabled, bool hasAddress) {
    const bool dropped = status == net::SocketStatus::Disconnected &&
                         (_lastStatus != net::SocketStatus::Disconnected || _connectedSinceLastUpdate);
    _lastStatus = status;
    _connectedSinceLastUpdate = false;
    // Cancels a waiting retry; enabling the option later does not revive that drop, as _lastStatus
    // already holds Disconnected.
    if (status != net::SocketStatus::Disconnected || !enabled || !hasAddress) {
        _pending = false;
        return false;
    }
    if (dropped) _pending = true;
    // A drop 40 ms after the connect fires at the first update from 100 ms on.
    if (!_pending || now - _lastConnect < kSpacing) return false;
    _pending = false;
    return true;
}

}  // namespace vokra::dbg

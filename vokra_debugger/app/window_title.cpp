/*
 * Composes the main title from a fixed prefix and a suffix chosen by connection status, reading
 * the endpoint only while connecting or connected.
 */
#include "window_title.h"

#include "connection_indicator.h"

namespace vokra::dbg {

std::string BuildWindowTitle(net::SocketStatus status, const std::string& address, uint16_t port) {
    std::string title = kWindowTitle;
    switch (status) {
        case net::SocketStatus::Connecting:
            return title + " - Waiting for " + FormatEndpoint(address, port);
        case net::SocketStatus::Connected:
            return title + " - Connected to " + FormatEndpoint(address, port);
        // Leaving the switch instead of returning gives these two, and a value outside the cases,
        // the same ending.
        case net::SocketStatus::None:
        case net::SocketStatus::Disconnected:
            break;
    }
    return title + " - No Connection";
}

}  // namespace vokra::dbg

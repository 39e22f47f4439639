/*
 * Holds what a server socket keeps across restarts: the callback holders shared with its
 * transports, the settings read at each start, and the slot for the current transport.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "transport.h"
#include "vokra_core/net/server_socket.h"

namespace vokra::net {

struct ServerSocket::Impl {
    std::shared_ptr<detail::ServerReceiveHolder> receiveHolder = std::make_shared<detail::ServerReceiveHolder>();
    std::shared_ptr<detail::ClientEventHolder> eventHolder = std::make_shared<detail::ClientEventHolder>();
    detail::TransportSlot<detail::ServerTransport> transport;
    uint64_t version = 0;
    uint16_t discoveryPort = 0;
    bool loopbackOnly = false;
    int idleLimitMs = 0;
};

}  // namespace vokra::net

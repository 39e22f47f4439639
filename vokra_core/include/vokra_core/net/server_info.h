#pragma once

#include <cstdint>

#include "vokra_core/utils/dynamic_string.h"

namespace vokra::net {

// What a server tells the clients that probe for it.
struct ServerInfo {
    DynamicString label;
    DynamicString address;  // empty in the answer; the receiver fills in where it came from
    uint16_t port = 0;
    uint16_t numClients = 0;  // clients whose hello is still pending count too
    uint16_t maxClients = 0;
    uint64_t version = 0;     // the server's protocol version
};

}  // namespace vokra::net

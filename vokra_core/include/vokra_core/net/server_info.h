#pragma once

#include <cstdint>

#include "vazoreva/declare.h"
#include "vazoreva/primitive_type_info.h"
#include "vazoreva/string_type_info.h"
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

SR_BeginStruct(vokra::net::ServerInfo)
    SR_Field(label)
    SR_Field(address)
    SR_Field(port)
    SR_Field(numClients)
    SR_Field(maxClients)
    SR_Field(version)
SR_EndStruct

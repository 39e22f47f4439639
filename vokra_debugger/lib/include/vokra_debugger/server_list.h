#pragma once

#include <cstdint>

#include "vokra_core/net/server_info.h"
#include "vokra_core/utils/dynamic_array.h"

// Discovered servers as the terminal and the connect dialog list them.
namespace vokra::dbg {

// Ascending by address, byte by byte (a prefix first), equal addresses by port.
void SortServers(DynamicArray<net::ServerInfo>& servers);

// Why a listed server may not take this client: " (incompatible)" for another protocol version,
// else " (busy)" when every client slot is taken, else empty. An incompatible one is not also
// busy.
const char* ServerNote(const net::ServerInfo& server, uint64_t protocolVersion);

}  // namespace vokra::dbg

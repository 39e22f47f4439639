/*
 * Sorts servers in place by address, then port, and picks a status suffix for one.
 */
#include "vokra_debugger/server_list.h"

#include <algorithm>

namespace vokra::dbg {

void SortServers(DynamicArray<net::ServerInfo>& servers) {
    std::sort(servers.begin(), servers.end(), [](const net::ServerInfo& a, const net::ServerInfo& b) {
        const int order = a.address.compare(b.address);
        return order != 0 ? order < 0 : a.port < b.port;
    });
}

const char* ServerNote(const net::ServerInfo& server, uint64_t protocolVersion) {
    // Tested first, so a full server of another version reads as incompatible.
    if (server.version != protocolVersion) return " (incompatible)";
    if (server.numClients == server.maxClients) return " (busy)";
    return "";
}

}  // namespace vokra::dbg

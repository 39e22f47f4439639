#pragma once

#include <cstdint>
#include <memory>

#include "vokra_core/net/server_info.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net {

class DiscoveryReceiver;
struct ServerList;

// The UDP port on which the debugger's clients look for servers.
inline constexpr uint16_t kDiscoveryPort = 7330;

// Finds servers by a UDP probe. Each Refresh starts over: the list then holds exactly the
// servers that answered the latest probes, once each, in arrival order. Meant for one owning
// thread; the answers are collected on a thread of its own.
class ServerDiscovery {
public:
    explicit ServerDiscovery(uint16_t discoveryPort);
    ~ServerDiscovery();
    ServerDiscovery(const ServerDiscovery&) = delete;
    ServerDiscovery& operator=(const ServerDiscovery&) = delete;

    void Refresh();
    void GetServers(DynamicArray<ServerInfo>& servers) const;

private:
    uint16_t _discoveryPort;
    std::unique_ptr<ServerList> _servers;
    std::unique_ptr<DiscoveryReceiver> _receiver;
};

}  // namespace vokra::net

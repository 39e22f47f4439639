#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vokra_core/net/server_info.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net {

class DiscoveryReceiver;
struct ServerList;

// The UDP port on which the debugger's clients look for servers.
inline constexpr uint16_t kDiscoveryPort = 7330;
// Anyone on the network may answer a probe, naming any server, as often as they like: the list
// keeps this many servers, the newest.
inline constexpr size_t kMaxDiscoveredServers = 128;

// Finds servers by a UDP probe. Each Refresh starts over: the list then holds the servers that
// answered the latest probes, once each (by address and port, with what each said last), in
// the order they were first heard from. Meant for one owning thread; the answers are collected
// on a thread of its own, from Refresh until Stop, the next Refresh or the end.
class ServerDiscovery {
public:
    explicit ServerDiscovery(uint16_t discoveryPort);
    ~ServerDiscovery();
    ServerDiscovery(const ServerDiscovery&) = delete;
    ServerDiscovery& operator=(const ServerDiscovery&) = delete;

    void Refresh();
    // Closes the probe socket and ends its thread, so that answers cost nothing while nobody
    // looks; the list keeps what was found.
    void Stop();
    void GetServers(DynamicArray<ServerInfo>& servers) const;

private:
    uint16_t _discoveryPort;
    std::unique_ptr<ServerList> _servers;
    std::unique_ptr<DiscoveryReceiver> _receiver;
};

}  // namespace vokra::net

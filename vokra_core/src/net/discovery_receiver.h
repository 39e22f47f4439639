#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "socket.h"
#include "vokra_core/net/server_info.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net {

// The servers found so far, shared by a discovery and its receiver thread.
struct ServerList {
    std::mutex mutex;
    DynamicArray<ServerInfo> servers;
};

// Collects the answers to one round of probes on the socket they were sent from, until it is
// destroyed. It takes what waits there in batches of a bounded size, and rests after a full
// one: answers may come from anyone, as fast as they like.
class DiscoveryReceiver {
public:
    DiscoveryReceiver(detail::Socket probeSocket, ServerList& servers);
    ~DiscoveryReceiver();
    DiscoveryReceiver(const DiscoveryReceiver&) = delete;
    DiscoveryReceiver& operator=(const DiscoveryReceiver&) = delete;

private:
    void Run();
    size_t TakeBatch();
    bool ReceiveDatagram(ServerInfo& info, bool& isAnswer);
    void ListBatch();
    bool RestAfterFullBatch();
    bool IsLocalAddress(uint32_t hostOrderAddress) const;

    detail::Socket _probeSocket;
    detail::WakePipe _wakePipe;
    ServerList& _servers;
    DynamicArray<uint32_t> _localAddresses;  // host byte order
    DynamicArray<ServerInfo> _batch;         // the receiver thread's own
    bool _toldOfLimit = false;               // the receiver thread's own
    std::atomic<bool> _running{false};
    std::thread _thread;
};

}  // namespace vokra::net

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "vokra_core/net/socket_types.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net {

// Accepts numbered clients and exchanges whole messages with each of them, over TCP or inside
// the process. Client ids count from 1 per started transport and are never reused by it.
class ServerSocket {
public:
    ServerSocket();
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // Hosts on TCP at port, or the next free one of the fifteen after it. The outcome shows in
    // GetPort: 0 means not hosting (the reason is logged).
    void Start(uint16_t port, int maxClients, std::string_view label);
    void StartInProc(int maxClients, std::string_view label);
    void Stop();

    // Both apply to the next transport and may only be called while stopped.
    void SetVersion(uint64_t version);
    void SetDiscoveryPort(uint16_t port);  // 0: answer no discovery probes
    // Binds 127.0.0.1 instead of every interface, for channels that other hosts must not reach.
    void SetLoopbackOnly(bool loopbackOnly);
    // For channels whose clients have nothing to wait for: a client that sends nothing for this
    // long, after its hello, between messages or inside one, is disconnected; and a client that
    // arrives while every slot is taken waits up to twice as long for one instead of being
    // refused, since slots free within that time. 0, the default: clients may idle at will.
    void SetIdleLimit(int milliseconds);

    uint16_t GetPort() const;
    void SetLabel(std::string_view label);
    DynamicArray<uint32_t> GetClientIds() const;
    bool SendTo(uint32_t clientId, const void* data, size_t size);
    void Broadcast(const void* data, size_t size);

    // Take effect at once, also for a running transport. The receive callback gets each message
    // whole; the payload callback reads it as it arrives instead (over TCP, a large message then
    // goes from the socket straight to where the reader keeps it). Either replaces the other.
    void SetReceiveCallback(ServerReceiveCallback callback);
    void SetPayloadCallback(ServerPayloadCallback callback);
    void SetClientEventCallback(ClientEventCallback callback);

    struct Impl;

private:
    friend class ClientSocket;
    std::unique_ptr<Impl> _impl;
};

}  // namespace vokra::net

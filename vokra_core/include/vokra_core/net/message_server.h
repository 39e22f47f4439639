#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "vokra_core/net/message.h"
#include "vokra_core/net/message_dispatcher.h"
#include "vokra_core/net/server_socket.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net {

// The typed end of the accepting side. Handlers receive the sending client's id and run on that
// client's receive thread ("Vokra Net Recv %u") over TCP, so handlers of different clients run
// at the same time; in process they run on the sending thread. A request is answered from its
// handler with SendTo(clientId, reply) where reply.requestId is the request's.
//
// Use in this order: Register every type sent or received; SetVersion(ComputeProtocolHash());
// optionally SetDiscoveryPort and SetClientEventCallback; Start or StartInProc; Stop.
class MessageServer {
public:
    MessageServer();
    ~MessageServer();
    MessageServer(const MessageServer&) = delete;
    MessageServer& operator=(const MessageServer&) = delete;

    template <typename T>
    void Register(std::function<void(unsigned int clientId, T&&)>&& handler) {
        _dispatcher.Register<T>(std::move(handler));
    }

    // The version of the registered types, for SetVersion after the last Register. The same
    // for every program that registered the same set of types with the same descriptions,
    // whatever the order and whatever the handlers.
    uint64_t ComputeProtocolHash() const;
    void SetVersion(uint64_t version);
    void SetDiscoveryPort(uint16_t port);
    void SetLoopbackOnly(bool loopbackOnly);
    // See ServerSocket::SetIdleLimit.
    void SetIdleLimit(int milliseconds);

    void Start(uint16_t port, int maxClients, std::string_view label);
    void StartInProc(int maxClients, std::string_view label);
    // Not from inside a network callback.
    void Stop();

    uint16_t GetPort() const;
    DynamicArray<unsigned int> GetClientIds() const;
    void SetLabel(std::string_view label);
    void SetClientEventCallback(std::function<void(unsigned int clientId, int32_t event)>&& callback);

    // False for a client that is not connected.
    bool SendTo(unsigned int clientId, const Message& message);
    // Serialised once for all clients.
    void Broadcast(const Message& message);

private:
    friend class MessageClient;

    void OnReceive(unsigned int clientId, PayloadReader& payload);

    ServerSocket _socket;
    MessageDispatcher<unsigned int> _dispatcher;
};

}  // namespace vokra::net

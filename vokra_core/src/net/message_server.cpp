/*
 * Sends messages to one or all clients of a socket and passes each received message, with its
 * sender's id, to the handler registered for its type. Most methods forward to the socket.
 * Outgoing messages are serialized whole into a leased buffer first, unlike the client's, which
 * are written as they go out.
 */
#include "vokra_core/net/message_server.h"

#include "message_io.h"
#include "protocol_hash.h"

namespace vokra::net {

MessageServer::MessageServer() {
    _socket.SetPayloadCallback([this](uint32_t clientId, PayloadReader& payload) { OnReceive(clientId, payload); });
}

MessageServer::~MessageServer() {
    // Stopped while the payload callback is still set, so the callback is taken away only after
    // the socket has been told to end.
    _socket.Stop();
    _socket.SetPayloadCallback({});
}

// Only computed and returned; the version the socket uses is set separately through SetVersion.
uint64_t MessageServer::ComputeProtocolHash() const { return detail::ComputeProtocolHash(_dispatcher.GetTypes()); }

void MessageServer::SetVersion(uint64_t version) { _socket.SetVersion(version); }

void MessageServer::SetDiscoveryPort(uint16_t port) { _socket.SetDiscoveryPort(port); }

void MessageServer::SetLoopbackOnly(bool loopbackOnly) { _socket.SetLoopbackOnly(loopbackOnly); }

void MessageServer::SetIdleLimit(int milliseconds) { _socket.SetIdleLimit(milliseconds); }

void MessageServer::Start(uint16_t port, int maxClients, std::string_view label) {
    _socket.Start(port, maxClients, label);
}

void MessageServer::StartInProc(int maxClients, std::string_view label) { _socket.StartInProc(maxClients, label); }

void MessageServer::Stop() { _socket.Stop(); }

uint16_t MessageServer::GetPort() const { return _socket.GetPort(); }

DynamicArray<unsigned int> MessageServer::GetClientIds() const { return _socket.GetClientIds(); }

void MessageServer::SetLabel(std::string_view label) { _socket.SetLabel(label); }

void MessageServer::SetClientEventCallback(std::function<void(unsigned int clientId, int32_t event)>&& callback) {
    _socket.SetClientEventCallback(std::move(callback));
}

bool MessageServer::SendTo(unsigned int clientId, const Message& message) {
    // The bytes belong to the lease and may be used only until the lambda returns.
    return detail::SendSerialized(
        message, [&](const uint8_t* data, size_t size) { return _socket.SendTo(clientId, data, size); });
}

void MessageServer::Broadcast(const Message& message) {
    // The message is serialized once, and the same bytes serve the whole broadcast.
    detail::SendSerialized(message, [this](const uint8_t* data, size_t size) { _socket.Broadcast(data, size); });
}

void MessageServer::OnReceive(unsigned int clientId, PayloadReader& payload) {
    const auto lookup = [this](VAzoreva::TypeId typeId) { return _dispatcher.FindType(typeId); };
    // Capturing clientId by reference is fine because ReceiveMessage runs the handler before it
    // returns, on the same thread.
    detail::ReceiveMessage(payload, lookup, "[Server]", [&](VAzoreva::BaseObject& message) {
        const auto* entry = _dispatcher.Find(message.GetFinalTypeId());
        // A message without an entry or a handler is dropped without a log line, where the client
        // writes a verbose one.
        if (entry != nullptr && entry->handler) entry->handler(clientId, dynamic_cast<void*>(&message));
    });
}

}  // namespace vokra::net

/*
 * Sends messages to a server and turns incoming payloads back into objects, each routed either to
 * the request waiting for it or to the handler registered for its type. Plain messages are
 * measured and written straight to the socket; requests go through the request helper, whose
 * replies come back by way of OnReceive. A disconnect, asked for here or reported by the socket,
 * cancels the requests still pending.
 */
#include "vokra_core/net/message_client.h"

#include "message_io.h"
#include "protocol_hash.h"
#include "vokra_core/net/message_server.h"

namespace vokra::net {

MessageClient::MessageClient() : _reqRep(std::make_unique<ReqRepHelper>(*this)) {
    _socket.SetPayloadCallback([this](PayloadReader& payload) { OnReceive(payload); });
    _socket.SetStatusCallback([this](SocketStatus status) { OnStatus(status); });
}

MessageClient::~MessageClient() {
    // With the status callback gone, OnStatus no longer cancels requests on the disconnect below,
    // so CancelAll is called by hand. It has to come before the reset, because the helper's
    // destructor asserts that no request is left.
    _socket.SetStatusCallback({});
    _socket.SetPayloadCallback({});
    _socket.Disconnect();
    _reqRep->CancelAll();
    _reqRep.reset();
}

uint64_t MessageClient::ComputeProtocolHash() const { return detail::ComputeProtocolHash(_dispatcher.GetTypes()); }

void MessageClient::SetVersion(uint64_t version) { _socket.SetVersion(version); }

void MessageClient::SetStatusCallback(std::function<void(SocketStatus)>&& callback) {
    // OnStatus holds this mutex while the callback runs, so a replacement from another thread
    // waits until that call has returned.
    std::lock_guard<std::recursive_mutex> lock(_statusMutex);
    _statusCallback = std::move(callback);
}

void MessageClient::Connect(std::string_view ipv4Address, uint16_t port) { _socket.Connect(ipv4Address, port); }

void MessageClient::ConnectInProc(MessageServer& server) { _socket.ConnectInProc(server._socket); }

void MessageClient::ConnectInProc(ServerSocket& server) { _socket.ConnectInProc(server); }

void MessageClient::Disconnect() {
    _socket.Disconnect();
    // Harmless when OnStatus has already canceled them: the list is then empty and nothing is
    // settled twice.
    _reqRep->CancelAll();
}

SocketStatus MessageClient::GetStatus() const { return _socket.GetStatus(); }

void MessageClient::GetServerAddress(std::string& address, uint16_t& port) const {
    _socket.GetServerAddress(address, port);
}

bool MessageClient::Send(const Message& message, uint64_t mergeKey) {
    return _socket.SendWritten(detail::MessagePayload(message), mergeKey);
}

void MessageClient::SendRequest(RequestMessage& request, ReplyMessage& reply, Error& error, double timeoutSeconds) {
    _reqRep->Request(request, reply, error, timeoutSeconds);
}

void MessageClient::OnReceive(PayloadReader& payload) {
    const auto lookup = [this](VAzoreva::TypeId typeId) { return _dispatcher.FindType(typeId); };
    detail::ReceiveMessage(payload, lookup, "[Client]", [this](VAzoreva::BaseObject& message) {
        const auto* reply = dynamic_cast<const ReplyMessage*>(&message);
        // A reply with a non-zero id never reaches a registered handler, even when its request has
        // timed out: OnReply then finds no entry and drops it. Id 0 is treated like a plain
        // message.
        if (reply != nullptr && reply->requestId != 0) {
            _reqRep->OnReply(*reply);
            return;
        }
        const auto* entry = _dispatcher.Find(message.GetFinalTypeId());
        // A class that does not declare its own accessors reports its base's id, which may
        // have no entry.
        if (entry == nullptr) return;
        if (entry->handler) {
            // The cast to void* gives the start of the complete object, which the type-erased
            // handler needs.
            entry->handler(dynamic_cast<void*>(&message));
        } else {
            VOKRA_LOG_VERBOSE("[Client] Received a message of type %s, but no callback was registered for it. ",
                              entry->type->GetNameForMessages());
        }
    });
}

void MessageClient::OnStatus(SocketStatus status) {
    // Done before the lock is taken, so a slow status callback cannot keep requesting threads
    // waiting.
    if (status == SocketStatus::Disconnected) _reqRep->CancelAll();
    std::lock_guard<std::recursive_mutex> lock(_statusMutex);
    if (_statusCallback) _statusCallback(status);
}

}  // namespace vokra::net

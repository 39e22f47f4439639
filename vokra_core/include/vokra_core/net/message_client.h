#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "vokra_core/net/client_socket.h"
#include "vokra_core/net/message.h"
#include "vokra_core/net/message_dispatcher.h"
#include "vokra_core/net/req_rep_helper.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra::net {

class MessageServer;
class ServerSocket;

// The typed end of a connection: registered handlers receive the messages of their type on the
// delivering thread ("Vokra Net Client" over TCP, the sending thread in process).
//
// Use in this order: Register every type sent or received (types only sent with an empty
// handler, so both ends count the same set); SetVersion(ComputeProtocolHash()); optionally
// SetStatusCallback; Connect or ConnectInProc; Send and SendRequest; Disconnect.
class MessageClient {
public:
    MessageClient();
    ~MessageClient();
    MessageClient(const MessageClient&) = delete;
    MessageClient& operator=(const MessageClient&) = delete;

    template <typename T>
    void Register(std::function<void(T&&)>&& handler) {
        _dispatcher.Register<T>(std::move(handler));
    }

    // The version of the registered types, for SetVersion after the last Register. The same
    // for every program that registered the same set of types with the same descriptions,
    // whatever the order and whatever the handlers.
    uint64_t ComputeProtocolHash() const;
    void SetVersion(uint64_t version);
    // Called with the recursive mutex held: a callback must not replace itself.
    void SetStatusCallback(std::function<void(SocketStatus)>&& callback);

    void Connect(std::string_view ipv4Address, uint16_t port);
    void ConnectInProc(MessageServer& server);
    void ConnectInProc(ServerSocket& server);
    void Disconnect();

    SocketStatus GetStatus() const;
    void GetServerAddress(std::string& address, uint16_t& port) const;

    // See ClientSocket::SendBuffer for the merge key.
    bool Send(const Message& message, uint64_t mergeKey = 0);
    // Blocks until the reply, the time-out or a disconnection. Not from a handler or a status
    // callback: their thread delivers the reply, so it could not come before the time-out.
    void SendRequest(RequestMessage& request, ReplyMessage& reply, Error& error, double timeoutSeconds);

    // On failure the reply keeps its default values; the caller tests error.
    template <typename Req, typename Rep>
    Rep SendRequest(Req& request, Error& error, double timeoutSeconds) {
        Rep reply;
        SendRequest(request, reply, error, timeoutSeconds);
        return reply;
    }

private:
    void OnReceive(PayloadReader& payload);
    void OnStatus(SocketStatus status);

    ClientSocket _socket;
    MessageDispatcher<> _dispatcher;
    std::recursive_mutex _statusMutex;
    std::function<void(SocketStatus)> _statusCallback;
    std::unique_ptr<ReqRepHelper> _reqRep;
};

}  // namespace vokra::net

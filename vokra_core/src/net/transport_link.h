#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "transport.h"
#include "vokra_core/net/socket_types.h"

namespace vokra::net::detail {

// Between a socket and one transport with threads of its own: the transport gets holders of its
// own, whose calls reach the socket's holders only until the socket cuts the link. So a socket
// that lets a transport go need not wait for that transport's threads to end (a thread delivering
// a message, one in the middle of a connection attempt, one scheduled late on a loaded machine):
// once cut, nothing the old transport reports can reach the socket's owner, not even after a new
// transport has started.
class TransportLink : public std::enable_shared_from_this<TransportLink> {
public:
    TransportLink(std::shared_ptr<ClientReceiveHolder> socketReceive, std::shared_ptr<StatusHolder> socketStatus);
    TransportLink(const TransportLink&) = delete;
    TransportLink& operator=(const TransportLink&) = delete;

    // The holders to give the transport.
    std::shared_ptr<ClientReceiveHolder> MakeReceiveHolder();
    std::shared_ptr<StatusHolder> MakeStatusHolder();

    // Whether the calling thread is inside a call passing this link (a callback of its socket).
    bool IsPassingOnThisThread() const;
    // Nothing passes after this returns: a call already passing is waited for, unless it is the
    // calling thread's own (a callback that lets its own socket go, which the socket refuses).
    // Returns the last status that passed.
    SocketStatus Cut();

private:
    // Runs pass() unless the link is cut, counted as a call in flight meanwhile.
    template <typename Pass>
    void Forward(Pass&& pass);

    std::shared_ptr<ClientReceiveHolder> _socketReceive;
    std::shared_ptr<StatusHolder> _socketStatus;
    std::mutex _mutex;
    std::condition_variable _quiet;
    bool _cut = false;
    int _inFlight = 0;
    SocketStatus _lastStatus = SocketStatus::None;
};

}  // namespace vokra::net::detail

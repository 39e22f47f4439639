/*
 * Relays a transport's callbacks to its socket's holders through a gate that, once shut, stays
 * shut. The holders made here run their callbacks through Forward, which counts them under _mutex;
 * Cut sets its flag under that mutex, then sleeps until the count drains.
 */
#include "transport_link.h"

#include <utility>

namespace vokra::net::detail {
namespace {

// The link whose call this thread is passing, if any.
thread_local const TransportLink* tls_passingLink = nullptr;

}  // namespace

TransportLink::TransportLink(std::shared_ptr<ClientReceiveHolder> socketReceive,
                             std::shared_ptr<StatusHolder> socketStatus)
    : _socketReceive(std::move(socketReceive)), _socketStatus(std::move(socketStatus)) {}

template <typename Pass>
void TransportLink::Forward(Pass&& pass) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_cut) return;
        ++_inFlight;
    }
    // Saved and restored because calls can nest: a callback of one link may set off another link's
    // on this thread, and the outer one must be marked again afterwards.
    const TransportLink* const outer = tls_passingLink;
    tls_passingLink = this;
    pass();
    tls_passingLink = outer;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        --_inFlight;
    }
    _quiet.notify_all();
}

std::shared_ptr<ClientReceiveHolder> TransportLink::MakeReceiveHolder() {
    auto holder = std::make_shared<ClientReceiveHolder>();
    holder->SetCallback([link = shared_from_this()](PayloadReader& payload) {
        link->Forward([&] { link->_socketReceive->Invoke(payload); });
    });
    return holder;
}

std::shared_ptr<StatusHolder> TransportLink::MakeStatusHolder() {
    auto holder = std::make_shared<StatusHolder>();
    holder->SetCallback([link = shared_from_this()](SocketStatus status) {
        link->Forward([&] {
            {
                // Forward has released the mutex before running this, so locking again cannot
                // deadlock.
                std::lock_guard<std::mutex> lock(link->_mutex);
                link->_lastStatus = status;
            }
            link->_socketStatus->Set(status);
        });
    });
    return holder;
}

bool TransportLink::IsPassingOnThisThread() const { return tls_passingLink == this; }

SocketStatus TransportLink::Cut() {
    std::unique_lock<std::mutex> lock(_mutex);
    _cut = true;
    // The calling thread's own call ends only after this returns.
    const int own = IsPassingOnThisThread() ? 1 : 0;
    // With two calls in flight, one of them this thread's, the wait ends when the count falls to
    // 1.
    _quiet.wait(lock, [&] { return _inFlight <= own; });
    return _lastStatus;
}

}  // namespace vokra::net::detail

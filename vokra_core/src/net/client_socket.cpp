#include "vokra_core/net/client_socket.h"

#include <atomic>
#include <vector>

#include "in_proc_scope.h"
#include "in_proc_transport.h"
#include "server_socket_impl.h"
#include "tcp_client_transport.h"
#include "transport.h"
#include "transport_link.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra::net {

using detail::InInProcCallback;

struct ClientSocket::Impl {
    std::shared_ptr<detail::ClientReceiveHolder> receiveHolder = std::make_shared<detail::ClientReceiveHolder>();
    std::shared_ptr<detail::StatusHolder> statusHolder = std::make_shared<detail::StatusHolder>();
    detail::TransportSlot<detail::ClientTransport> transport;
    // The current TCP transport's way to the holders above.
    std::shared_ptr<detail::TransportLink> link;
    // Transports let go of whose threads may still be ending; each is destroyed, on the owner's
    // thread, once they have and no call into it is under way.
    std::vector<detail::ReleasedTransport<detail::ClientTransport>> retired;
    uint64_t version = 0;
    bool connectionStarted = false;
};

namespace {

void DestroyEnded(std::vector<detail::ReleasedTransport<detail::ClientTransport>>& retired) {
    std::erase_if(retired, [](const detail::ReleasedTransport<detail::ClientTransport>& released) {
        return released.transport->HasEnded() && !released.HasCallsUnderWay();
    });
}

}  // namespace

ClientSocket::ClientSocket() : _impl(std::make_unique<Impl>()) {}

ClientSocket::~ClientSocket() {
    Disconnect();
    for (detail::ReleasedTransport<detail::ClientTransport>& released : _impl->retired) {
        detail::DestroyOnThisThread(std::move(released));
    }
}

void ClientSocket::Connect(std::string_view ipv4Address, uint16_t port) {
    Disconnect();
    _impl->connectionStarted = true;
    _impl->link = std::make_shared<detail::TransportLink>(_impl->receiveHolder, _impl->statusHolder);
    auto transport = std::make_shared<detail::TcpClientTransport>(_impl->link->MakeReceiveHolder(),
                                                                  _impl->link->MakeStatusHolder(), _impl->version,
                                                                  std::string(ipv4Address), port);
    if (!transport->HasWakePipe()) {
        VOKRA_LOG_WARNING("vokra::net: wake pipe unavailable; cannot connect");
        _impl->statusHolder->Set(SocketStatus::Disconnected);
    } else {
        transport->Start();
    }
    _impl->transport.Store(std::move(transport));
}

void ClientSocket::ConnectInProc(ServerSocket& server) {
    Disconnect();
    _impl->connectionStarted = true;
    const auto serverTransport = server._impl->transport.Load();
    if (serverTransport == nullptr) {
        _impl->statusHolder->Set(SocketStatus::Disconnected);
        return;
    }
    detail::InProcServerTransport* inProc = serverTransport->AsInProc();
    VOKRA_ASSERT_MSG(serverTransport == nullptr || inProc != nullptr,
                     "ClientSocket::ConnectInProc requires an in-process server (ServerSocket::StartInProc); a TCP "
                     "server (ServerSocket::Start) cannot be connected to in-process.");
    if (inProc == nullptr) {
        _impl->statusHolder->Set(SocketStatus::Disconnected);
        return;
    }
    auto client = std::make_shared<detail::InProcClientTransport>(_impl->receiveHolder, _impl->statusHolder,
                                                                  _impl->version);
    detail::JoinInProc(inProc->shared_from_this(), client, [this](std::shared_ptr<detail::ClientTransport> accepted) {
        _impl->transport.Store(std::move(accepted));
    });
}

// A connection is let go of without waiting for its threads: its link is cut first, so that what
// those threads still report reaches nobody, and it ends beside the caller. Only a call of the
// owner's callbacks that is under way is waited for. The owner hears of the loss of a connection
// that was up, as it did when the ending threads said so.
void ClientSocket::Disconnect() {
    VOKRA_ASSERT_MSG(!InInProcCallback(), "ClientSocket::Disconnect must not be called from a net callback.");
    detail::ReleasedTransport<detail::ClientTransport> released = _impl->transport.Take();
    bool wasConnected = false;
    if (_impl->link != nullptr) {
        VOKRA_ASSERT_MSG(!_impl->link->IsPassingOnThisThread(),
                         "ClientSocket::Disconnect must not be called from a TCP client callback.");
        wasConnected = _impl->link->Cut() == SocketStatus::Connected;
        _impl->link.reset();
    }
    if (released.transport != nullptr && released.transport->Wake()) _impl->retired.push_back(std::move(released));
    released = {};
    DestroyEnded(_impl->retired);
    if (wasConnected) _impl->statusHolder->Set(SocketStatus::Disconnected);
    _impl->statusHolder->Set(SocketStatus::None);
    _impl->connectionStarted = false;
}

void ClientSocket::SetVersion(uint64_t version) {
    VOKRA_ASSERT_MSG(!_impl->connectionStarted, "ClientSocket::SetVersion must be called before Connect / ConnectInProc");
    _impl->version = version;
}

SocketStatus ClientSocket::GetStatus() const { return _impl->statusHolder->Get(); }

bool ClientSocket::Send(const void* data, size_t size) {
    const auto transport = _impl->transport.Load();
    return transport && transport->Send(data, size);
}

bool ClientSocket::SendBuffer(DynamicArray<uint8_t>& message, uint64_t mergeKey) {
    const auto transport = _impl->transport.Load();
    return transport && transport->SendBuffer(message, mergeKey);
}

bool ClientSocket::SendWritten(const PayloadWriter& payload, uint64_t mergeKey) {
    const auto transport = _impl->transport.Load();
    return transport && transport->SendWritten(payload, mergeKey);
}

void ClientSocket::GetServerAddress(std::string& address, uint16_t& port) const {
    // Only copies a text, so the call is made under the lock.
    _impl->transport.WithLocked([&](detail::ClientTransport* transport) {
        if (transport != nullptr) {
            transport->GetServerAddress(address, port);
        } else {
            address.clear();
            port = 0;
        }
    });
}

void ClientSocket::SetReceiveCallback(ClientReceiveCallback callback) {
    SetPayloadCallback(detail::ForWholeMessages<>(std::move(callback)));
}

void ClientSocket::SetPayloadCallback(ClientPayloadCallback callback) {
    _impl->receiveHolder->SetCallback(std::move(callback));
}

void ClientSocket::SetStatusCallback(StatusCallback callback) { _impl->statusHolder->SetCallback(std::move(callback)); }

}  // namespace vokra::net

/*
 * Puts one interface in front of two server transports, TCP and in-process. Settings and callback
 * holders outlive a transport: each start stops the current one and creates another from them,
 * which is why the setters for settings insist that none is present. Calls that need a transport
 * load it into a shared pointer first, which keeps it alive until they return. Without one they do
 * nothing or give zero, false or an empty list.
 */
#include "vokra_core/net/server_socket.h"

#include "in_proc_scope.h"
#include "in_proc_transport.h"
#include "server_socket_impl.h"
#include "tcp_server_transport.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra::net {

using detail::InInProcCallback;

ServerSocket::ServerSocket() : _impl(std::make_unique<Impl>()) {}

ServerSocket::~ServerSocket() { Stop(); }

void ServerSocket::Start(uint16_t port, int maxClients, std::string_view label) {
    Stop();
    auto transport = std::make_shared<detail::TcpServerTransport>(_impl->receiveHolder, _impl->eventHolder,
                                                                  _impl->version, _impl->discoveryPort,
                                                                  _impl->loopbackOnly, _impl->idleLimitMs);
    // A failed start leaves the slot empty, so the socket behaves as stopped: GetPort gives 0 and
    // SendTo false.
    if (!transport->Start(port, maxClients, label)) return;
    _impl->transport.Store(std::move(transport));
}

void ServerSocket::StartInProc(int maxClients, std::string_view label) {
    Stop();
    // The discovery port, loopback setting and idle limit are not passed on; only the TCP
    // transport takes them.
    _impl->transport.Store(std::make_shared<detail::InProcServerTransport>(_impl->receiveHolder, _impl->eventHolder,
                                                                           _impl->version, maxClients, label));
}

void ServerSocket::Stop() {
    VOKRA_ASSERT_MSG(!InInProcCallback(), "ServerSocket::Stop must not be called from a net callback.");
    // Take empties the slot before the transport is destroyed, so calls that arrive meanwhile find
    // none.
    detail::DestroyOnThisThread(_impl->transport.Take());
}

void ServerSocket::SetVersion(uint64_t version) {
    VOKRA_ASSERT_MSG(_impl->transport.Load() == nullptr,
                     "ServerSocket::SetVersion must be called before Start / StartInProc");
    // Handed over when a transport is created, so a change made later would not reach a running
    // one.
    _impl->version = version;
}

void ServerSocket::SetDiscoveryPort(uint16_t port) {
    VOKRA_ASSERT_MSG(_impl->transport.Load() == nullptr,
                     "ServerSocket::SetDiscoveryPort must be called before Start / StartInProc or after Stop");
    _impl->discoveryPort = port;
}

void ServerSocket::SetLoopbackOnly(bool loopbackOnly) {
    VOKRA_ASSERT_MSG(_impl->transport.Load() == nullptr,
                     "ServerSocket::SetLoopbackOnly must be called before Start / StartInProc or after Stop");
    _impl->loopbackOnly = loopbackOnly;
}

void ServerSocket::SetIdleLimit(int milliseconds) {
    VOKRA_ASSERT_MSG(_impl->transport.Load() == nullptr,
                     "ServerSocket::SetIdleLimit must be called before Start / StartInProc or after Stop");
    _impl->idleLimitMs = milliseconds;
}

uint16_t ServerSocket::GetPort() const {
    const auto transport = _impl->transport.Load();
    return transport ? transport->GetPort() : 0;
}

void ServerSocket::SetLabel(std::string_view label) {
    if (const auto transport = _impl->transport.Load()) transport->SetLabel(label);
}

DynamicArray<uint32_t> ServerSocket::GetClientIds() const {
    const auto transport = _impl->transport.Load();
    return transport ? transport->GetClientIds() : DynamicArray<uint32_t>();
}

bool ServerSocket::SendTo(uint32_t clientId, const void* data, size_t size) {
    const auto transport = _impl->transport.Load();
    return transport && transport->SendTo(clientId, data, size);
}

void ServerSocket::Broadcast(const void* data, size_t size) {
    if (const auto transport = _impl->transport.Load()) transport->Broadcast(data, size);
}

void ServerSocket::SetReceiveCallback(ServerReceiveCallback callback) {
    // The whole-message callback is wrapped as a payload callback and goes into the same holder,
    // so of the two setters the later call wins.
    SetPayloadCallback(detail::ForWholeMessages<uint32_t>(std::move(callback)));
}

void ServerSocket::SetPayloadCallback(ServerPayloadCallback callback) {
    // The transports share this holder, so the callback stays in place across a stop and a new
    // start.
    _impl->receiveHolder->SetCallback(std::move(callback));
}

void ServerSocket::SetClientEventCallback(ClientEventCallback callback) {
    _impl->eventHolder->SetCallback(std::move(callback));
}

}  // namespace vokra::net

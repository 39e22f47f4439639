/*
 * Joins clients and a server within one process by direct calls. A send made outside a delivery
 * runs the receiver's callback on the sending thread before it returns; one made inside a delivery
 * is queued with a copy of its bytes. Server and client refer to each other weakly, so neither
 * keeps the other alive, and each locks that pointer under its own mutex but delivers with the
 * mutex released. JoinInProc sets up the pair before either side is told of it.
 */
#include "in_proc_transport.h"

#include <utility>

#include "in_proc_scope.h"

namespace vokra::net::detail {

InProcServerTransport::InProcServerTransport(std::shared_ptr<ServerReceiveHolder> receiveHolder,
                                             std::shared_ptr<ClientEventHolder> eventHolder, uint64_t version,
                                             int maxClients, std::string_view label)
    : _receiveHolder(std::move(receiveHolder)),
      _eventHolder(std::move(eventHolder)),
      _version(version),
      _label(label.data(), label.size()),
      _maxClients(maxClients) {}

// Must run outside a delivery on this thread, since it opens a scope of its own. Each id still
// listed gets its Gone event here: a client destroyed meanwhile can no longer lock the server, so
// its own destructor reports nothing.
InProcServerTransport::~InProcServerTransport() {
    DynamicArray<std::weak_ptr<InProcClientTransport>> clients;
    DynamicArray<uint32_t> clientIds;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        clients = std::move(_clients);
        clientIds = std::move(_clientIds);
    }
    RunInDeliveryScope([&] {
        for (uint32_t id : clientIds) _eventHolder->Invoke(id, kClientEventGone);
        for (const std::weak_ptr<InProcClientTransport>& weakClient : clients) {
            // This may turn out to be the client's last reference. Dropped inside the scope, it
            // would run the client's destructor there; ScopeSafeRef puts that off until the scope
            // has ended.
            ScopeSafeRef<InProcClientTransport> client(weakClient.lock());
            if (client) client->Orphan();
        }
    });
}

DynamicArray<uint32_t> InProcServerTransport::GetClientIds() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _clientIds;
}

std::shared_ptr<InProcClientTransport> InProcServerTransport::FindClient(uint32_t clientId) const {
    std::lock_guard<std::mutex> lock(_mutex);
    size_t index = 0;
    if (!FindIndex(_clientIds, clientId, index)) return nullptr;
    // _clients and _clientIds run in parallel, one index for both. The result is also null for a
    // listed client whose last strong reference is gone but which has not yet removed itself.
    return _clients[index].lock();
}

bool InProcServerTransport::IsListed(uint32_t clientId) const {
    std::lock_guard<std::mutex> lock(_mutex);
    size_t index = 0;
    return FindIndex(_clientIds, clientId, index);
}

void InProcServerTransport::DeferTo(uint32_t clientId, const void* data, size_t size) {
    // The queued entry holds no strong reference and looks the id up again when it runs, so a
    // message to a client or server that has gone by then is dropped.
    std::weak_ptr<InProcServerTransport> weakSelf = weak_from_this();
    DeferInProc(data, size, [weakSelf, clientId](const uint8_t* bytes, size_t count) {
        ScopeSafeRef<InProcServerTransport> server(weakSelf.lock());
        if (!server) return;
        ScopeSafeRef<InProcClientTransport> client(server->FindClient(clientId));
        if (client) client->Deliver(bytes, count);
    });
}

bool InProcServerTransport::SendTo(uint32_t clientId, const void* data, size_t size) {
    ScopeSafeRef<InProcClientTransport> client(FindClient(clientId));
    if (!client) return false;
    if (InInProcCallback()) {
        DeferTo(clientId, data, size);
        // True here means queued, not delivered.
        return true;
    }
    RunInDeliveryScope([&] { client->Deliver(static_cast<const uint8_t*>(data), size); });
    return true;
}

void InProcServerTransport::Broadcast(const void* data, size_t size) {
    if (InInProcCallback()) {
        // The recipients are fixed now; one that leaves before its entry runs is skipped.
        for (uint32_t id : GetClientIds()) DeferTo(id, data, size);
        return;
    }
    // Strong references are collected under the lock and used after it, so a receive callback may
    // call back into this server. Declared outside the scope, they are also released after it.
    DynamicArray<std::shared_ptr<InProcClientTransport>> recipients;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const std::weak_ptr<InProcClientTransport>& weakClient : _clients) {
            if (std::shared_ptr<InProcClientTransport> client = weakClient.lock()) recipients.push_back(std::move(client));
        }
    }
    // The queue is drained only after the loop: with clients 1 and 2, a reply that 1 sends from
    // its callback is delivered once 2 has had the broadcast.
    RunInDeliveryScope([&] {
        for (const std::shared_ptr<InProcClientTransport>& client : recipients) {
            client->Deliver(static_cast<const uint8_t*>(data), size);
        }
    });
}

void InProcServerTransport::SetLabel(std::string_view label) {
    std::lock_guard<std::mutex> lock(_mutex);
    _label.assign(label.data(), label.size());
}

bool InProcServerTransport::Admit(const std::shared_ptr<InProcClientTransport>& client, uint32_t& clientId) {
    if (client->GetVersion() != _version) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    // With a limit of 2, the third client is refused because 2 >= 2. A refusal uses up no id and
    // leaves clientId as it was.
    if (static_cast<int64_t>(_clientIds.size()) >= _maxClients) return false;
    clientId = _nextClientId.fetch_add(1);
    _clients.push_back(client);
    _clientIds.push_back(clientId);
    return true;
}

bool InProcServerTransport::Remove(uint32_t clientId) {
    // Declared before the lock, so it is destroyed after the unlock. Only the caller that really
    // took the entry out gets true, which keeps a second Remove from reporting the same departure.
    std::weak_ptr<InProcClientTransport> removed;
    std::lock_guard<std::mutex> lock(_mutex);
    size_t index = 0;
    if (!FindIndex(_clientIds, clientId, index)) return false;
    removed = std::move(_clients[index]);
    EraseAt(_clients, index);
    EraseAt(_clientIds, index);
    return true;
}

void InProcServerTransport::Deliver(uint32_t clientId, const uint8_t* data, size_t size) {
    SpanPayloadReader payload(data, size);
    _receiveHolder->Invoke(clientId, payload);
}

void InProcServerTransport::NotifyClientEvent(uint32_t clientId, int32_t event) {
    _eventHolder->Invoke(clientId, event);
}

InProcClientTransport::InProcClientTransport(std::shared_ptr<ClientReceiveHolder> receiveHolder,
                                             std::shared_ptr<StatusHolder> statusHolder, uint64_t version)
    : _receiveHolder(std::move(receiveHolder)), _statusHolder(std::move(statusHolder)), _version(version) {}

InProcClientTransport::~InProcClientTransport() {
    std::shared_ptr<InProcServerTransport> server;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The client's mutex is let go before Remove takes the server's, so the two are not held
        // together.
        server = std::exchange(_server, {}).lock();
    }
    // No event is due if the client was never admitted, was orphaned or is already off the list.
    if (server == nullptr || !server->Remove(_clientId)) return;
    RunInDeliveryScope([&] { server->NotifyClientEvent(_clientId, kClientEventGone); });
}

std::shared_ptr<InProcServerTransport> InProcClientTransport::LockServer() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _server.lock();
}

void InProcClientTransport::DeliverToServer(const uint8_t* data, size_t size) {
    ScopeSafeRef<InProcServerTransport> server(LockServer());
    if (server) server->Deliver(_clientId, data, size);
}

bool InProcClientTransport::Send(const void* data, size_t size) {
    ScopeSafeRef<InProcServerTransport> server(LockServer());
    if (!server || _statusHolder->Get() != SocketStatus::Connected) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (InInProcCallback()) {
        std::weak_ptr<InProcClientTransport> weakSelf = weak_from_this();
        DeferInProc(data, size, [weakSelf](const uint8_t* copy, size_t count) {
            ScopeSafeRef<InProcClientTransport> self(weakSelf.lock());
            // Checked again because the connection may have ended between queueing and running.
            if (self && self->_statusHolder->Get() == SocketStatus::Connected) self->DeliverToServer(copy, count);
        });
        return true;
    }
    RunInDeliveryScope([&] { server->Deliver(_clientId, bytes, size); });
    return true;
}

void InProcClientTransport::GetServerAddress(std::string& address, uint16_t& port) const {
    address.clear();
    port = 0;
}

void InProcClientTransport::Accept(uint32_t clientId, const std::shared_ptr<InProcServerTransport>& server) {
    // Stored before _server is set under the mutex. Readers of the id lock _server first, so
    // whoever obtains a server also sees the id that belongs to it.
    _clientId = clientId;
    std::lock_guard<std::mutex> lock(_mutex);
    _server = server;
}

void InProcClientTransport::Orphan() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _server.reset();
    }
    // Set after the pointer is cleared and the mutex released: a Send made in response finds no
    // server and returns false, without locking a mutex this thread already holds.
    _statusHolder->Set(SocketStatus::Disconnected);
}

void InProcClientTransport::Deliver(const uint8_t* data, size_t size) {
    SpanPayloadReader payload(data, size);
    _receiveHolder->Invoke(payload);
}

// Must be called outside a delivery on this thread. A refused client is never passed to install
// and only has its status set to Disconnected.
void JoinInProc(const std::shared_ptr<InProcServerTransport>& server,
                const std::shared_ptr<InProcClientTransport>& client,
                const std::function<void(std::shared_ptr<ClientTransport>)>& install) {
    uint32_t clientId = 0;
    if (!server->Admit(client, clientId)) {
        RunInDeliveryScope([&] { client->Status().Set(SocketStatus::Disconnected); });
        return;
    }
    client->Accept(clientId, server);
    // Comes before the status change, so the client is already installed when anything reacts to
    // Connected.
    install(client);
    // One scope covers both steps: a send made on this thread while the status is being set is
    // queued, and reaches the server after its Connected event.
    RunInDeliveryScope([&] {
        client->Status().Set(SocketStatus::Connected);
        if (server->IsListed(clientId)) server->NotifyClientEvent(clientId, kClientEventConnected);
    });
}

}  // namespace vokra::net::detail

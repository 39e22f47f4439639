#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "transport.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/dynamic_string.h"

namespace vokra::net::detail {

class InProcClientTransport;

// A server that clients of the same process join without any operating-system socket: a
// message is handed over by calling the receiving side's callback on the sending thread. The
// two sides refer to each other only weakly, so neither keeps the other alive.
class InProcServerTransport final : public ServerTransport, public std::enable_shared_from_this<InProcServerTransport> {
public:
    InProcServerTransport(std::shared_ptr<ServerReceiveHolder> receiveHolder,
                          std::shared_ptr<ClientEventHolder> eventHolder, uint64_t version, int maxClients,
                          std::string_view label);
    ~InProcServerTransport() override;

    DynamicArray<uint32_t> GetClientIds() const override;
    bool SendTo(uint32_t clientId, const void* data, size_t size) override;
    void Broadcast(const void* data, size_t size) override;
    uint16_t GetPort() const override { return 0; }
    void SetLabel(std::string_view label) override;
    InProcServerTransport* AsInProc() override { return this; }

    // Equal versions and room below the limit admit the client and give it the next id.
    bool Admit(const std::shared_ptr<InProcClientTransport>& client, uint32_t& clientId);
    bool IsListed(uint32_t clientId) const;
    // Unlists the client; false when it was not listed.
    bool Remove(uint32_t clientId);
    void Deliver(uint32_t clientId, const uint8_t* data, size_t size);
    void NotifyClientEvent(uint32_t clientId, int32_t event);

private:
    std::shared_ptr<InProcClientTransport> FindClient(uint32_t clientId) const;
    // Deferred delivery to one client, looked up again when the entry runs.
    void DeferTo(uint32_t clientId, const void* data, size_t size);

    std::shared_ptr<ServerReceiveHolder> _receiveHolder;
    std::shared_ptr<ClientEventHolder> _eventHolder;
    const uint64_t _version;
    mutable std::mutex _mutex;  // guards the label and both lists
    DynamicString _label;
    const int _maxClients;
    DynamicArray<std::weak_ptr<InProcClientTransport>> _clients;
    DynamicArray<uint32_t> _clientIds;  // parallel to _clients, in acceptance order
    std::atomic<uint32_t> _nextClientId{1};
};

class InProcClientTransport final : public ClientTransport, public std::enable_shared_from_this<InProcClientTransport> {
public:
    InProcClientTransport(std::shared_ptr<ClientReceiveHolder> receiveHolder, std::shared_ptr<StatusHolder> statusHolder,
                          uint64_t version);
    ~InProcClientTransport() override;

    bool Send(const void* data, size_t size) override;
    void GetServerAddress(std::string& address, uint16_t& port) const override;

    uint64_t GetVersion() const { return _version; }
    void Accept(uint32_t clientId, const std::shared_ptr<InProcServerTransport>& server);
    // The server went away: the client stays installed, Disconnected, until its owner acts.
    void Orphan();
    void Deliver(const uint8_t* data, size_t size);
    StatusHolder& Status() { return *_statusHolder; }

private:
    std::shared_ptr<InProcServerTransport> LockServer() const;
    void DeliverToServer(const uint8_t* data, size_t size);

    std::shared_ptr<ClientReceiveHolder> _receiveHolder;
    std::shared_ptr<StatusHolder> _statusHolder;
    const uint64_t _version;
    uint32_t _clientId = 0;
    mutable std::mutex _mutex;  // guards the server reference
    std::weak_ptr<InProcServerTransport> _server;
};

// Joins client to server on the calling thread and reports the outcome through the client's
// status. An admitted client is handed to install before anyone hears of it, so a greeting sent
// from the server's event callback reaches an installed transport.
void JoinInProc(const std::shared_ptr<InProcServerTransport>& server,
                const std::shared_ptr<InProcClientTransport>& client,
                const std::function<void(std::shared_ptr<ClientTransport>)>& install);

}  // namespace vokra::net::detail

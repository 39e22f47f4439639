#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "pending_hellos.h"
#include "server_sender.h"
#include "socket.h"
#include "transport.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/dynamic_string.h"

namespace vokra::net::detail {

// IPv4 TCP listener: one accept thread (which also reads the hellos of new connections and
// answers discovery probes), one receive thread per admitted client, and a sender that writes
// each client's frames in order without letting one slow client hold the others. A connection is
// admitted, and takes a client slot, once its hello passed. With an idle limit, a client that
// sends nothing for that long is dropped, and one whose hello passed while the server was full
// waits for a slot, up to twice the limit, unread.
class TcpServerTransport final : public ServerTransport {
public:
    TcpServerTransport(std::shared_ptr<ServerReceiveHolder> receiveHolder,
                       std::shared_ptr<ClientEventHolder> eventHolder, uint64_t version, uint16_t discoveryPort,
                       bool loopbackOnly, int idleLimitMs);
    ~TcpServerTransport() override;

    // False (with the reason logged) leaves the transport to be discarded.
    bool Start(uint16_t port, int maxClients, std::string_view label);

    DynamicArray<uint32_t> GetClientIds() const override;
    bool SendTo(uint32_t clientId, const void* data, size_t size) override;
    void Broadcast(const void* data, size_t size) override;
    uint16_t GetPort() const override;
    void SetLabel(std::string_view label) override;
    InProcServerTransport* AsInProc() override { return nullptr; }
    // Stops the loops and shuts every client down, without joining.
    bool Wake() override;

private:
    struct ReceiveThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // A connection whose hello passed while every slot was taken.
    struct AwaitingRoom {
        PendingHellos::Passed client;
        PendingHellos::Clock::time_point deadline;
    };
    // Connections beyond this many that find the server full are refused at once.
    static constexpr size_t kMaxAwaitingRoom = PendingHellos::kMaxPendingHellos;

    bool OpenListeningSocket(uint16_t port);
    void RunAcceptLoop();
    void AcceptPendingClients();
    // Lists each connection whose hello passed and starts its receive thread, room permitting;
    // the others wait for room when there is an idle limit, and are closed unread otherwise, as
    // a full server does.
    void AdmitClients(DynamicArray<PendingHellos::Passed>& passed);
    // False, leaving client as it was, when every slot is taken.
    bool TryAdmit(PendingHellos::Passed& client);
    // Admits those waiting for room in their order while slots are free, and closes the ones
    // whose wait is over.
    void AdmitAwaitingRoom(PendingHellos::Clock::time_point now);
    int MillisecondsToNextDeadline(PendingHellos::Clock::time_point now) const;
    void ReapFinishedReceiveThreads();
    void RunReceiveLoop(int fd, uint32_t clientId, std::shared_ptr<std::atomic<bool>> done);
    // The Warning of a client dropped for a limit; nothing for one that left or failed.
    void ReportEndedReceive(uint32_t clientId, ReceiveResult result) const;
    bool RemoveClient(uint32_t clientId);
    void ShutDownClients();
    void AnswerDiscoveryProbe();

    std::shared_ptr<ServerReceiveHolder> _receiveHolder;
    std::shared_ptr<ClientEventHolder> _eventHolder;
    const uint64_t _version;
    const uint16_t _discoveryPort;
    const bool _loopbackOnly;
    const int _idleLimitMs;  // 0: none

    mutable std::mutex _mutex;  // guards the label, the limit, the port and both lists
    DynamicString _label;
    int _maxClients = 0;
    uint16_t _boundPort = 0;
    DynamicArray<std::shared_ptr<ClientConnection>> _connections;
    DynamicArray<uint32_t> _clientIds;  // parallel to _connections

    std::atomic<uint32_t> _nextClientId{1};
    Socket _listenSocket;
    Socket _discoverySocket;
    // Written by a receive thread whose client left, for the accept thread while clients await
    // room: an eventfd, open only with an idle limit.
    Socket _roomFreed;
    WakePipe _wakePipe;
    std::atomic<bool> _running{false};
    ServerSender _sender{_wakePipe.ReadFd(), _running};
    std::thread _acceptThread;
    // Touched only by the accept thread, and by the destructor once that thread is joined.
    PendingHellos _pendingHellos;
    DynamicArray<AwaitingRoom> _awaitingRoom;  // in arrival order
    DynamicArray<ReceiveThread> _receiveThreads;
};

}  // namespace vokra::net::detail

#pragma once

#include <atomic>
#include <netinet/in.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "socket.h"
#include "transport.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net::detail {

// One TCP connection to a server: a connection thread connects (retrying every 100 ms), sends
// the hello and receives frames. A send writes on the caller's thread what the socket takes at
// once when nothing is queued before it; the rest, and every message behind it, is queued for a
// send thread, started once connected, which writes them in order. When the connection ends
// the transport stays finished.
class TcpClientTransport final : public ClientTransport {
public:
    TcpClientTransport(std::shared_ptr<ClientReceiveHolder> receiveHolder, std::shared_ptr<StatusHolder> statusHolder,
                       uint64_t version, std::string address, uint16_t port);
    ~TcpClientTransport() override;

    bool HasWakePipe() const { return _wakePipe.IsValid(); }
    void Start();

    bool Send(const void* data, size_t size) override;
    bool SendBuffer(DynamicArray<uint8_t>& message) override;
    void GetServerAddress(std::string& address, uint16_t& port) const override;
    // Ends the attempts or the connection, without joining.
    bool Wake() override;
    bool HasEnded() const override { return !_connectionThread.joinable() || _ended.load(); }

private:
    void RunConnectionLoop();
    // Returns the connected socket with the hello sent, or an empty one when this attempt
    // failed; invalidAddress is set when no attempt can ever succeed.
    Socket AttemptConnection(bool& invalidAddress);
    bool ConnectNonBlocking(int fd, const sockaddr_in& address);
    void RetryWait();
    void RunConnectedSession(Socket socket);
    void RunSendLoop();
    // Writes what the socket takes at once when nothing is queued, and queues the rest: in
    // message's own storage where a spare block can take its place, else in a copy.
    bool SendOrQueue(const void* data, size_t size, DynamicArray<uint8_t>* message);
    void DiscardQueue();
    void StopSendThread();

    std::shared_ptr<ClientReceiveHolder> _receiveHolder;
    std::shared_ptr<StatusHolder> _statusHolder;
    const uint64_t _version;
    const std::string _address;
    const uint16_t _port;
    std::atomic<bool> _running{false};
    std::thread _connectionThread;
    std::atomic<bool> _ended{false};  // the connection thread, which joins the send thread, is done

    std::mutex _socketMutex;  // held whenever the connected descriptor is stored, shut down or closed
    std::atomic<int> _connectedSocket{-1};
    WakePipe _wakePipe;

    // A queued message and how many bytes of its frame (length, then payload) already went out.
    struct PendingFrame {
        DynamicArray<uint8_t> payload;
        size_t done = 0;
    };

    std::mutex _queueMutex;  // taken before _socketMutex where both are held
    std::condition_variable _queueCondition;
    std::deque<PendingFrame> _sendQueue;
    bool _stopSending = false;
    bool _sendThreadWriting = false;  // the send thread holds a frame taken off the queue
    // The storage of the last frame the send thread wrote, for the next one to be queued: a
    // stream of large messages does not fault fresh pages in for each.
    DynamicArray<uint8_t> _spareStorage;
    // Set when the send thread ended early (a failed write, an oversized message): nothing sent
    // after that could be written, so Send reports failure instead of queueing.
    std::atomic<bool> _sendThreadEnded{false};
};

}  // namespace vokra::net::detail

#pragma once

#include <atomic>
#include <netinet/in.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "socket.h"
#include "transport.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net::detail {

// A queued message and how many bytes of its frame (length, then payload) already went out. A
// message over the cap, which the send thread refuses unwritten, counts nothing against the
// bound.
struct QueuedFrame {
    DynamicArray<uint8_t> payload;
    size_t done = 0;
    uint64_t sequence = 0;
    uint64_t mergeKey = 0;
    size_t counted = 0;  // bytes it adds to the queue's total
};

// One TCP connection to a server: a connection thread connects (retrying every 100 ms), sends
// the hello and receives frames. A send writes on the caller's thread what the socket takes at
// once when nothing is queued before it (a message written as it goes out leaves from where its
// writer has it); the rest, and every message behind it, is queued for a send thread, started
// once connected, which writes them in order. What waits behind the frame
// going out is bounded by one largest frame, as on the server: a send past that drops the
// connection with a Warning, since a server that reads slower than it is written to would
// otherwise grow the queue without end.
// When the connection ends the transport stays finished.
class TcpClientTransport final : public ClientTransport {
public:
    TcpClientTransport(std::shared_ptr<ClientReceiveHolder> receiveHolder, std::shared_ptr<StatusHolder> statusHolder,
                       uint64_t version, std::string address, uint16_t port);
    ~TcpClientTransport() override;

    bool HasWakePipe() const { return _wakePipe.IsValid(); }
    void Start();

    bool Send(const void* data, size_t size) override;
    bool SendBuffer(DynamicArray<uint8_t>& message, uint64_t mergeKey) override;
    // Where nothing waits, writes the frame as the payload is produced (FrameStreamWriter).
    bool SendWritten(const PayloadWriter& payload, uint64_t mergeKey) override;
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
    // False when the transport stopped before the connection could be used, with nothing reported.
    bool RunConnectedSession(Socket socket);
    void RunSendLoop();
    // Writes what the socket takes at once when nothing is queued, and queues the rest: in
    // message's own storage where a spare block can take its place, else in a copy.
    bool SendOrQueue(const void* data, size_t size, DynamicArray<uint8_t>* message, uint64_t mergeKey);
    // Under the queue mutex: puts the message in place of the waiting one of its key; false when
    // none of that key waits whole.
    bool MergeWaiting(const void* data, size_t size, DynamicArray<uint8_t>* message, uint64_t mergeKey);
    // Under the queue mutex, for a send past the bound: ends the attempts to connect and the
    // session's reads, and fails every send from then on; the queue goes to discarded. The
    // caller then shuts the socket down, outside the mutex.
    void DropForBacklog(std::deque<QueuedFrame>& discarded);
    // Under the queue mutex: nothing waits or is being written, so a frame may go out now.
    bool CanWriteAtOnce(size_t size) const;
    // Under the queue mutex: queues a frame of which done bytes already went out.
    void Enqueue(DynamicArray<uint8_t> payload, size_t done, uint64_t mergeKey, size_t counted);
    // Under both mutexes, after part of a frame went out that cannot be completed: ends the
    // connection, and every send from then on fails.
    void EndSending(int fd);
    // Under the queue mutex: the smallest kept block that holds size bytes, or an empty array.
    DynamicArray<uint8_t> TakeSpare(size_t size);
    // Under the queue mutex: the storage of a frame to queue, of which done bytes went out: message's
    // own where a spare block can take its place, else a copy of the bytes that did not go out.
    DynamicArray<uint8_t> TakeForQueue(const uint8_t* data, size_t size, DynamicArray<uint8_t>* message,
                                       size_t done);
    // Under the queue mutex: keeps block while there is room; what is not kept goes to unkept.
    void KeepSpare(DynamicArray<uint8_t>& block, DynamicArray<uint8_t>& unkept);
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

    std::mutex _queueMutex;  // taken before _socketMutex where both are held
    std::condition_variable _queueCondition;
    std::deque<QueuedFrame> _sendQueue;
    uint64_t _nextSequence = 0;  // of the next frame queued; the front's is this less the queue's size
    // The waiting frames of each merge key that have not begun to go out, by sequence.
    std::unordered_map<uint64_t, uint64_t> _waitingByKey;
    size_t _queuedBytes = 0;    // payload bytes of the frames waiting in the queue
    bool _stopSending = false;
    bool _sendThreadWriting = false;  // the send thread holds a frame taken off the queue
    // The storage of frames the send thread wrote, for the next ones to be queued: a stream of
    // large messages does not fault fresh pages in for each.
    DynamicArray<DynamicArray<uint8_t>> _spareBlocks;
    size_t _spareBytes = 0;
    // Set when the send thread ended early (a failed write, an oversized message) or the queue
    // passed its bound: nothing sent after that could be written, so Send reports failure
    // instead of queueing.
    std::atomic<bool> _sendThreadEnded{false};
    // Set when a send passed the bound: the connection thread reports the end even when no
    // connection was made yet.
    std::atomic<bool> _droppedForBacklog{false};
};

}  // namespace vokra::net::detail

#include "tcp_client_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "frame_stream_writer.h"
#include "frames.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/thread_name.h"

namespace vokra::net::detail {
namespace {

constexpr int kRetryWaitMs = 100;
// What may wait for the server behind the frame going out: one largest frame, as a server lets
// one of its clients fall behind.
constexpr size_t kServerBacklogCap = kFrameCap;
// Blocks of written frames kept for the next ones, up to as much as may wait: a stream of large
// messages then goes on without fresh pages.
constexpr size_t kSpareBytesCap = kServerBacklogCap;
// Smaller blocks cost next to nothing to make again.
constexpr size_t kSmallestSpare = 64 * 1024;

}  // namespace

TcpClientTransport::TcpClientTransport(std::shared_ptr<ClientReceiveHolder> receiveHolder,
                                       std::shared_ptr<StatusHolder> statusHolder, uint64_t version,
                                       std::string address, uint16_t port)
    : _receiveHolder(std::move(receiveHolder)),
      _statusHolder(std::move(statusHolder)),
      _version(version),
      _address(std::move(address)),
      _port(port) {}

void TcpClientTransport::Start() {
    _running.store(true);
    _connectionThread = std::thread([this] {
        RunConnectionLoop();
        _ended.store(true);
    });
}

void TcpClientTransport::RetryWait() {
    pollfd wake = {_wakePipe.ReadFd(), POLLIN, 0};
    PollRetry(&wake, 1, kRetryWaitMs);
}

void TcpClientTransport::RunConnectionLoop() {
    SetCurrentThreadName("Vokra Net Client");
    _statusHolder->Set(SocketStatus::Connecting);
    while (_running.load()) {
        bool invalidAddress = false;
        Socket socket = AttemptConnection(invalidAddress);
        if (invalidAddress) {
            VOKRA_LOG_ERROR("vokra::net: invalid IPv4 address '%s'; not retrying", _address.c_str());
            DiscardQueue();
            _running.store(false);
            _statusHolder->Set(SocketStatus::Disconnected);
            return;
        }
        if (socket.IsOpen()) {
            if (RunConnectedSession(std::move(socket))) return;
            break;
        }
    }
    // A connection dropped for its backlog before it stood ends all the same, so that the
    // sender learns that its messages go nowhere.
    if (_droppedForBacklog.load()) _statusHolder->Set(SocketStatus::Disconnected);
}

Socket TcpClientTransport::AttemptConnection(bool& invalidAddress) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!socket.IsOpen()) {
        RetryWait();
        return Socket();
    }
    if (!SetNonBlocking(socket.Get(), true)) {
        RetryWait();
        return Socket();
    }
    // Dotted-quad IPv4 only: host names and IPv6 texts are refused.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(_port);
    if (inet_pton(AF_INET, _address.c_str(), &address.sin_addr) != 1) {
        invalidAddress = true;
        return Socket();
    }
    if (!ConnectNonBlocking(socket.Get(), address)) {
        if (_running.load()) RetryWait();
        return Socket();
    }
    if (!SetNonBlocking(socket.Get(), false)) {
        if (_running.load()) RetryWait();
        return Socket();
    }
    SetNoDelay(socket.Get());
    if (!SendHello(socket.Get(), _version)) {
        RetryWait();
        return Socket();
    }
    return socket;
}

bool TcpClientTransport::ConnectNonBlocking(int fd, const sockaddr_in& address) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return true;
    if (errno != EINPROGRESS && errno != EALREADY) return false;
    pollfd fds[2] = {{fd, POLLOUT, 0}, {_wakePipe.ReadFd(), POLLIN, 0}};
    if (PollRetry(fds, 2, -1) < 1 || !IsReady(fds[0])) return false;
    int pending = 0;
    socklen_t pendingSize = sizeof(pending);
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &pendingSize) == 0 && pending == 0;
}

bool TcpClientTransport::RunConnectedSession(Socket socket) {
    {
        // The destructor clears the running flag before it takes this mutex to shut the socket
        // down: a connection made while it runs is closed here unreported.
        std::lock_guard<std::mutex> lock(_socketMutex);
        if (!_running.load()) return false;
        _connectedSocket.store(socket.Get());
    }
    _statusHolder->Set(SocketStatus::Connected);
    std::thread sendThread([this] { RunSendLoop(); });
    const int fd = socket.Get();
    FrameReceiver receiver(fd, ReceiveLimits{});
    const auto deliver = [this](PayloadReader& payload) { _receiveHolder->Invoke(payload); };
    while (_running.load() && _statusHolder->Get() == SocketStatus::Connected) {
        if (receiver.Receive(deliver) != ReceiveResult::Received) break;
    }
    _statusHolder->Set(SocketStatus::Disconnected);
    StopSendThread();
    {
        std::lock_guard<std::mutex> lock(_socketMutex);
        shutdown(fd, SHUT_RDWR);
    }
    sendThread.join();
    {
        std::lock_guard<std::mutex> lock(_socketMutex);
        socket.Reset();
        _connectedSocket.store(-1);
    }
    // Ended by itself rather than by destruction: nothing more will be sent.
    if (_running.load()) {
        DiscardQueue();
        _running.store(false);
    }
    return true;
}

void TcpClientTransport::RunSendLoop() {
    SetCurrentThreadName("Vokra Net Send");
    const int fd = _connectedSocket.load();
    while (_running.load() && _statusHolder->Get() == SocketStatus::Connected) {
        QueuedFrame frame;
        {
            std::unique_lock<std::mutex> lock(_queueMutex);
            _queueCondition.wait(lock, [this] { return !_sendQueue.empty() || _stopSending; });
            if (_sendQueue.empty()) continue;
            frame = std::move(_sendQueue.front());
            _sendQueue.pop_front();
            // From here on it is going out, no longer waiting: a later message of its key queues
            // behind it, and the bound counts what comes after it.
            const auto waiting = _waitingByKey.find(frame.mergeKey);
            if (waiting != _waitingByKey.end() && waiting->second == frame.sequence) _waitingByKey.erase(waiting);
            _queuedBytes -= frame.counted;
            _sendThreadWriting = true;
        }
        bool written = false;
        if (ExceedsFrameCap(frame.payload.size())) {
            ReportOversizedClientSend(frame.payload.size());
        } else {
            written = SendFrameFrom(fd, frame.payload.data(), frame.payload.size(), frame.done, _wakePipe.ReadFd(),
                                    _running, -1) == SendResult::Sent;
        }
        DynamicArray<uint8_t> unkept;  // freed after the lock
        {
            std::lock_guard<std::mutex> lock(_queueMutex);
            _sendThreadWriting = false;
            KeepSpare(frame.payload, unkept);
        }
        if (!written) {
            _sendThreadEnded.store(true);
            DiscardQueue();
            return;
        }
    }
}

bool TcpClientTransport::Send(const void* data, size_t size) { return SendOrQueue(data, size, nullptr, 0); }

bool TcpClientTransport::SendBuffer(DynamicArray<uint8_t>& message, uint64_t mergeKey) {
    return SendOrQueue(message.data(), message.size(), &message, mergeKey);
}

bool TcpClientTransport::SendOrQueue(const void* data, size_t size, DynamicArray<uint8_t>* message,
                                     uint64_t mergeKey) {
    if (!_running.load() || _statusHolder->Get() == SocketStatus::Disconnected || _sendThreadEnded.load()) {
        return false;
    }
    std::unique_lock<std::mutex> lock(_queueMutex);
    if (_sendThreadEnded.load()) return false;
    if (mergeKey != 0 && MergeWaiting(data, size, message, mergeKey)) return true;
    // An oversized message is refused by the send thread and never waits for the server.
    const size_t counted = ExceedsFrameCap(size) ? 0 : size;
    if (counted > kServerBacklogCap - _queuedBytes) {
        std::deque<QueuedFrame> discarded;
        const size_t waiting = _queuedBytes;
        DropForBacklog(discarded);
        lock.unlock();
        VOKRA_LOG_WARNING("vokra::net: server %s:%u cannot keep up (%zu bytes waiting to be sent); disconnecting",
                          _address.c_str(), static_cast<unsigned>(_port), waiting);
        _queueCondition.notify_all();
        _wakePipe.Wake();
        std::lock_guard<std::mutex> socketLock(_socketMutex);
        const int fd = _connectedSocket.load();
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        return false;
    }
    size_t done = 0;
    if (CanWriteAtOnce(size)) {
        // The descriptor is closed under the socket mutex, so it stays this connection's here.
        std::lock_guard<std::mutex> socketLock(_socketMutex);
        const int fd = _connectedSocket.load();
        if (fd >= 0) {
            const SendResult result = SendFrameFrom(fd, data, size, done, _wakePipe.ReadFd(), _running, 0);
            if (result == SendResult::Sent) return true;
            if (result == SendResult::Failed) {
                _sendThreadEnded.store(true);
                return false;
            }
        }
    }
    Enqueue(TakeForQueue(static_cast<const uint8_t*>(data), size, message, done), done, mergeKey, counted);
    lock.unlock();
    _queueCondition.notify_one();
    return true;
}

DynamicArray<uint8_t> TcpClientTransport::TakeForQueue(const uint8_t* data, size_t size,
                                                       DynamicArray<uint8_t>* message, size_t done) {
    DynamicArray<uint8_t> spare = size >= kSmallestSpare ? TakeSpare(size) : DynamicArray<uint8_t>();
    if (message != nullptr && spare.capacity() >= size) {
        // The caller's block goes to the queue and the spare one back to the caller, who needs
        // that much room again for a stream of such messages: no copy, and no fresh pages once
        // the stream runs.
        DynamicArray<uint8_t> payload = std::move(*message);
        *message = std::move(spare);
        return payload;
    }
    // The caller keeps its block, warm for its next message. The bytes that went out are
    // never read again: only the rest is copied, to its place.
    DynamicArray<uint8_t> payload = std::move(spare);
    payload.clear();
    payload.resize_for_overwrite(size);
    const size_t from = std::min(size, PayloadDone(done));
    if (from < size) std::memcpy(payload.data() + from, data + from, size - from);
    return payload;
}

bool TcpClientTransport::SendWritten(const PayloadWriter& payload, uint64_t mergeKey) {
    if (!_running.load() || _statusHolder->Get() == SocketStatus::Disconnected || _sendThreadEnded.load()) {
        return false;
    }
    const size_t size = payload.GetSize();
    std::unique_lock<std::mutex> lock(_queueMutex);
    if (_sendThreadEnded.load()) return false;
    // The descriptor is closed under the socket mutex, so it stays this connection's here.
    std::unique_lock<std::mutex> socketLock(_socketMutex);
    const int fd = _connectedSocket.load();
    if (fd < 0 || !CanWriteAtOnce(size)) {
        // Behind other frames, or before the connection stands: whole, through a buffer.
        socketLock.unlock();
        lock.unlock();
        return ClientTransport::SendWritten(payload, mergeKey);
    }
    SendBufferLease staging;
    FrameStreamWriter writer(fd, size, _wakePipe.ReadFd(), _running, staging.Get());
    FrameStreamWriter::Outcome outcome = FrameStreamWriter::Outcome::Failed;
    try {
        payload.WriteTo(writer);
        outcome = writer.Finish();
    } catch (...) {
        // Part of a frame on the wire can never be completed: the connection ends.
        if (writer.GetDone() > 0) EndSending(fd);
        throw;
    }
    switch (outcome) {
        case FrameStreamWriter::Outcome::Sent: return true;
        case FrameStreamWriter::Outcome::Staged: {
            const size_t done = writer.GetDone();
            Enqueue(TakeForQueue(staging.Get().data(), size, &staging.Get(), done), done, mergeKey, size);
            socketLock.unlock();
            lock.unlock();
            _queueCondition.notify_one();
            return true;
        }
        case FrameStreamWriter::Outcome::Miscounted:
            VOKRA_LOG_ERROR("vokra::net: a message came to another size than measured (%zu bytes); %s", size,
                            writer.GetDone() > 0 ? "disconnecting" : "not sent");
            if (writer.GetDone() > 0) EndSending(fd);
            return false;
        case FrameStreamWriter::Outcome::Failed: break;
    }
    _sendThreadEnded.store(true);
    return false;
}

bool TcpClientTransport::CanWriteAtOnce(size_t size) const {
    return _sendQueue.empty() && !_sendThreadWriting && !_stopSending && !ExceedsFrameCap(size);
}

void TcpClientTransport::Enqueue(DynamicArray<uint8_t> payload, size_t done, uint64_t mergeKey, size_t counted) {
    QueuedFrame frame;
    frame.payload = std::move(payload);
    frame.done = done;
    frame.sequence = _nextSequence++;
    frame.mergeKey = mergeKey;
    frame.counted = counted;
    // Only a frame none of which went out can still take a later one's place.
    if (mergeKey != 0 && done == 0) _waitingByKey[mergeKey] = frame.sequence;
    _queuedBytes += counted;
    _sendQueue.push_back(std::move(frame));
}

void TcpClientTransport::EndSending(int fd) {
    _sendThreadEnded.store(true);
    shutdown(fd, SHUT_RDWR);
}

bool TcpClientTransport::MergeWaiting(const void* data, size_t size, DynamicArray<uint8_t>* message,
                                      uint64_t mergeKey) {
    const auto waiting = _waitingByKey.find(mergeKey);
    if (waiting == _waitingByKey.end()) return false;
    QueuedFrame& frame = _sendQueue[waiting->second - (_nextSequence - _sendQueue.size())];
    const size_t counted = ExceedsFrameCap(size) ? 0 : size;
    if (counted > frame.counted && counted - frame.counted > kServerBacklogCap - _queuedBytes) return false;
    if (message != nullptr) {
        // The waiting frame's block goes back to the caller in exchange.
        std::swap(frame.payload, *message);
    } else {
        frame.payload.clear();
        frame.payload.append(static_cast<const uint8_t*>(data), size);
    }
    _queuedBytes = _queuedBytes - frame.counted + counted;
    frame.counted = counted;
    return true;
}

void TcpClientTransport::DropForBacklog(std::deque<QueuedFrame>& discarded) {
    _sendThreadEnded.store(true);
    _droppedForBacklog.store(true);
    // Ends the attempts to connect and the session's receive loop; the socket's shutdown, after
    // the queue mutex is released, ends the reads and writes under way.
    _running.store(false);
    for (const QueuedFrame& frame : _sendQueue) _queuedBytes -= frame.counted;
    discarded.swap(_sendQueue);
    _waitingByKey.clear();
    _stopSending = true;
}

DynamicArray<uint8_t> TcpClientTransport::TakeSpare(size_t size) {
    size_t best = _spareBlocks.size();
    for (size_t i = 0; i < _spareBlocks.size(); ++i) {
        const size_t capacity = _spareBlocks[i].capacity();
        if (capacity >= size && (best == _spareBlocks.size() || capacity < _spareBlocks[best].capacity())) best = i;
    }
    if (best == _spareBlocks.size()) return DynamicArray<uint8_t>();
    DynamicArray<uint8_t> block = std::move(_spareBlocks[best]);
    _spareBytes -= block.capacity();
    EraseAt(_spareBlocks, best);
    return block;
}

void TcpClientTransport::KeepSpare(DynamicArray<uint8_t>& block, DynamicArray<uint8_t>& unkept) {
    if (block.capacity() < kSmallestSpare || block.capacity() > kSpareBytesCap - _spareBytes) {
        unkept = std::move(block);
        return;
    }
    _spareBytes += block.capacity();
    _spareBlocks.push_back(std::move(block));
}

void TcpClientTransport::DiscardQueue() {
    std::deque<QueuedFrame> discarded;
    std::lock_guard<std::mutex> lock(_queueMutex);
    for (const QueuedFrame& frame : _sendQueue) _queuedBytes -= frame.counted;
    discarded.swap(_sendQueue);
    _waitingByKey.clear();
}

void TcpClientTransport::StopSendThread() {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _stopSending = true;
    }
    _queueCondition.notify_all();
}

void TcpClientTransport::GetServerAddress(std::string& address, uint16_t& port) const {
    address = _address;
    port = _port;
}

bool TcpClientTransport::Wake() {
    _running.exchange(false);
    StopSendThread();
    _wakePipe.Wake();
    std::lock_guard<std::mutex> lock(_socketMutex);
    const int fd = _connectedSocket.load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    return true;
}

TcpClientTransport::~TcpClientTransport() {
    Wake();
    if (_connectionThread.joinable()) {
        if (_connectionThread.get_id() == std::this_thread::get_id()) {
            VOKRA_ASSERT_MSG(false, "%s", "ClientSocket::Disconnect must not be called from a TCP client callback.");
            _connectionThread.detach();
        } else {
            _connectionThread.join();
        }
    }
}

}  // namespace vokra::net::detail

#include "tcp_client_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "frames.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/thread_name.h"

namespace vokra::net::detail {
namespace {

constexpr int kRetryWaitMs = 100;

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
            RunConnectedSession(std::move(socket));
            return;
        }
    }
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

void TcpClientTransport::RunConnectedSession(Socket socket) {
    {
        // The destructor clears the running flag before it takes this mutex to shut the socket
        // down: a connection made while it runs is closed here unreported.
        std::lock_guard<std::mutex> lock(_socketMutex);
        if (!_running.load()) return;
        _connectedSocket.store(socket.Get());
    }
    _statusHolder->Set(SocketStatus::Connected);
    std::thread sendThread([this] { RunSendLoop(); });
    const int fd = socket.Get();
    // One buffer for the connection's life, as on the server.
    DynamicArray<uint8_t> payload;
    FrameReceiver receiver(fd, -1);
    while (_running.load() && _statusHolder->Get() == SocketStatus::Connected) {
        if (receiver.Receive(payload) != ReceiveResult::Received) break;
        _receiveHolder->Invoke(payload.data(), static_cast<uint64_t>(payload.size()));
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
}

void TcpClientTransport::RunSendLoop() {
    SetCurrentThreadName("Vokra Net Send");
    const int fd = _connectedSocket.load();
    while (_running.load() && _statusHolder->Get() == SocketStatus::Connected) {
        PendingFrame frame;
        {
            std::unique_lock<std::mutex> lock(_queueMutex);
            _queueCondition.wait(lock, [this] { return !_sendQueue.empty() || _stopSending; });
            if (_sendQueue.empty()) continue;
            frame = std::move(_sendQueue.front());
            _sendQueue.pop_front();
            _sendThreadWriting = true;
        }
        bool written = false;
        if (ExceedsFrameCap(frame.payload.size())) {
            ReportOversizedClientSend(frame.payload.size());
        } else {
            written = SendFrameFrom(fd, frame.payload.data(), frame.payload.size(), frame.done, _wakePipe.ReadFd(),
                                    _running, -1) == SendResult::Sent;
        }
        {
            std::lock_guard<std::mutex> lock(_queueMutex);
            _sendThreadWriting = false;
            if (frame.payload.capacity() > _spareStorage.capacity()) std::swap(frame.payload, _spareStorage);
        }
        if (!written) {
            _sendThreadEnded.store(true);
            DiscardQueue();
            return;
        }
    }
}

bool TcpClientTransport::Send(const void* data, size_t size) { return SendOrQueue(data, size, nullptr); }

bool TcpClientTransport::SendBuffer(DynamicArray<uint8_t>& message) {
    return SendOrQueue(message.data(), message.size(), &message);
}

bool TcpClientTransport::SendOrQueue(const void* data, size_t size, DynamicArray<uint8_t>* message) {
    if (!_running.load() || _statusHolder->Get() == SocketStatus::Disconnected || _sendThreadEnded.load()) {
        return false;
    }
    std::unique_lock<std::mutex> lock(_queueMutex);
    size_t done = 0;
    if (_sendQueue.empty() && !_sendThreadWriting && !_stopSending && !ExceedsFrameCap(size)) {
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
    PendingFrame frame;
    if (message != nullptr && _spareStorage.capacity() >= size) {
        // The caller's block goes to the queue and the spare one back to the caller, who needs
        // that much room again for a stream of such messages: no copy and no fresh pages.
        frame.payload = std::move(*message);
        *message = std::move(_spareStorage);
        _spareStorage = DynamicArray<uint8_t>();
    } else {
        if (_spareStorage.capacity() >= size) std::swap(frame.payload, _spareStorage);
        frame.payload.clear();
        frame.payload.reserve(size);
        frame.payload.append(static_cast<const uint8_t*>(data), size);
    }
    frame.done = done;
    _sendQueue.push_back(std::move(frame));
    lock.unlock();
    _queueCondition.notify_one();
    return true;
}

void TcpClientTransport::DiscardQueue() {
    std::deque<PendingFrame> discarded;
    std::lock_guard<std::mutex> lock(_queueMutex);
    discarded.swap(_sendQueue);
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

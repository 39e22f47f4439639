/*
 * Hosts a TCP server for clients that first pass a hello. One accept thread polls the listener,
 * the unfinished hellos, the connections waiting for room and the discovery socket, and gives each
 * client it admits a receive thread that delivers its messages and reports its coming and going.
 * Sends run on the caller's thread and go through the shared sender. The client list, label, limit
 * and bound port are guarded by one mutex, while the waiting room belongs to the accept thread
 * alone. Stopping clears the running flag before it wakes or shuts down anything, so that a woken
 * thread finds the flag already cleared.
 */
#include "tcp_server_transport.h"

#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "discovery_answer.h"
#include "frames.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/thread_name.h"

namespace vokra::net::detail {
namespace {

constexpr int kBindAttempts = 16;

// What a client's receive thread waits for. An idle limit also bounds the pauses inside a frame:
// a channel whose clients may not pause between messages has no reason to let them pause longer
// within one.
ReceiveLimits ClientReceiveLimits(int idleLimitMs) {
    ReceiveLimits limits;
    limits.stallLimitMs = kServerReceiveStallMs;
    limits.floorBytesPerSecond = kServerReceiveFloorBytesPerSecond;
    // With an idle limit of 0 both idle fields are left alone and the stall limit stays at the
    // server's constant. With a limit below that constant, the stall limit drops to the same
    // value.
    if (idleLimitMs > 0) {
        limits.idleLimitMs = idleLimitMs;
        limits.stallLimitMs = std::min(limits.stallLimitMs, idleLimitMs);
    }
    return limits;
}

int MillisecondsUntil(PendingHellos::Clock::time_point deadline, PendingHellos::Clock::time_point now) {
    // Rounds up so that a poll does not end just short of the deadline: 0.4 ms left gives 1, where
    // rounding down would give 0 and make the poll loop spin until the time has passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
}

}  // namespace

// A negative idle limit is stored as 0, so the later tests for "== 0" and "> 0" cover every value
// between them.
TcpServerTransport::TcpServerTransport(std::shared_ptr<ServerReceiveHolder> receiveHolder,
                                       std::shared_ptr<ClientEventHolder> eventHolder, uint64_t version,
                                       uint16_t discoveryPort, bool loopbackOnly, int idleLimitMs)
    : _receiveHolder(std::move(receiveHolder)),
      _eventHolder(std::move(eventHolder)),
      _version(version),
      _discoveryPort(discoveryPort),
      _loopbackOnly(loopbackOnly),
      _idleLimitMs(std::max(0, idleLimitMs)),
      _pendingHellos(version) {}

// Acquires everything the accept thread needs and starts that thread last, since it reads the
// sockets and the room event without a lock. A false return means that no accept thread runs.
bool TcpServerTransport::Start(uint16_t port, int maxClients, std::string_view label) {
    if (!_wakePipe.IsValid()) {
        VOKRA_LOG_INFO("vokra::net: wake pipe unavailable; not hosting");
        return false;
    }
    if (!OpenListeningSocket(port)) return false;
    // The backlog only buffers connections until the accept thread moves them to the pending
    // hellos, which bound what they may hold. A backlog the size of the client limit filled up
    // under a burst of connects, and every connect that found it full waited a second for its
    // handshake to be sent again.
    if (listen(_listenSocket.Get(), SOMAXCONN) != 0) {
        _listenSocket.Reset();
        VOKRA_LOG_INFO("vokra::net: failed to listen on server socket; not hosting");
        return false;
    }
    // The accept loop takes connections until accept4 fails. On a blocking listener the call after
    // the last waiting connection would hang, and the pending hellos would no longer be served.
    if (!SetNonBlocking(_listenSocket.Get(), true)) {
        _listenSocket.Reset();
        VOKRA_LOG_INFO("vokra::net: failed to set server socket non-blocking; not hosting");
        return false;
    }
    // The port is read back because it may differ from the one asked for: a later attempt may have
    // succeeded, or the system chose it for port 0.
    sockaddr_in bound = {};
    socklen_t boundSize = sizeof(bound);
    const bool known = getsockname(_listenSocket.Get(), reinterpret_cast<sockaddr*>(&bound), &boundSize) == 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _maxClients = maxClients;
        _label.assign(label.data(), label.size());
        _boundPort = known ? ntohs(bound.sin_port) : 0;
    }
    // Failing to open the discovery socket does not stop the hosting; the accept loop just leaves
    // it out of its poll.
    if (_discoveryPort != 0) _discoverySocket = OpenDiscoverySocket(_discoveryPort);
    if (_idleLimitMs > 0) {
        // Only with an idle limit do connections wait for room, so only then must a leaving client
        // be able to wake the accept thread.
        _roomFreed.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!_roomFreed.IsOpen()) {
            _listenSocket.Reset();
            VOKRA_LOG_INFO("vokra::net: failed to create the room event; not hosting");
            return false;
        }
    }
    // Set before the accept thread starts, as its loop would end at once on a false flag.
    _running.store(true);
    if (!_sender.Start()) {
        _running.store(false);
        _listenSocket.Reset();
        VOKRA_LOG_INFO("vokra::net: failed to start the send thread; not hosting");
        return false;
    }
    _acceptThread = std::thread([this] { RunAcceptLoop(); });
    return true;
}

// Tries consecutive ports on one socket, going on after any bind error: asked for 7000 it tries
// 7000 to 7015. Asked for 65535, its second attempt is port 0, for which the system picks a free
// port. _listenSocket is set only on success.
bool TcpServerTransport::OpenListeningSocket(uint16_t port) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!socket.IsOpen()) {
        VOKRA_LOG_INFO("vokra::net: failed to create server socket; not hosting");
        return false;
    }
    const int one = 1;
    // Lets a restarted server bind its port again while connections of the previous run linger in
    // TIME_WAIT; without it the bind would fail and move on to the next port.
    setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(_loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
        // Port numbers wrap past 65535.
        address.sin_port = htons(static_cast<uint16_t>(port + attempt));
        if (bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            _listenSocket = std::move(socket);
            return true;
        }
    }
    VOKRA_LOG_INFO("vokra::net: failed to bind server socket after %d attempts; not hosting", kBindAttempts);
    return false;
}

// Each turn rebuilds the poll list, since the set of pending hellos changes, then serves the
// waiting room, the hellos, new connections and discovery, in that order. Admission happens only
// on this thread, so the waiting room and the list of receive threads need no lock.
void TcpServerTransport::RunAcceptLoop() {
    SetCurrentThreadName("Vokra Net Accept");
    // Own entries first: the listener, the wake pipe, the room event and the discovery socket
    // when they are open; then one per pending hello.
    const bool discovery = _discoverySocket.IsOpen();
    const bool roomEvent = _roomFreed.IsOpen();
    const size_t roomIndex = 2;
    // With the room event and discovery open, they sit at 2 and 3 and the hellos begin at 4. With
    // neither, the hellos begin at 2. The order must match that of the push_back calls below.
    const size_t discoveryIndex = roomEvent ? 3 : 2;
    const size_t ownCount = discoveryIndex + (discovery ? 1 : 0);
    DynamicArray<pollfd> fds;
    DynamicArray<PendingHellos::Passed> passed;
    while (_running.load()) {
        fds.clear();
        fds.push_back(pollfd{_listenSocket.Get(), POLLIN, 0});
        fds.push_back(pollfd{_wakePipe.ReadFd(), POLLIN, 0});
        if (roomEvent) fds.push_back(pollfd{_roomFreed.Get(), POLLIN, 0});
        if (discovery) fds.push_back(pollfd{_discoverySocket.Get(), POLLIN, 0});
        _pendingHellos.AppendPollFds(fds);
        const int timeoutMs = MillisecondsToNextDeadline(PendingHellos::Clock::now());
        if (PollRetry(fds.data(), fds.size(), timeoutMs) < 0) {
            // Nothing to test after a failed wait; pause briefly rather than spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // This also handles the wake pipe, whose entry is never tested or drained: it is written
        // only after the flag was cleared.
        if (!_running.load()) return;
        const auto now = PendingHellos::Clock::now();
        if (roomEvent && IsReady(fds[roomIndex])) {
            // Reading sets the event's counter back to 0; otherwise the next poll would return at
            // once. Three clients that left since the last turn are cleared by one read, which is
            // enough because the call below admits as many as fit.
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(_roomFreed.Get(), &count, sizeof(count));
        }
        // Those that waited come before any newcomer.
        AdmitAwaitingRoom(now);
        // Before any accept: the poll entries match the waiting connections only until one is added.
        _pendingHellos.Advance(fds.data() + ownCount, now, passed);
        AdmitClients(passed);
        if (IsReady(fds[0])) AcceptPendingClients();
        if (discovery && IsReady(fds[discoveryIndex])) AnswerDiscoveryProbe();
    }
}

// A negative value from the hellos means that none has a time-out, so it must not win the
// comparison: -1 and 250 give 250, while 80 and 250 give 80.
int TcpServerTransport::MillisecondsToNextDeadline(PendingHellos::Clock::time_point now) const {
    const int hellos = _pendingHellos.MillisecondsToNextTimeOut(now);
    if (_awaitingRoom.empty()) return hellos;
    // Looking at the first entry is enough: each deadline is the time of queueing plus the same
    // fixed wait, and entries are appended in order, so the first one ends earliest.
    const int room = MillisecondsUntil(_awaitingRoom[0].deadline, now);
    return hellos < 0 ? room : std::min(hellos, room);
}

void TcpServerTransport::AcceptPendingClients() {
    DynamicArray<PendingHellos::Passed> passed;
    while (_running.load()) {
        sockaddr_in peer = {};
        socklen_t peerSize = sizeof(peer);
        Socket socket(accept4(_listenSocket.Get(), reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC));
        // Reached when the backlog is empty, which is the normal way out, and also when accept4
        // fails for another reason; the next poll then decides whether to try again.
        if (!socket.IsOpen()) break;
        if (!SetNonBlocking(socket.Get(), false)) continue;
        SetNoDelay(socket.Get());
        // Every accepted connection uses up an id, also one that is refused for lack of room.
        const uint32_t id = _nextClientId.fetch_add(1);
        _pendingHellos.Add(std::move(socket), id, PendingHellos::Clock::now(), passed);
        // At once, not after the burst: connects that never stop coming must not hold the
        // clients whose hello passed meanwhile.
        AdmitClients(passed);
    }
}

// Each client that passed its hello is admitted, queued for room, or left in the array to be
// closed when that is cleared. Without an idle limit there is no waiting room, so a full server
// turns clients away at once.
void TcpServerTransport::AdmitClients(DynamicArray<PendingHellos::Passed>& passed) {
    const auto now = PendingHellos::Clock::now();
    for (PendingHellos::Passed& client : passed) {
        // Nobody overtakes a connection that waits for room.
        if (_awaitingRoom.empty() && TryAdmit(client)) continue;
        if (_idleLimitMs == 0 || _awaitingRoom.size() >= kMaxAwaitingRoom) continue;  // closed below
        // With an idle limit of 500 ms, a connection may wait 1000 ms for room.
        _awaitingRoom.push_back(AwaitingRoom{std::move(client), now + 2 * std::chrono::milliseconds(_idleLimitMs)});
    }
    passed.clear();
    // A place may have come free after the loop above found the server full, so the queue gets
    // another try from its front.
    AdmitAwaitingRoom(now);
}

// Returns false with the client untouched, so the caller can still queue it; on success its socket
// has been moved out.
bool TcpServerTransport::TryAdmit(PendingHellos::Passed& client) {
    const int fd = client.socket.Get();
    const uint32_t id = client.clientId;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The count is tested and the client added under one lock. With a limit of 2 and two ids
        // listed, the third is refused; a limit of 0 refuses everyone.
        if (static_cast<int64_t>(_clientIds.size()) >= _maxClients) return false;
        // _connections and _clientIds run in parallel: an index found in one is used in the other,
        // so both must change together under the mutex.
        _connections.push_back(std::make_shared<ClientConnection>(std::move(client.socket), id));
        _clientIds.push_back(id);
    }
    // Threads of departed clients are joined here, on the next admission, so finished ones do not
    // pile up while clients come and go.
    ReapFinishedReceiveThreads();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, fd, id, done] { RunReceiveLoop(fd, id, done); });
    _receiveThreads.push_back(ReceiveThread{std::move(thread), std::move(done)});
    return true;
}

void TcpServerTransport::AdmitAwaitingRoom(PendingHellos::Clock::time_point now) {
    size_t admitted = 0;
    while (admitted < _awaitingRoom.size() && TryAdmit(_awaitingRoom[admitted].client)) ++admitted;
    // Admitted entries form a prefix; the rest are moved to the front, keeping their order. With
    // five waiting, two admitted and the third out of time, entries 3 and 4 move to 0 and 1, and
    // three are popped from the end.
    size_t kept = 0;
    for (size_t i = admitted; i < _awaitingRoom.size(); ++i) {
        // A wait that is over closes the connection as a full server would have at once.
        if (now >= _awaitingRoom[i].deadline) continue;
        if (kept != i) _awaitingRoom[kept] = std::move(_awaitingRoom[i]);
        ++kept;
    }
    while (_awaitingRoom.size() > kept) _awaitingRoom.pop_back();
}

void TcpServerTransport::ReapFinishedReceiveThreads() {
    // The index stays put after an erase, because another entry then occupies that slot and still
    // has to be looked at.
    for (size_t i = 0; i < _receiveThreads.size();) {
        if (_receiveThreads[i].done->load()) {
            _receiveThreads[i].thread.join();
            EraseAt(_receiveThreads, i);
        } else {
            ++i;
        }
    }
}

// Runs one client from its connected event to its gone event on a single thread, so its events and
// messages are reported in order. The client is already listed when the connected event fires, so
// a handler can send to it.
void TcpServerTransport::RunReceiveLoop(int fd, uint32_t clientId, std::shared_ptr<std::atomic<bool>> done) {
    SetCurrentThreadName(Format("Vokra Net Recv %u", clientId).c_str());
    _eventHolder->Invoke(clientId, kClientEventConnected);
    FrameReceiver receiver(fd, ClientReceiveLimits(_idleLimitMs));
    const auto deliver = [&](PayloadReader& payload) { _receiveHolder->Invoke(clientId, payload); };
    while (_running.load()) {
        const ReceiveResult result = receiver.Receive(deliver);
        if (result == ReceiveResult::Received) continue;
        ReportEndedReceive(clientId, result);
        break;
    }
    // The client is taken off the list first, so a handler of the gone event no longer finds it in
    // GetClientIds.
    if (RemoveClient(clientId)) _eventHolder->Invoke(clientId, kClientEventGone);
    // Signalled only after the removal: an accept thread woken earlier could still find the server
    // full and go back to waiting. An eventfd write takes exactly eight bytes, hence the uint64_t.
    if (_roomFreed.IsOpen()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(_roomFreed.Get(), &one, sizeof(one));
    }
    // Must stay last: the accept thread takes this flag as leave to join, and would otherwise be
    // held up by the event handler above.
    done->store(true);
}

// Warns only where a receive limit ended the connection; a plain failure is not logged here.
void TcpServerTransport::ReportEndedReceive(uint32_t clientId, ReceiveResult result) const {
    switch (result) {
        case ReceiveResult::Stalled:
            VOKRA_LOG_WARNING("vokra::net: client %u stopped sending in the middle of a message; disconnecting it",
                              clientId);
            break;
        case ReceiveResult::TooSlow:
            VOKRA_LOG_WARNING("vokra::net: client %u sends its message slower than %u bytes a second; disconnecting it",
                              clientId, kServerReceiveFloorBytesPerSecond);
            break;
        case ReceiveResult::Idle:
            VOKRA_LOG_WARNING("vokra::net: client %u sent nothing for %d ms; disconnecting it", clientId,
                              _idleLimitMs);
            break;
        case ReceiveResult::Received:
        case ReceiveResult::Failed: break;
    }
}

bool TcpServerTransport::RemoveClient(uint32_t clientId) {
    // Declared before the locks so that it is destroyed after them: the send mutex lives inside
    // the connection and must outlast its lock, and a last reference is dropped with _mutex
    // already released.
    std::shared_ptr<ClientConnection> removed;
    std::lock_guard<std::mutex> lock(_mutex);
    size_t index = 0;
    if (!FindIndex(_clientIds, clientId, index)) return false;
    removed = std::move(_connections[index]);
    EraseAt(_connections, index);
    EraseAt(_clientIds, index);
    // What still waits for it, or is still being written, has nobody to reach.
    std::lock_guard<std::mutex> sendLock(removed->sendMutex);
    // The send mutex is taken inside _mutex, as in ShutDownClients; taking them in the opposite
    // order elsewhere could deadlock.
    ServerSender::Break(*removed);
    return true;
}

void TcpServerTransport::AnswerDiscoveryProbe() {
    AnswerProbe(_discoverySocket.Get(), _loopbackOnly, [this] {
        ServerInfo info;
        // One lock covers all the fields, so the answer shows the label, port and client count of
        // a single moment. The port is 0 if it could not be read back.
        std::lock_guard<std::mutex> lock(_mutex);
        info.label.assign(_label.data(), _label.size());
        info.port = _boundPort;
        info.numClients = static_cast<uint16_t>(_clientIds.size());
        info.maxClients = static_cast<uint16_t>(_maxClients);
        info.version = _version;
        return info;
    });
}

// Returns a copy, which may be out of date as soon as the lock is released; SendTo answers false
// for an id that has gone since.
DynamicArray<uint32_t> TcpServerTransport::GetClientIds() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _clientIds;
}

bool TcpServerTransport::SendTo(uint32_t clientId, const void* data, size_t size) {
    std::shared_ptr<ClientConnection> connection;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        size_t index = 0;
        if (!FindIndex(_clientIds, clientId, index)) return false;
        // The shared reference keeps the connection alive after the lock is released, so the send
        // does not hold up the client list, even if the client is removed meanwhile.
        connection = _connections[index];
    }
    return !RefuseOversizedServerSend(size) && _sender.SendTo(connection, data, size);
}

void TcpServerTransport::Broadcast(const void* data, size_t size) {
    if (RefuseOversizedServerSend(size)) return;
    DynamicArray<std::shared_ptr<ClientConnection>> connections;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Sends go to a copy of the list, without _mutex held: clients admitted after this point
        // do not get the message.
        connections = _connections;
    }
    // None waits for a client: what a socket does not take joins that client's backlog, and a
    // client that cannot keep up is disconnected by its bound rather than slowing the others.
    std::shared_ptr<std::vector<uint8_t>> sharedCopy;
    for (const std::shared_ptr<ClientConnection>& connection : connections) {
        _sender.Broadcast(connection, data, size, sharedCopy);
    }
}

// Gives 0 when the bound port could not be read back.
uint16_t TcpServerTransport::GetPort() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _boundPort;
}

// Takes effect with the next discovery answer, which reads the label under the same mutex.
void TcpServerTransport::SetLabel(std::string_view label) {
    std::lock_guard<std::mutex> lock(_mutex);
    _label.assign(label.data(), label.size());
}

// Begins the stop without joining, which is left to the destructor. Calling it again is harmless
// to the flag, which just stays false.
bool TcpServerTransport::Wake() {
    _running.exchange(false);
    _wakePipe.Wake();
    ShutDownClients();
    return true;
}

// Leaves the entries in the list: each receive thread removes its own client and reports it gone.
void TcpServerTransport::ShutDownClients() {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const std::shared_ptr<ClientConnection>& connection : _connections) {
        std::lock_guard<std::mutex> sendLock(connection->sendMutex);
        ServerSender::Break(*connection);
    }
}

// The accept thread is ended first, because it alone adds clients and receive threads; after that
// both lists can only shrink, and _receiveThreads can be walked without a lock.
TcpServerTransport::~TcpServerTransport() {
    _running.exchange(false);
    _wakePipe.Wake();
    if (_acceptThread.joinable()) {
        if (_acceptThread.get_id() == std::this_thread::get_id()) {
            VOKRA_ASSERT_MSG(false, "%s", "ServerSocket::Stop must not be called from the TCP accept thread.");
            _acceptThread.detach();
        } else {
            _acceptThread.join();
        }
    }
    _sender.Join();
    // Repeated even after Wake, since a client may have been admitted after Wake went through the
    // list. The joins below must run without _mutex, which each receive thread needs to remove its
    // client.
    ShutDownClients();
    // Each receive thread sees its connection shut down and reports its client gone before the
    // join returns.
    for (ReceiveThread& entry : _receiveThreads) {
        if (entry.thread.get_id() == std::this_thread::get_id()) {
            VOKRA_ASSERT_MSG(false, "%s", "ServerSocket::Stop must not be called from a TCP server callback.");
            entry.thread.detach();
        } else {
            entry.thread.join();
        }
    }
    _receiveThreads.clear();
    // Takes over what is left so that the connections are destroyed after the lock is released.
    DynamicArray<std::shared_ptr<ClientConnection>> connections;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        connections = std::move(_connections);
        _clientIds.clear();
        _boundPort = 0;
    }
}

}  // namespace vokra::net::detail

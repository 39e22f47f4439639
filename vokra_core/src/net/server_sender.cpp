/*
 * Writes frames to clients without letting a slow one hold up a broadcast. A send first offers the
 * frame to the socket on the caller's thread without waiting; what is left joins the connection's
 * backlog, and the connection is listed for the sender thread, which polls the listed sockets and
 * drains them. The connection's mutex guards its backlog, counters and flags, and a second mutex
 * guards the list. A connection that fails or stalls is broken, which drops its backlog and
 * releases its waiters.
 */
#include "server_sender.h"

#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "transport.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/thread_name.h"

namespace vokra::net::detail {
namespace {

constexpr size_t kLengthBytes = 4;

// The length prefix is included because done counts it too: a 100-byte payload with 10 bytes
// written has 4 + 100 - 10 = 94 left.
size_t Left(const ClientConnection::Frame& frame) { return kLengthBytes + frame.size - frame.done; }

// Clamped at 0, which means the stall limit is used up; a negative value would make poll wait
// without limit.
int MillisecondsLeft(ClientConnection::Clock::time_point since, ClientConnection::Clock::time_point now) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    return static_cast<int>(std::max<int64_t>(0, kServerSendStallMs - waited));
}

// -1 when the system gives no count; PeerTookBytes then sees no evidence of progress.
int Unacknowledged(const ClientConnection& c) {
    int queued = 0;
    return ioctl(c.socket.Get(), SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// Time and count are taken together, so that a later count is compared with the one from the
// moment the stall limit restarted.
void NoteProgress(ClientConnection& c) {
    c.lastProgress = ClientConnection::Clock::now();
    c.unacknowledgedAtProgress = Unacknowledged(c);
}

// A socket polls writable only once a good part of its send buffer is free again: a peer that
// reads steadily but slowly takes bytes for seconds before that, and was dropped as one that
// takes none. What it takes shows as fewer bytes waiting for its acknowledgement, which a peer
// that takes nothing leaves as they are.
bool PeerTookBytes(const ClientConnection& c) {
    const int now = Unacknowledged(c);
    return now >= 0 && c.unacknowledgedAtProgress >= 0 && now < c.unacknowledgedAtProgress;
}

}  // namespace

ServerSender::ServerSender(int wakeFd, const std::atomic<bool>& running) : _wakeFd(wakeFd), _running(running) {}

ServerSender::~ServerSender() { Join(); }

bool ServerSender::Start() {
    _event.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!_event.IsOpen()) return false;
    _thread = std::thread([this] { Run(); });
    return true;
}

void ServerSender::Join() {
    if (_thread.joinable()) _thread.join();
    // Drops the list's references, so that connections nobody else holds can close their sockets.
    std::lock_guard<std::mutex> lock(_listMutex);
    _listed.clear();
}

// Needs the connection's mutex. The descriptor is shut down but not closed, so its number cannot
// be reused while another thread still polls it. The finished count stays as it is, which is how a
// waiter tells a broken connection from a frame that went out.
void ServerSender::Break(ClientConnection& connection) {
    connection.broken = true;
    connection.backlog.clear();
    connection.backlogBytes = 0;
    shutdown(connection.socket.Get(), SHUT_RDWR);
    connection.progress.notify_all();
}

bool ServerSender::SendTo(const std::shared_ptr<ClientConnection>& connection, const void* data, size_t size) {
    std::unique_lock<std::mutex> lock(connection->sendMutex);
    const Outcome outcome = Put(connection, data, size, nullptr);
    if (outcome != Outcome::Queued) return outcome == Outcome::Sent;
    // Put numbered this frame under the lock still held here, so the counter is its sequence.
    const uint64_t sequence = connection->queuedFrames;
    // The predicate does not look at the running flag: a waiter is released by its frame finishing
    // or by Break.
    connection->progress.wait(lock, [&] { return connection->finishedFrames >= sequence || connection->broken; });
    // A broken connection has dropped its backlog: nothing refers to the caller's bytes any more.
    return connection->finishedFrames >= sequence;
}

void ServerSender::Broadcast(const std::shared_ptr<ClientConnection>& connection, const void* data, size_t size,
                             std::shared_ptr<std::vector<uint8_t>>& sharedCopy) {
    std::lock_guard<std::mutex> lock(connection->sendMutex);
    Put(connection, data, size, &sharedCopy);
}

ServerSender::Outcome ServerSender::Put(const std::shared_ptr<ClientConnection>& connection, const void* data,
                                        size_t size,
                                        std::shared_ptr<std::vector<uint8_t>>* sharedCopy) {
    ClientConnection& c = *connection;
    if (c.broken || !_running.load()) return Outcome::Failed;
    ClientConnection::Frame frame;
    frame.data = static_cast<const uint8_t*>(data);
    frame.size = size;
    // With frames already waiting, a direct write would overtake them or land in the middle of
    // one, so the frame goes straight to the queue.
    if (c.backlog.empty()) {
        const SendResult result = SendFrameFrom(c.socket.Get(), data, size, frame.done, _wakeFd, _running, 0);
        if (result == SendResult::Sent) return Outcome::Sent;
        if (result == SendResult::Failed) {
            Break(c);
            return Outcome::Failed;
        }
        // The stall limit counts from here: the socket took nothing more.
        NoteProgress(c);
    }
    if (sharedCopy != nullptr) {
        // Only broadcasts are bounded: a SendTo caller waits for its frame, so it cannot pile up
        // more behind it.
        if (c.backlogBytes + Left(frame) > kClientBacklogCap) {
            VOKRA_LOG_WARNING("vokra::net: client %u cannot keep up (%zu bytes waiting); disconnecting it", c.clientId,
                              c.backlogBytes);
            Break(c);
            return Outcome::Failed;
        }
        // The first client to fall behind makes the copy, of the whole payload; later ones share
        // it, each with its own done.
        if (*sharedCopy == nullptr) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            *sharedCopy = std::make_shared<std::vector<uint8_t>>(bytes, bytes + size);
        }
        frame.owned = *sharedCopy;
        frame.data = frame.owned->data();
    }
    // Numbers start at 1, so a finished count of 0 means that no queued frame is out yet. Frames
    // sent at once get no number.
    frame.sequence = ++c.queuedFrames;
    c.backlogBytes += Left(frame);
    c.backlog.push_back(std::move(frame));
    if (!c.listedWithSender) List(connection);
    return Outcome::Queued;
}

bool ServerSender::WriteBacklog(ClientConnection& c) {
    while (!c.backlog.empty()) {
        ClientConnection::Frame& frame = c.backlog.front();
        // A partial write restarts the stall limit too, so a large frame may take longer than the
        // limit as long as it keeps moving.
        const size_t before = frame.done;
        const SendResult result = SendFrameFrom(c.socket.Get(), frame.data, frame.size, frame.done, _wakeFd, _running, 0);
        if (frame.done != before) {
            c.backlogBytes -= frame.done - before;
            NoteProgress(c);
        }
        if (result == SendResult::Failed) return false;
        if (result == SendResult::Stalled) return true;
        // Frames finish in the order of their numbers: with 5 and 6 queued, finishing 5 releases
        // the caller waiting for 5 and leaves the one waiting for 6.
        c.finishedFrames = frame.sequence;
        c.backlog.pop_front();
        c.progress.notify_all();
    }
    return true;
}

void ServerSender::List(const std::shared_ptr<ClientConnection>& connection) {
    connection->listedWithSender = true;
    {
        std::lock_guard<std::mutex> lock(_listMutex);
        _listed.push_back(connection);
    }
    const uint64_t one = 1;
    // Ends a poll that was set up without this client, possibly one with no timeout.
    [[maybe_unused]] const ssize_t written = write(_event.Get(), &one, sizeof(one));
}

void ServerSender::Unlist(ClientConnection& connection) {
    connection.listedWithSender = false;
    std::lock_guard<std::mutex> lock(_listMutex);
    for (size_t i = 0; i < _listed.size(); ++i) {
        if (_listed[i].get() != &connection) continue;
        EraseAt(_listed, i);
        return;
    }
}

void ServerSender::Run() {
    SetCurrentThreadName("Vokra Net Send");
    DynamicArray<std::shared_ptr<ClientConnection>> listed;
    DynamicArray<pollfd> fds;
    while (_running.load()) {
        {
            std::lock_guard<std::mutex> lock(_listMutex);
            // Works on a copy, so that List does not wait for the poll; its references keep the
            // polled descriptors open.
            listed = _listed;
        }
        fds.clear();
        // Two descriptors come before the clients', so client i is at fds[i + 2] in Service.
        fds.push_back(pollfd{_wakeFd, POLLIN, 0});
        fds.push_back(pollfd{_event.Get(), POLLIN, 0});
        // Stays -1 while nobody is listed. Otherwise the shortest remaining time wins: with 400
        // and 900 ms left, poll waits 400 at most.
        int timeoutMs = -1;
        const auto now = ClientConnection::Clock::now();
        for (const std::shared_ptr<ClientConnection>& c : listed) {
            fds.push_back(pollfd{c->socket.Get(), POLLOUT, 0});
            std::lock_guard<std::mutex> lock(c->sendMutex);
            const int left = MillisecondsLeft(c->lastProgress, now);
            timeoutMs = timeoutMs < 0 ? left : std::min(timeoutMs, left);
        }
        if (PollRetry(fds.data(), fds.size(), timeoutMs) < 0) {
            // Keeps a poll that fails at once from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!_running.load()) break;
        if (IsReady(fds[1])) {
            uint64_t count = 0;
            // Resets the event before the next round copies the list: a client listed before this
            // read is in that copy, and one listed later sets the event again.
            [[maybe_unused]] const ssize_t n = read(_event.Get(), &count, sizeof(count));
        }
        Service(listed, fds);
    }
}

void ServerSender::Service(DynamicArray<std::shared_ptr<ClientConnection>>& listed, const DynamicArray<pollfd>& fds) {
    for (size_t i = 0; i < listed.size(); ++i) {
        ClientConnection& c = *listed[i];
        std::lock_guard<std::mutex> lock(c.sendMutex);
        if (!c.broken && IsReady(fds[i + 2]) && !WriteBacklog(c)) Break(c);
        const auto stalled = [&] {
            return !c.broken && !c.backlog.empty() && MillisecondsLeft(c.lastProgress, ClientConnection::Clock::now()) == 0;
        };
        // An expired limit gets one more look, at the acknowledgements; if the peer took bytes,
        // the limit restarts and the check below no longer holds.
        if (stalled() && PeerTookBytes(c)) NoteProgress(c);
        if (stalled()) {
            // Part of a frame may be out: the connection cannot carry another one.
            VOKRA_LOG_WARNING("vokra::net: client %u takes no data; disconnecting it", c.clientId);
            Break(c);
        }
        // Decided under the connection's mutex, so no frame can be queued between finding the
        // backlog empty and clearing the listed flag; a later Put lists the client again.
        if (c.broken || c.backlog.empty()) Unlist(c);
    }
    listed.clear();
}

}  // namespace vokra::net::detail

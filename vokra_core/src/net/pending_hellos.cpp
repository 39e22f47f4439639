/*
 * Collects the hello of each new connection piece by piece without blocking, and sorts connections
 * into waiting, passed and dropped. Add tries a first read and queues what is incomplete; the
 * owner then polls the descriptors from AppendPollFds and gives the results to Advance. Both ways
 * end in Read, and Sweep removes the settled entries from the list. The list stays in acceptance
 * order, on which the time-outs and the choice of the oldest rely.
 */
#include "pending_hellos.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "transport.h"

namespace vokra::net::detail {

template <typename ProgressOf>
void PendingHellos::Sweep(ProgressOf&& progress, DynamicArray<Passed>& passed) {
    // Compacts in place: of waiting, dropped, waiting, the third entry moves to slot 1, kept ends
    // at 2 and the last slot is popped.
    size_t kept = 0;
    for (size_t i = 0; i < _waiting.size(); ++i) {
        switch (progress(_waiting[i])) {
            case Progress::Waiting:
                // An entry already in its place is left alone rather than moved onto itself.
                if (kept != i) _waiting[kept] = std::move(_waiting[i]);
                ++kept;
                break;
            case Progress::Passed: passed.push_back(Passed{std::move(_waiting[i].socket), _waiting[i].clientId}); break;
            case Progress::Dropped: _waiting[i].socket.Reset(); break;
        }
    }
    while (_waiting.size() > kept) _waiting.pop_back();
}

void PendingHellos::Add(Socket socket, uint32_t clientId, Clock::time_point now, DynamicArray<Passed>& passed) {
    Waiting waiting;
    waiting.socket = std::move(socket);
    waiting.clientId = clientId;
    waiting.deadline = now + kHelloTimeout;
    switch (Read(waiting)) {
        case Progress::Passed: passed.push_back(Passed{std::move(waiting.socket), clientId}); return;
        case Progress::Dropped: return;
        case Progress::Waiting: break;
    }
    if (_waiting.size() >= kMaxPendingHellos) {
        // One wait that does not wait tells which have sent something: a flood of connections
        // costs the accept thread one call per connection here, not one per waiting peer.
        _scratch.clear();
        AppendPollFds(_scratch);
        // The zero time-out makes the poll return at once. Advance may free several places: if 3
        // of 64 entries pass, 61 remain and the oldest keeps its place, hence the second size
        // check.
        if (PollRetry(_scratch.data(), _scratch.size(), 0) >= 0) Advance(_scratch.data(), now, passed);
        // The oldest has had the most time to say something and has not.
        if (_waiting.size() >= kMaxPendingHellos) EraseAt(_waiting, 0);
    }
    _waiting.push_back(std::move(waiting));
}

void PendingHellos::AppendPollFds(DynamicArray<pollfd>& fds) const {
    for (const Waiting& waiting : _waiting) fds.push_back(pollfd{waiting.socket.Get(), POLLIN, 0});
}

int PendingHellos::MillisecondsToNextTimeOut(Clock::time_point now) const {
    // A negative time-out lets poll wait without limit.
    if (_waiting.empty()) return -1;
    // Rounded up so that a poll does not wake just before the deadline: 0.4 ms left gives 1, where
    // 0 would make the caller loop without waiting.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(_waiting[0].deadline - now).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

void PendingHellos::Advance(const pollfd* fds, Clock::time_point now, DynamicArray<Passed>& passed) {
    size_t index = 0;
    Sweep([&](Waiting& waiting) {
        // Sweep visits each entry once and in order, which is what pairs it with its descriptor;
        // the list must not have changed since AppendPollFds.
        const pollfd& fd = fds[index++];
        const Progress progress = IsReady(fd) ? Read(waiting) : Progress::Waiting;
        // Checked after the read, so a hello completed by this very read still passes even if the
        // deadline has gone by.
        if (progress == Progress::Waiting && now >= waiting.deadline) return Progress::Dropped;
        return progress;
    }, passed);
}

PendingHellos::Progress PendingHellos::Read(Waiting& waiting) const {
    // The count is kept in the entry, so a hello arriving in parts resumes where the last call
    // stopped.
    while (waiting.received < kHelloSize) {
        // Exactly the rest of the hello: the frames behind it stay for the receive thread.
        const ssize_t n = recv(waiting.socket.Get(), waiting.hello + waiting.received, kHelloSize - waiting.received,
                               MSG_DONTWAIT);
        if (n > 0) {
            waiting.received += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Progress::Waiting;
        } else {
            // Reached on a real error and also on 0, which means the peer closed before its hello
            // was complete.
            return Progress::Dropped;
        }
    }
    return IsAcceptedHello(waiting.hello, _version) ? Progress::Passed : Progress::Dropped;
}

}  // namespace vokra::net::detail

#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "frames.h"
#include "socket.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net::detail {

// Accepted connections whose hello has not arrived yet. The accept thread reads them without
// blocking, between its other waits: they hold no client slot and no thread, so only a client
// whose hello passed competes for a slot, and peers that connect and say nothing (or trickle)
// keep nobody out. Each has the hello's time-out from its acceptance; at most kMaxPendingHellos
// wait at once, and when one more comes, the one that has waited longest makes room for it.
class PendingHellos {
public:
    using Clock = std::chrono::steady_clock;

    // A connection is freshly accepted far more often than it fails to send its hello at once:
    // this many peers must connect within one hello's round trip to push an honest client out.
    static constexpr size_t kMaxPendingHellos = 64;

    struct Passed {
        Socket socket;
        uint32_t clientId = 0;
    };

    explicit PendingHellos(uint64_t version) : _version(version) {}

    // Reads what has arrived of the new connection's hello at once. When the list is full, every
    // waiting connection that has sent something is read first (a burst of honest clients has
    // usually sent its hellos by then), and only then is the oldest dropped. Connections whose
    // hello passed go to passed.
    void Add(Socket socket, uint32_t clientId, Clock::time_point now, DynamicArray<Passed>& passed);
    size_t Size() const { return _waiting.size(); }

    // One entry per waiting connection, appended in its order, for a poll beside other entries.
    void AppendPollFds(DynamicArray<pollfd>& fds) const;
    // Milliseconds until the first time-out, rounded up; -1 when nothing waits.
    int MillisecondsToNextTimeOut(Clock::time_point now) const;
    // Reads what the poll found ready (fds as appended before any change since), moves every
    // connection whose hello passed to passed in acceptance order, and drops the ones whose hello
    // failed, whose peer went away and whose time ran out.
    void Advance(const pollfd* fds, Clock::time_point now, DynamicArray<Passed>& passed);

private:
    struct Waiting {
        Socket socket;
        uint32_t clientId = 0;
        Clock::time_point deadline;
        uint8_t hello[kHelloSize] = {};
        size_t received = 0;
    };
    enum class Progress { Waiting, Passed, Dropped };

    Progress Read(Waiting& waiting) const;
    // Keeps the entries for which progress(entry) is Waiting, in order; passed ones go to passed.
    template <typename ProgressOf>
    void Sweep(ProgressOf&& progress, DynamicArray<Passed>& passed);

    const uint64_t _version;
    DynamicArray<Waiting> _waiting;  // in acceptance order, so the first deadline is in front
    DynamicArray<pollfd> _scratch;
};

}  // namespace vokra::net::detail

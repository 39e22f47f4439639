#include "frames.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "socket.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra::net::detail {
namespace {

constexpr char kHelloMagic[4] = {'V', 'C', 'N', 'T'};

void PutBigEndian(uint8_t* out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

uint64_t GetBigEndian(const uint8_t* in, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value = (value << 8) | in[i];
    return value;
}

// The loop shared by every exact read and blocking write: short transfers continue, EINTR is
// retried, end of stream or any other error fails.
template <typename Byte, typename Transfer>
bool TransferAll(Byte* cursor, size_t size, Transfer&& transfer) {
    while (size > 0) {
        const ssize_t n = transfer(cursor, size);
        if (n > 0) {
            cursor += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// No signal: a peer that has gone away shows as an error result.
bool WriteAllBlocking(int fd, const void* data, size_t size) {
    return TransferAll(static_cast<const uint8_t*>(data), size,
                       [fd](const uint8_t* cursor, size_t left) { return send(fd, cursor, left, MSG_NOSIGNAL); });
}

// Room for bytes brought to hand grows with the bytes that arrive, from this much, until a
// mebibyte of them has come; then it takes room for all that were asked for at once, which the
// frame's length bounds. A peer that announces a length and sends nothing pins no memory for it,
// and a large frame is not copied again at every step of growth into pages faulted in anew:
// untouched room takes address space, and only the pages the peer's bytes fill become resident.
constexpr size_t kFirstFrameChunk = 64 * 1024;
constexpr size_t kBelievedFrameBytes = size_t{1} << 20;

size_t FrameRoom(size_t length, size_t received, size_t capacity) {
    if (received >= kBelievedFrameBytes) return length;
    return std::min<size_t>(length, std::max({capacity, received * 2, kFirstFrameChunk}));
}

bool ExceedsReceiveCap(uint32_t length) {
    if (length <= kFrameCap) return false;
    static const bool s_reported = [length] {
        VOKRA_LOG_ERROR("vokra::net: received oversized message length (%u bytes > %u byte cap); dropping connection",
                        length, kFrameCap);
        return true;
    }();
    (void)s_reported;
    return true;
}

}  // namespace

// The reads of one frame. Bytes that are already there never wait. A wait happens inside the
// receive call, bounded by the socket's receive time-out, which is set to what the limits leave
// of this wait whenever that differs from what the socket has; a payload is read with
// MSG_WAITALL, so that the system copies it as it arrives and the call returns once it is whole
// or the wait is over: a large frame costs a few calls, not a call and a poll per arrival.
struct FrameReader {
    using Clock = std::chrono::steady_clock;

    // How late a wait for all of the rest may count the bytes that came during it.
    static constexpr int kWaitAllSliceMs = 200;

    FrameReader(int socket, const ReceiveLimits& receiveLimits, int& socketTimeout, bool alreadyBegun)
        : fd(socket), limits(receiveLimits), socketTimeoutMs(socketTimeout) {
        if (alreadyBegun) Begin();
    }

    int fd;
    const ReceiveLimits& limits;
    int& socketTimeoutMs;  // the socket's receive time-out now; 0: none
    bool waitAll = false;  // the call is for the rest of a payload, not for what has arrived
    bool begun = false;
    Clock::time_point begunAt;
    Clock::time_point lastByteAt;
    uint64_t bytes = 0;  // read since the frame began
    ReceiveResult outcome = ReceiveResult::Failed;

    void Begin() {
        begun = true;
        begunAt = Clock::now();
        lastByteAt = begunAt;
    }

    // Why a wait that ran out ended: a peer silent for the whole stall limit stopped sending,
    // whichever limit ran out first; one that only came too slowly fell behind the floor.
    ReceiveResult Expired(ReceiveResult expiry) const {
        if (expiry != ReceiveResult::TooSlow) return expiry;
        return MillisecondsBetween(lastByteAt, Clock::now()) >= limits.stallLimitMs ? ReceiveResult::Stalled : expiry;
    }

    static int64_t MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    }

    // Milliseconds the next wait may last (-1: no limit), and what ends it when it runs out.
    int WaitLimit(ReceiveResult& expiry) const {
        if (!begun) {
            expiry = ReceiveResult::Idle;
            return limits.idleLimitMs > 0 ? limits.idleLimitMs : -1;
        }
        expiry = ReceiveResult::Stalled;
        if (limits.stallLimitMs <= 0) return -1;
        const auto now = Clock::now();
        // Counted from the last byte: a wait that ran out in slices has used up part of it.
        int wait = static_cast<int>(std::max<int64_t>(0, limits.stallLimitMs - MillisecondsBetween(lastByteAt, now)));
        if (limits.floorBytesPerSecond == 0) return wait;
        // The bytes read so far are due by grace + bytes / floor from the first one.
        const int64_t dueMs = limits.stallLimitMs + static_cast<int64_t>(bytes * 1000 / limits.floorBytesPerSecond);
        const int64_t left = std::max<int64_t>(0, dueMs - MillisecondsBetween(begunAt, now));
        if (left < wait) {
            expiry = ReceiveResult::TooSlow;
            wait = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
        }
        return wait;
    }

    // A time-out a little longer than asked is kept rather than set again: a wait then ends at
    // most that much late.
    void SetSocketTimeout(int ms) {
        constexpr int kSlackMs = 50;
        if (ms == socketTimeoutMs || (ms > 0 && socketTimeoutMs >= ms && socketTimeoutMs - ms <= kSlackMs)) return;
        timeval timeout = {ms / 1000, (ms % 1000) * 1000};
        if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) == 0) socketTimeoutMs = ms;
    }

    ssize_t operator()(uint8_t* cursor, size_t left) {
        for (;;) {
            ReceiveResult expiry = ReceiveResult::Failed;
            const int waitMs = WaitLimit(expiry);
            ssize_t n = 0;
            // A call that waits for all of the rest returns the bytes that came during it only
            // at its end, which is then taken as their arrival: a peer that stopped early in a
            // wait of the whole limit got up to a whole limit more. Such waits go in slices.
            const bool sliced = waitAll && waitMs > kWaitAllSliceMs;
            if (waitMs == 0) {
                n = recv(fd, cursor, left, MSG_DONTWAIT);
            } else {
                // A wait without a limit keeps whatever time-out the socket has and waits again
                // when it runs out, so that the time-out is not set back and forth for each frame.
                if (waitMs > 0) SetSocketTimeout(sliced ? kWaitAllSliceMs : waitMs);
                // A call for the rest of a payload first takes what has arrived, and only then
                // waits for all of the rest: bytes that were there before the wait would
                // otherwise count as arriving at its end, and a peer that stopped after them
                // would get a whole limit more.
                n = waitAll ? recv(fd, cursor, left, MSG_DONTWAIT) : -1;
                if (!waitAll || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
                    n = recv(fd, cursor, left, waitAll ? MSG_WAITALL : 0);
                }
            }
            if (n > 0) {
                if (!begun) Begin();
                bytes += static_cast<uint64_t>(n);
                lastByteAt = Clock::now();
                return n;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (waitMs < 0 || sliced) continue;
                // Not a byte within the wait.
                outcome = Expired(expiry);
                return 0;
            }
            return n;
        }
    }
};

bool SendHello(int fd, uint64_t version) {
    uint8_t hello[kHelloSize];
    std::memcpy(hello, kHelloMagic, sizeof(kHelloMagic));
    PutBigEndian(hello + 4, kHelloFormat, 4);
    PutBigEndian(hello + 8, version, 8);
    return WriteAllBlocking(fd, hello, sizeof(hello));
}

bool IsAcceptedHello(const uint8_t (&hello)[kHelloSize], uint64_t version) {
    if (std::memcmp(hello, kHelloMagic, sizeof(kHelloMagic)) != 0) return false;
    if (GetBigEndian(hello + 4, 4) != kHelloFormat) return false;
    return GetBigEndian(hello + 8, 8) == version;
}

// One frame's payload, read from what is at hand and from the socket.
class FrameReceiver::Payload final : public PayloadReader {
public:
    Payload(FrameReceiver& receiver, FrameReader& reader, size_t length)
        : _receiver(receiver), _reader(reader), _left(length) {}

    bool Read(void* data, size_t n) override {
        if (_failed || n > _left) return false;
        auto* out = static_cast<uint8_t*>(data);
        const size_t along = std::min(n, Buffered());
        if (along > 0) std::memcpy(out, _receiver._hand.data() + _receiver._start, along);
        Consume(along);
        const size_t rest = n - along;
        if (rest == 0) return true;
        // Nothing is at hand now. A long read waits for its bytes where they are to go; a short
        // one takes what has arrived, so that the reads after it find their bytes at hand.
        if (rest >= kStraightRead) {
            _reader.waitAll = true;
            if (!TransferAll(out + along, rest, _reader)) return Fail();
            _left -= rest;
            return true;
        }
        if (!_receiver.FillAhead(_reader, rest)) return Fail();
        std::memcpy(out + along, _receiver._hand.data() + _receiver._start, rest);
        Consume(rest);
        return true;
    }
    size_t GetNumBytesRemaining() const override { return _left; }
    size_t GetNumBytesAtHand() const override { return std::min(_left, Buffered()); }
    // Only this frame's bytes are waited for, into room that grows with those that come.
    size_t BringToHand(size_t n) override {
        const size_t wanted = std::min(n, _left);
        if (_failed || Buffered() >= wanted) return GetNumBytesAtHand();
        _receiver.Compact();
        DynamicArray<uint8_t>& hand = _receiver._hand;
        _reader.waitAll = true;
        while (_receiver._end < wanted) {
            const size_t room = FrameRoom(wanted, _receiver._end, hand.size());
            // recv overwrites it: no zero fill of what only the peer's bytes will fill.
            if (hand.size() < room) hand.resize_for_overwrite(room);
            if (!TransferAll(hand.data() + _receiver._end, room - _receiver._end, _reader)) {
                Fail();
                break;
            }
            _receiver._end = room;
        }
        return GetNumBytesAtHand();
    }
    const uint8_t* ReadInPlace(size_t n) override {
        if (n > GetNumBytesAtHand()) return nullptr;
        const uint8_t* bytes = _receiver._hand.data() + _receiver._start;
        Consume(n);
        return bytes;
    }
    bool HasFailed() const override { return _failed; }
    bool SkipRest() override {
        if (_failed) return false;
        Consume(GetNumBytesAtHand());
        DynamicArray<uint8_t>& hand = _receiver._hand;
        _reader.waitAll = true;
        while (_left > 0) {
            const size_t step = std::min(_left, hand.size());
            if (!TransferAll(hand.data(), step, _reader)) return Fail();
            _left -= step;
        }
        return true;
    }

private:
    // Shorter reads beyond what is at hand go through the read-ahead.
    static constexpr size_t kStraightRead = 4 * 1024;

    size_t Buffered() const { return _receiver._end - _receiver._start; }
    void Consume(size_t n) {
        _receiver._start += n;
        _left -= n;
        if (_receiver._start == _receiver._end) _receiver._start = _receiver._end = 0;
    }
    bool Fail() {
        _failed = true;
        return false;
    }

    FrameReceiver& _receiver;
    FrameReader& _reader;
    size_t _left;
    bool _failed = false;
};

FrameReceiver::FrameReceiver(int fd, ReceiveLimits limits) : _fd(fd), _limits(limits) {
    _hand.resize_for_overwrite(kReadAhead);
}

void FrameReceiver::Compact() {
    if (_start == 0) return;
    std::memmove(_hand.data(), _hand.data() + _start, _end - _start);
    _end -= _start;
    _start = 0;
}

bool FrameReceiver::FillAhead(FrameReader& reader, size_t wanted) {
    if (_end - _start >= wanted) return true;
    Compact();
    reader.waitAll = false;
    while (_end < wanted) {
        const ssize_t n = reader(_hand.data() + _end, _hand.size() - _end);
        if (n > 0) {
            _end += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

ReceiveResult FrameReceiver::Receive(const std::function<void(PayloadReader& payload)>& consume) {
    // Bytes of this frame that came with the last one: it has begun.
    FrameReader reader(_fd, _limits, _socketTimeoutMs, _end > _start);
    if (!FillAhead(reader, kFrameLengthBytes)) return reader.outcome;
    const auto length = static_cast<uint32_t>(GetBigEndian(_hand.data() + _start, kFrameLengthBytes));
    _start += kFrameLengthBytes;
    if (ExceedsReceiveCap(length)) return ReceiveResult::Failed;
    Payload payload(*this, reader, length);
    consume(payload);
    return payload.SkipRest() ? ReceiveResult::Received : reader.outcome;
}

SendResult SendPartsFrom(int fd, iovec* parts, size_t count, size_t& done, int wakeFd,
                         const std::atomic<bool>& running, int stallLimitMs) {
    iovec* next = parts;
    const auto skip = [&](size_t bytes) {
        while (count > 0 && bytes >= next->iov_len) {
            bytes -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + bytes;
            next->iov_len -= bytes;
        }
    };
    skip(done);
    while (count > 0) {
        if (!running.load()) return SendResult::Failed;
        msghdr message = {};
        message.msg_iov = next;
        message.msg_iovlen = count;
        const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            skip(static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return SendResult::Failed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return SendResult::Failed;
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, POLLOUT, 0}};
        const int ready = PollRetry(fds, 2, stallLimitMs);
        if (ready == 0) return SendResult::Stalled;
        if (ready < 0 || !IsReady(fds[1])) return SendResult::Failed;
    }
    return SendResult::Sent;
}

void PutFrameLength(uint8_t (&lengthBytes)[kFrameLengthBytes], size_t size) {
    PutBigEndian(lengthBytes, size, kFrameLengthBytes);
}

SendResult SendFrameFrom(int fd, const void* data, size_t size, size_t& done, int wakeFd,
                         const std::atomic<bool>& running, int stallLimitMs) {
    uint8_t lengthBytes[kFrameLengthBytes];
    PutFrameLength(lengthBytes, size);
    // Length and payload leave in one gather write when the socket takes them.
    iovec parts[2] = {{lengthBytes, sizeof(lengthBytes)}, {const_cast<void*>(data), size}};
    return SendPartsFrom(fd, parts, size > 0 ? 2 : 1, done, wakeFd, running, stallLimitMs);
}

bool RefuseOversizedServerSend(size_t size) {
    if (!ExceedsFrameCap(size)) return false;
    static const bool s_reported = [size] {
        VOKRA_LOG_ERROR("vokra::net: refusing to send oversized message (%zu bytes > %u byte cap)", size, kFrameCap);
        return true;
    }();
    (void)s_reported;
    return true;
}

bool ExceedsFrameCap(size_t size) { return size > kFrameCap; }

void ReportOversizedClientSend(size_t size) {
    static const bool s_reported = [size] {
        VOKRA_LOG_ERROR("vokra::net: refusing to send oversized message (%zu bytes > %u byte cap)", size, kFrameCap);
        return true;
    }();
    (void)s_reported;
}

}  // namespace vokra::net::detail

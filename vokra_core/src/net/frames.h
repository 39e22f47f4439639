#pragma once

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "vokra_core/net/socket_types.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net::detail {

// A TCP connection carries one 16-byte hello from the client ("VCNT", format 1, the protocol
// version, big-endian), then frames both ways: a big-endian 32-bit length and that many bytes.
inline constexpr size_t kHelloSize = 16;
inline constexpr uint32_t kHelloFormat = 1;
inline constexpr uint32_t kFrameCap = 0x4000000;  // 64 MiB; a frame of exactly this size passes

// The server waits this long for a connection's whole hello, counted from its acceptance: a
// peer trickling it byte by byte does not get longer.
inline constexpr std::chrono::seconds kHelloTimeout{5};

// Blocking write of the client's hello.
bool SendHello(int fd, uint64_t version);
// The server's check of the 16 bytes: the right magic, format and version.
bool IsAcceptedHello(const uint8_t (&hello)[kHelloSize], uint64_t version);

// A peer that takes no byte of a frame for this long does not read: the server disconnects it
// rather than keep its frames.
inline constexpr int kServerSendStallMs = 3000;
// Receiving is bounded the same way: a client may stay silent between frames as long as it
// likes, but once a frame has begun, each wait for more of it ends after this long.
inline constexpr int kServerReceiveStallMs = kServerSendStallMs;
// And a begun frame must keep coming: after the stall limit's grace, at this many bytes a second
// on average from its first byte. A peer that trickles a byte now and then, each pause shorter
// than the stall limit, would otherwise hold its slot for as long as the frame it announced.
inline constexpr uint32_t kServerReceiveFloorBytesPerSecond = 64 * 1024;

enum class ReceiveResult {
    Received,
    Failed,   // the peer closed, an error, or a length over the cap
    Stalled,  // no byte of a begun frame for the stall limit
    TooSlow,  // a begun frame fell behind the floor rate
    Idle,     // no frame began within the idle limit
};

// What a receiver waits for; -1 and 0 switch a limit off.
struct ReceiveLimits {
    int idleLimitMs = -1;   // before a frame's first byte
    int stallLimitMs = -1;  // for each further byte of a begun frame
    uint32_t floorBytesPerSecond = 0;  // after stallLimitMs of grace from a frame's first byte
};

struct FrameReader;

// Reads the frames of one connection in turn, and hands each payload to the caller to read as it
// arrives. One receive call takes what has arrived, up to a small read-ahead, so that a small
// frame costs one call and the bytes of the next one wait here for it; a read of a payload that
// goes beyond what is at hand by a few kibibytes or more goes from the socket straight into the
// reader's memory. A length over the cap fails (the caller drops the connection) and is reported
// once per process. What is brought to hand grows with the bytes that arrive, not with the
// announced length. Each wait ends at the limits; bytes that have already arrived never count
// against the peer. The receiver owns the socket's receive time-out.
class FrameReceiver {
public:
    FrameReceiver(int fd, ReceiveLimits limits);
    // Reads the next frame's length and hands its payload to consume; what consume leaves unread
    // is skipped. Received once the whole frame has come, also when consume refused it.
    ReceiveResult Receive(const std::function<void(PayloadReader& payload)>& consume);

private:
    class Payload;

    static constexpr size_t kReadAhead = 16 * 1024;

    // Until at least wanted bytes are at hand, wanted at most the read-ahead; false when the
    // connection failed or a limit ran out.
    bool FillAhead(FrameReader& reader, size_t wanted);
    // Moves what is at hand to the front.
    void Compact();

    const int _fd;
    const ReceiveLimits _limits;
    int _socketTimeoutMs = 0;  // as the socket was given to it: no receive time-out
    // [_start, _end) is at hand. Kept for the connection's life, so that large payloads brought
    // to hand do not hand their pages back to the system and fault them in again each time.
    DynamicArray<uint8_t> _hand;
    size_t _start = 0;
    size_t _end = 0;
};

enum class SendResult { Sent, Failed, Stalled };

// Writes one frame from byte done of it (its 4 length bytes, then the payload) on, without ever
// blocking in the write itself: the length and the payload in one gather write where the socket
// takes them, a full socket buffer waited out together with wakeFd (which ends the send, as does a
// cleared running flag). done counts the bytes that went out, so that a caller whose write
// stalled can go on with the rest later. Stalled when no byte could be written for stallLimitMs
// (-1: no limit; 0 writes only what the socket takes at once).
SendResult SendFrameFrom(int fd, const void* data, size_t size, size_t& done, int wakeFd,
                         const std::atomic<bool>& running, int stallLimitMs);
// The same for the bytes of count parts in turn, which it steps through in place.
SendResult SendPartsFrom(int fd, iovec* parts, size_t count, size_t& done, int wakeFd,
                         const std::atomic<bool>& running, int stallLimitMs);
inline constexpr size_t kFrameLengthBytes = 4;
// The bytes that announce a payload of size bytes.
void PutFrameLength(uint8_t (&lengthBytes)[kFrameLengthBytes], size_t size);
// How much of its payload lies among the first done bytes of a frame.
inline size_t PayloadDone(size_t done) { return done > kFrameLengthBytes ? done - kFrameLengthBytes : 0; }

// The server's check before a byte of a frame is written: true (reported once per process)
// refuses an oversized message.
bool RefuseOversizedServerSend(size_t size);

// The client's send side checks the cap itself and reports through its own once-only guard.
bool ExceedsFrameCap(size_t size);
void ReportOversizedClientSend(size_t size);

}  // namespace vokra::net::detail

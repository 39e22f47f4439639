#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "frames.h"
#include "vazoreva/stream.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net::detail {

// Writes one frame, whose payload size is known before its first byte, as the serialiser
// produces the payload, without ever waiting for the socket. Each byte has its place in a
// staging array sized to the payload. Small writes and records laid out in place are put
// there; a large write goes from where the serialiser has it (a string's or an array's own
// storage) straight to the socket, together with what was staged before it, for as long as the
// socket takes the bytes at once: a large message is not copied whole before its first byte
// leaves. From the first byte the socket does not take, the rest is staged, for a send thread
// to write from there.
class FrameStreamWriter final : public VAzoreva::StreamWriter {
public:
    enum class Outcome {
        Sent,        // the whole frame went out
        Staged,      // staging holds the payload from where GetDone() says the frame stopped
        Failed,      // the socket failed
        Miscounted,  // the payload came to another size than announced: what went out is no frame
    };

    FrameStreamWriter(int fd, size_t size, int wakeFd, const std::atomic<bool>& running,
                      DynamicArray<uint8_t>& staging);

    bool Write(const void* data, size_t n) override;
    uint8_t* WriteInPlace(size_t n) override;
    size_t GetPassThroughBytes() const override { return _stalled ? SIZE_MAX : kDirectBytes; }
    Outcome Finish();
    // Bytes of the frame, its length first, that went out.
    size_t GetDone() const { return _done; }

private:
    // Smaller writes are staged: a call to the socket costs more than copying them.
    static constexpr size_t kDirectBytes = 64 * 1024;

    // False, with the outcome set, when the serialiser hands over more than was announced.
    bool Produce(size_t n);
    // Sends what is staged and not yet sent, then n bytes of data, while the socket takes them;
    // what it does not take is staged. False when the socket failed.
    bool SendOrStage(const uint8_t* data, size_t n);

    const int _fd;
    const size_t _size;
    const int _wakeFd;
    const std::atomic<bool>& _running;
    DynamicArray<uint8_t>& _staging;
    uint8_t _length[kFrameLengthBytes];
    size_t _produced = 0;  // payload bytes handed over
    size_t _done = 0;
    bool _stalled = false;  // the socket refused a byte: everything from here on is staged
    bool _failed = false;
    bool _miscounted = false;
};

}  // namespace vokra::net::detail

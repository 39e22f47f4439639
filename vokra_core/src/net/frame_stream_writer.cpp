#include "frame_stream_writer.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstring>

namespace vokra::net::detail {

FrameStreamWriter::FrameStreamWriter(int fd, size_t size, int wakeFd, const std::atomic<bool>& running,
                                     DynamicArray<uint8_t>& staging)
    : _fd(fd), _size(size), _wakeFd(wakeFd), _running(running), _staging(staging) {
    PutFrameLength(_length, size);
    // Emptied first, so that growing it copies nothing; the places of bytes that go out from
    // elsewhere are never written.
    _staging.clear();
    _staging.resize_for_overwrite(size);
}

bool FrameStreamWriter::Produce(size_t n) {
    if (_failed || _miscounted) return false;
    if (n > _size - _produced) {
        _miscounted = true;
        return false;
    }
    return true;
}

bool FrameStreamWriter::Write(const void* data, size_t n) {
    if (!Produce(n)) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (n >= kDirectBytes && !_stalled) return SendOrStage(bytes, n);
    if (n > 0) std::memcpy(_staging.data() + _produced, bytes, n);
    _produced += n;
    return true;
}

uint8_t* FrameStreamWriter::WriteInPlace(size_t n) {
    if (!Produce(n)) return nullptr;
    uint8_t* room = _staging.data() + _produced;
    _produced += n;
    return room;
}

bool FrameStreamWriter::SendOrStage(const uint8_t* data, size_t n) {
    const size_t unsent = PayloadDone(_done);
    iovec parts[3];
    size_t count = 0;
    // The length leaves with the first bytes; until one is refused, everything before the
    // staged bytes not yet sent went out.
    if (_done == 0) parts[count++] = {_length, sizeof(_length)};
    parts[count++] = {_staging.data() + unsent, _produced - unsent};
    parts[count++] = {const_cast<uint8_t*>(data), n};
    size_t sent = 0;
    const SendResult result = SendPartsFrom(_fd, parts, count, sent, _wakeFd, _running, 0);
    _done += sent;
    if (result == SendResult::Failed) {
        _failed = true;
        return false;
    }
    if (result == SendResult::Stalled) {
        _stalled = true;
        // What went out of data needs no place; the rest takes its own.
        const size_t from = std::max(_produced, PayloadDone(_done));
        if (from < _produced + n) std::memcpy(_staging.data() + from, data + (from - _produced), _produced + n - from);
    }
    _produced += n;
    return true;
}

FrameStreamWriter::Outcome FrameStreamWriter::Finish() {
    if (!_failed && !_miscounted && _produced == _size && !_stalled) SendOrStage(nullptr, 0);
    if (_failed) return Outcome::Failed;
    if (_miscounted || _produced != _size) return Outcome::Miscounted;
    return _stalled ? Outcome::Staged : Outcome::Sent;
}

}  // namespace vokra::net::detail

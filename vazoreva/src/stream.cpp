#include "vazoreva/stream.h"

#include <cstring>

namespace VAzoreva {

namespace {
// Small messages fit without a reallocation.
constexpr size_t kDefaultReserve = 128;
}  // namespace

VecStreamWriter::VecStreamWriter() { _bytes.reserve(kDefaultReserve); }

VecStreamWriter::VecStreamWriter(size_t reserve) { _bytes.reserve(reserve); }

bool VecStreamWriter::Write(const void* data, size_t n) {
    if (n == 0) return true;
    const auto* bytes = static_cast<const uint8_t*>(data);
    _bytes.insert(_bytes.end(), bytes, bytes + n);
    return true;
}

bool SpanStreamWriter::Write(const void* data, size_t n) {
    if (n > _bytes.size - _written) return false;
    if (n == 0) return true;
    std::memcpy(_bytes.data + _written, data, n);
    _written += n;
    return true;
}

bool SpanStreamReader::Read(void* data, size_t n) {
    if (n > _bytes.size - _read) return false;
    if (n == 0) return true;
    std::memcpy(data, _bytes.data + _read, n);
    _read += n;
    return true;
}

const uint8_t* SpanStreamReader::ReadInPlace(size_t n) {
    if (n > _bytes.size - _read) return nullptr;
    const uint8_t* bytes = _bytes.data + _read;
    _read += n;
    return bytes;
}

}  // namespace VAzoreva

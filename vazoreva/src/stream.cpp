/*
 * Byte streams over memory: a writer that owns a growing buffer, and a writer and a reader over a
 * span of fixed size. A position marks how much is used, and it moves only once the request is
 * known to fit. The span classes refuse a request that is too long with false or null and leave
 * the position where it was.
 */
#include "vazoreva/stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace VAzoreva {

namespace {
// Small messages fit without a reallocation.
constexpr size_t kDefaultReserve = 128;
}  // namespace

VecStreamWriter::VecStreamWriter() : VecStreamWriter(kDefaultReserve) {}

VecStreamWriter::VecStreamWriter(size_t reserve) {
    // As a byte vector refuses it.
    if (reserve > std::vector<uint8_t>().max_size()) throw std::length_error("vector::reserve");
    if (reserve == 0) return;
    _bytes.reset(new uint8_t[reserve]);
    _capacity = reserve;
}

void VecStreamWriter::Grow(size_t n) {
    // Doubling keeps repeated small writes cheap. With 100 of 128 bytes written, 50 more give 256,
    // while 400 more give 500.
    const size_t wanted = std::max(_written + n, _capacity * 2);
    std::unique_ptr<uint8_t[]> grown(new uint8_t[wanted]);
    if (_written > 0) std::memcpy(grown.get(), _bytes.get(), _written);
    _bytes = std::move(grown);
    _capacity = wanted;
}

bool VecStreamWriter::Write(const void* data, size_t n) {
    if (n == 0) return true;
    // Subtracting cannot wrap, as _written never exceeds _capacity; adding n to _written could.
    if (n > _capacity - _written) Grow(n);
    std::memcpy(_bytes.get() + _written, data, n);
    _written += n;
    return true;
}

// The caller fills the n bytes. The pointer is good only until the buffer grows again.
uint8_t* VecStreamWriter::WriteInPlace(size_t n) {
    if (n > _capacity - _written) Grow(n);
    uint8_t* room = _bytes.get() + _written;
    _written += n;
    return room;
}

uint8_t* SpanStreamWriter::WriteInPlace(size_t n) {
    if (n > _bytes.size - _written) return nullptr;
    uint8_t* room = _bytes.data + _written;
    _written += n;
    return room;
}

bool SpanStreamWriter::Write(const void* data, size_t n) {
    if (n > _bytes.size - _written) return false;
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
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

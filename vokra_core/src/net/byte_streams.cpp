/*
 * Byte streams that report failure as a bool or through an Error. The base classes' bool forms run
 * the Error form and return whether it stayed OK; the array writer's Error form instead calls its
 * bool form, which appends.
 */
#include "vokra_core/net/byte_streams.h"

#include <algorithm>
#include <cstring>

namespace vokra {

bool StreamWriter::Write(const void* data, size_t size) {
    Error error;
    Write(data, size, error);
    return error.IsOK();
}

bool StreamReader::Read(void* data, size_t size) {
    Error error;
    Read(data, size, error);
    return error.IsOK();
}

void DynamicArrayStreamWriter::Write(const void* data, size_t size, Error& error) {
    if (!error.IsOK()) return;
    Write(data, size);
}

// Grows by at least half, so that small writes do not reallocate each time: from a full capacity
// of 100, one more byte asks for 150, while 200 more ask for 300.
void DynamicArrayStreamWriter::MakeRoom(size_t size) {
    const size_t newSize = _array->size() + size;
    if (newSize > _array->capacity()) {
        _array->GrowCapacity(std::max<size_t>(8, std::max(newSize, _array->capacity() * 3 / 2)));
    }
}

bool DynamicArrayStreamWriter::Write(const void* data, size_t size) {
    // Appending only fails by exhausting memory, which throws.
    MakeRoom(size);
    _array->append(static_cast<const uint8_t*>(data), size);
    return true;
}

// The returned pointer holds only until a later write makes the array grow.
uint8_t* DynamicArrayStreamWriter::WriteInPlace(size_t size) {
    MakeRoom(size);
    const size_t written = _array->size();
    // The caller fills it: no zero fill first.
    _array->resize_for_overwrite(written + size);
    return _array->data() + written;
}

void DynamicArrayStreamWriter::WriteAt(size_t position, const void* data, size_t size, Error& error) {
    // Written so that a huge position or size cannot wrap around the test.
    if (position > _array->size() || size > _array->size() - position) {
        VOKRA_SET_ERROR(error, "Write position out-of-bounds");
        return;
    }
    // memcpy must not be given a null pointer, even for zero bytes.
    if (size > 0) std::memcpy(_array->data() + position, data, size);
}

void SpanStreamReader::Read(void* data, size_t size, Error& error) {
    if (!_reader.Read(data, size)) VOKRA_SET_ERROR(error, "End of stream");
}

}  // namespace vokra

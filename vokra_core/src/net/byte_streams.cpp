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
    const size_t oldSize = _array->size();
    const size_t newSize = oldSize + size;
    if (newSize > _array->capacity()) {
        const size_t capacity = _array->capacity();
        _array->GrowCapacity(std::max<size_t>(8, std::max(newSize, capacity * 3 / 2)));
    }
    _array->resize(newSize);
    if (size > 0) std::memcpy(_array->data() + oldSize, data, size);
}

void DynamicArrayStreamWriter::WriteAt(size_t position, const void* data, size_t size, Error& error) {
    // Written so that a huge position or size cannot wrap around the test.
    if (position > _array->size() || size > _array->size() - position) {
        VOKRA_SET_ERROR(error, "Write position out-of-bounds");
        return;
    }
    if (size > 0) std::memcpy(_array->data() + position, data, size);
}

void SpanStreamReader::Read(void* data, size_t size, Error& error) {
    if (!_reader.Read(data, size)) VOKRA_SET_ERROR(error, "End of stream");
}

}  // namespace vokra

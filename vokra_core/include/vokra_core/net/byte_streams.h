#pragma once

#include <cstddef>
#include <cstdint>

#include "vazoreva/stream.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra {

// The reflection library's byte sink with the reason of a refusal. The boolean form is what the
// reflection writer calls; it loses the reason, which only direct callers see.
class StreamWriter : public VAzoreva::StreamWriter {
public:
    bool Write(const void* data, size_t size) override;
    virtual void Write(const void* data, size_t size, Error& error) = 0;
    // Overwrites bytes already written.
    virtual void WriteAt(size_t position, const void* data, size_t size, Error& error) = 0;
    virtual size_t GetNumBytesWritten() const = 0;
};

class StreamReader : public VAzoreva::StreamReader {
public:
    bool Read(void* data, size_t size) override;
    virtual void Read(void* data, size_t size, Error& error) = 0;
    virtual size_t GetNumBytesRead() const = 0;
};

// Appends to a caller's array, which keeps its own allocator.
class DynamicArrayStreamWriter final : public StreamWriter {
public:
    explicit DynamicArrayStreamWriter(DynamicArray<uint8_t>& array) : _array(&array) {}

    // The reflection writer's form, called once per value: no error object on the way.
    bool Write(const void* data, size_t size) override;
    uint8_t* WriteInPlace(size_t size) override;
    void Write(const void* data, size_t size, Error& error) override;
    void WriteAt(size_t position, const void* data, size_t size, Error& error) override;
    size_t GetNumBytesWritten() const override { return _array->size(); }

private:
    // Grows the capacity as a stream of appends would.
    void MakeRoom(size_t size);

    DynamicArray<uint8_t>* _array;
};

// Reads a caller's bytes in place, through the reflection library's span reader, adding the
// reason of a refusal.
class SpanStreamReader final : public StreamReader {
public:
    SpanStreamReader(const uint8_t* data, size_t size) : _reader({data, size}) {}

    // The reflection reader's form, called once per value: no error object on the way.
    bool Read(void* data, size_t size) override { return _reader.Read(data, size); }
    void Read(void* data, size_t size, Error& error) override;
    size_t GetNumBytesRead() const override { return _reader.GetNumBytesRead(); }
    // Lets the reflection reader refuse a peer's length before it sizes anything by it.
    size_t GetNumBytesRemaining() const override { return _reader.GetNumBytesRemaining(); }
    const uint8_t* ReadInPlace(size_t size) override { return _reader.ReadInPlace(size); }

private:
    VAzoreva::SpanStreamReader _reader;
};

}  // namespace vokra

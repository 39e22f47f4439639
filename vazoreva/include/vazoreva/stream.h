#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vokra_core/utils/span.h"

namespace VAzoreva {

// Non-owning view {data, size}.
template <typename T>
using Span = vokra::Span<T, size_t>;

// Byte sink of the binary form. Write stores all n bytes or none and returns false then.
class StreamWriter {
public:
    virtual bool Write(const void* data, size_t n) = 0;
    virtual ~StreamWriter() = default;

    // A sink whose bytes lie in memory hands out room for the next n there, counted as written,
    // for a caller that fills it at once with bytes it has at hand; null, with nothing written,
    // from any other sink or when n do not fit. The caller fills all n.
    virtual uint8_t* WriteInPlace(size_t /*n*/) { return nullptr; }

    // A sink that only counts bytes, to learn an object's size before it is written, takes n of
    // them without their content and answers true; any other sink answers false, and the caller
    // writes them. A writer that would lay many records out in place first asks this.
    virtual bool CountOnly(size_t /*n*/) { return false; }

    // A sink that hands writes of at least this many bytes on from where the caller has them,
    // rather than copying them, says so: a caller that would lay such bytes out in place first
    // writes them as they are instead. Any other sink answers SIZE_MAX.
    virtual size_t GetPassThroughBytes() const { return SIZE_MAX; }
};

// Byte source of the binary form. Read delivers all n bytes or copies nothing and returns false.
class StreamReader {
public:
    virtual bool Read(void* data, size_t n) = 0;
    virtual ~StreamReader() = default;

    // An upper bound of the bytes this source can still deliver. Lengths and counts that come
    // from the stream are checked against it before anything is sized by them; a source that
    // cannot tell answers SIZE_MAX and is read in bounded steps instead.
    virtual size_t GetNumBytesRemaining() const { return SIZE_MAX; }

    // The bytes that can be read now without waiting for any: all that remain for a source that
    // holds them, fewer for one that receives them as they are read. A container is sized at
    // once only for elements whose bytes are at hand; beyond them it grows with the bytes that
    // come, so that a length or a count alone never makes memory resident.
    virtual size_t GetNumBytesAtHand() const { return GetNumBytesRemaining(); }

    // Waits until at least n bytes are at hand, or all that remain if fewer, and answers how many
    // are at hand then: fewer than that when the source failed. A source that holds its bytes
    // has them at hand already.
    virtual size_t BringToHand(size_t /*n*/) { return GetNumBytesAtHand(); }

    // A source whose bytes at hand lie in memory hands out the next n where they are and steps
    // past them, so that a reader can copy them once into their final place; null, with nothing
    // consumed, from any other source or when fewer than n are at hand. ReadInPlace(0) tells
    // where the next byte is, and GetNumBytesAtHand how many lie there.
    virtual const uint8_t* ReadInPlace(size_t /*n*/) { return nullptr; }
};

// Appends to a byte vector of its own.
class VecStreamWriter final : public StreamWriter {
public:
    VecStreamWriter();
    explicit VecStreamWriter(size_t reserve);

    bool Write(const void* data, size_t n) override;
    uint8_t* WriteInPlace(size_t n) override;

    Span<const uint8_t> GetBytes() const { return {_bytes.get(), _written}; }
    size_t GetNumBytesWritten() const { return _written; }

private:
    // Makes room for n more bytes.
    void Grow(size_t n);

    // Room for _capacity bytes, the first _written of them the stream; never zero-filled, and
    // grown by doubling, so that each write is a copy and nothing else.
    std::unique_ptr<uint8_t[]> _bytes;
    size_t _capacity = 0;
    size_t _written = 0;
};

// Fills a caller's buffer; refuses a write that does not fit whole.
class SpanStreamWriter final : public StreamWriter {
public:
    explicit SpanStreamWriter(Span<uint8_t> bytes) : _bytes(bytes) {}

    bool Write(const void* data, size_t n) override;
    uint8_t* WriteInPlace(size_t n) override;

    Span<uint8_t> GetBytes() const { return {_bytes.data, _written}; }
    size_t GetNumBytesWritten() const { return _written; }

private:
    Span<uint8_t> _bytes;
    size_t _written = 0;
};

// Reads a caller's buffer; refuses a read beyond its end without copying anything.
class SpanStreamReader final : public StreamReader {
public:
    explicit SpanStreamReader(Span<const uint8_t> bytes) : _bytes(bytes) {}

    bool Read(void* data, size_t n) override;

    size_t GetNumBytesRemaining() const override { return _bytes.size - _read; }
    const uint8_t* ReadInPlace(size_t n) override;
    bool HasUnreadBytes() const { return _read != _bytes.size; }
    size_t GetNumBytesRead() const { return _read; }

private:
    Span<const uint8_t> _bytes;
    size_t _read = 0;
};

}  // namespace VAzoreva

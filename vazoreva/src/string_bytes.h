#pragma once

// The binary string form shared by the string kinds and JSON values: u64 length, then the bytes.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "vazoreva/stream.h"

namespace VAzoreva::detail {

inline bool WriteByteString(std::string_view text, StreamWriter& writer) {
    const uint64_t length = text.size();
    if (!writer.Write(&length, sizeof(length))) return false;
    return writer.Write(text.data(), text.size());
}

// Reads the n bytes announced by a stream into target, which ends at length n. The length comes
// from the peer: one the reader cannot back fails before target grows at all, and bytes that are
// not at hand are read in steps, straight into target, so that it grows with the bytes that
// come. Once a mebibyte has come from a reader that can back the rest, target takes room for the
// rest at once, which is address space, not memory, until the bytes fill it.
template <typename String>
bool ReadAnnouncedBytes(StreamReader& reader, uint64_t n, String& target) {
    // Small enough that a step's fill is still in the cache when the bytes overwrite it.
    constexpr uint64_t kStep = uint64_t{256} << 10;
    constexpr uint64_t kBelievedBytes = uint64_t{1} << 20;
    const size_t remaining = reader.GetNumBytesRemaining();
    if (n > remaining) return false;
    // Bytes that lie in memory are copied once, without sizing (and so zero-filling) target first.
    if (const uint8_t* bytes = reader.ReadInPlace(n)) {
        using Char = typename String::value_type;
        target.assign(reinterpret_cast<const Char*>(bytes), reinterpret_cast<const Char*>(bytes) + n);
        return true;
    }
    const bool bounded = remaining != SIZE_MAX;
    const bool atHand = bounded && n <= reader.GetNumBytesAtHand();
    uint64_t done = 0;
    while (done < n) {
        const uint64_t step = atHand ? n : std::min(kStep, n - done);
        if (bounded && done >= kBelievedBytes && target.capacity() < n) target.reserve(n);
        if (target.size() < done + step) target.resize(done + step);
        if (!reader.Read(target.data() + done, step)) return false;
        done += step;
    }
    target.resize(n);
    return true;
}

inline bool ReadLength(StreamReader& reader, uint64_t& length) { return reader.Read(&length, sizeof(length)); }

}  // namespace VAzoreva::detail

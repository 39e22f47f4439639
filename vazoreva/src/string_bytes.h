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
// from the peer: one the reader cannot back fails before target grows at all, and a reader that
// cannot tell what it holds is read in steps, so memory only grows with bytes that arrived.
template <typename String>
bool ReadAnnouncedBytes(StreamReader& reader, uint64_t n, String& target) {
    constexpr uint64_t kUnboundedStep = uint64_t{1} << 20;
    const size_t remaining = reader.GetNumBytesRemaining();
    if (n > remaining) return false;
    // Bytes that lie in memory are copied once, without sizing (and so zero-filling) target first.
    if (const uint8_t* bytes = reader.ReadInPlace(n)) {
        using Char = typename String::value_type;
        target.assign(reinterpret_cast<const Char*>(bytes), reinterpret_cast<const Char*>(bytes) + n);
        return true;
    }
    const bool bounded = remaining != SIZE_MAX;
    uint64_t done = 0;
    while (done < n) {
        const uint64_t step = bounded ? n : std::min(kUnboundedStep, n - done);
        if (target.size() < done + step) target.resize(done + step);
        if (!reader.Read(target.data() + done, step)) return false;
        done += step;
    }
    target.resize(n);
    return true;
}

inline bool ReadLength(StreamReader& reader, uint64_t& length) { return reader.Read(&length, sizeof(length)); }

}  // namespace VAzoreva::detail

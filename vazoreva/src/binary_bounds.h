#pragma once

// Counts that arrive in a byte stream size containers. None is trusted: before a container is
// sized, the count must be backed by the bytes the reader still holds, each element taking at
// least the smallest binary form of its type.

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "vazoreva/stream.h"
#include "vazoreva/type_info.h"

namespace VAzoreva::detail {

// The fewest bytes any object of the type can take in the binary form; 0 when an object can
// take none (a record whose fields are all skipped) or the kind is not known here.
uint64_t MinimumBinarySize(const TypeInfo& type);

// a * b, or UINT64_MAX when that does not fit.
inline uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Runs a step that grows a container; an allocation the system refuses fails the read instead
// of ending the process.
template <typename Step>
bool TryGrow(Step&& step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// Reads count elements announced by the stream: resize(n) sizes the container to n elements,
// readRange(first, last) reads elements [first, last). A reader that knows what it holds must
// back count with minBytes per element (elements whose form can be empty still count one
// byte, so that a count alone never sizes anything), with bytes at hand: those of a reader that
// receives them as they are read are brought to hand first. Then the container is sized once.
// A container that leaves the room it is sized to unfilled (growsUnfilled: raw elements, which
// the read fills straight from the stream) instead grows with the elements that arrive until a
// mebibyte of them has, then takes room for the rest at once. A reader that cannot tell what it
// holds is read in steps of about a mebibyte of elements, so memory only grows with elements that
// arrived.
template <typename Resize, typename ReadRange>
bool ReadAnnouncedElements(StreamReader& reader, uint64_t count, uint64_t minBytes, uint64_t bytesInMemory,
                           bool growsUnfilled, Resize&& resize, ReadRange&& readRange) {
    constexpr uint64_t kStepBytes = uint64_t{1} << 20;
    const uint64_t memoryPerElement = std::max<uint64_t>(1, bytesInMemory);
    if (count > SIZE_MAX / memoryPerElement) return false;
    const uint64_t step = std::max<uint64_t>(1, kStepBytes / memoryPerElement);
    const auto readInSteps = [&](bool believeAfterAStep) {
        for (uint64_t done = 0; done < count;) {
            const uint64_t next = believeAfterAStep && done >= step ? count : done + std::min(step, count - done);
            if (!TryGrow([&] { return resize(next); }) || !readRange(done, next)) return false;
            done = next;
        }
        return true;
    };
    const size_t remaining = reader.GetNumBytesRemaining();
    if (remaining == SIZE_MAX && count != 0) return readInSteps(false);
    const uint64_t elementBytes = std::max<uint64_t>(1, minBytes);
    if (count > remaining / elementBytes) return false;
    // Counts that size nothing need no bytes at hand: the elements are read as they come.
    if (bytesInMemory != 0 && count * elementBytes > reader.GetNumBytesAtHand()) {
        if (growsUnfilled) return readInSteps(true);
        if (reader.BringToHand(count * elementBytes) < count * elementBytes) return false;
    }
    return TryGrow([&] { return resize(count); }) && readRange(0, count);
}

inline bool ReadCount(StreamReader& reader, uint64_t& count) { return reader.Read(&count, sizeof(count)); }
inline bool WriteCount(StreamWriter& writer, uint64_t count) { return writer.Write(&count, sizeof(count)); }

}  // namespace VAzoreva::detail

#pragma once

// Objects whose binary form is their memory are read with one copy. A bool object may only hold
// 0 or 1, so after such a copy every byte that holds a bool is made 0 or 1: any other byte from
// the stream means true, as it does for a bool read on its own.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vazoreva/type_info.h"

namespace VAzoreva::detail {

// Offsets of the bytes holding bools inside one object of a memcpy-safe type, in ascending order
// of the fields.
std::vector<uint64_t> CollectRawBoolOffsets(const TypeInfo& type);

// Whether an object's binary form is exactly its sizeInBytes bytes of memory, so that a run of
// them is written and read as one block.
bool IsBinaryFormItsMemory(const TypeInfo& type);

inline void NormalizeRawBools(void* first, size_t count, uint64_t stride, const std::vector<uint64_t>& offsets) {
    if (offsets.empty()) return;
    auto* bytes = static_cast<uint8_t*>(first);
    for (size_t i = 0; i < count; ++i, bytes += stride) {
        for (const uint64_t offset : offsets) bytes[offset] = bytes[offset] != 0 ? 1 : 0;
    }
}

}  // namespace VAzoreva::detail

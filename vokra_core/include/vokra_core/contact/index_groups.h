#pragma once

#include <cstdint>

#include "vokra_core/utils/allocator.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// A run of consecutive indices: local positions localStart .. localStart + count - 1 map to
// global indices globalStart .. globalStart + count - 1. In a block addition "local" is the row
// or column of the dense block and "global" that of the target matrix.
struct IndexGroup {
    int32_t localStart;
    int32_t globalStart;
    int32_t count;
};

struct IndexGroups {
    DynamicArray<IndexGroup> groups;
};

// Splits `indices` into runs of consecutive values (at most three long with limitToTriples),
// sorted by globalStart; groups with equal globalStart come in no particular order. The result's
// array takes exactly one block of indices.size groups from `allocator`, none for no indices.
IndexGroups CreateIndexGroups(Span<const int> indices, bool limitToTriples, Allocator* allocator);

}  // namespace vokra

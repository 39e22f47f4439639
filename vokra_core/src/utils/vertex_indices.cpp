#include "vokra_core/utils/vertex_indices.h"

#include <algorithm>
#include <limits>

namespace vokra {

namespace {

// Indices are read as unsigned: a negative one becomes at least 2^31, and the count is held below
// that, past which no int32 names a vertex anyway. The largest one is taken rather than a flag
// kept, so that the loop over a million triangles vectorises.
uint32_t IndexLimit(size_t vertexCount) {
    constexpr size_t kNoIndexBeyond = static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1;
    return static_cast<uint32_t>(std::min(vertexCount, kNoIndexBeyond));
}

bool Below(size_t indexCount, uint32_t largest, size_t vertexCount) {
    return indexCount == 0 || largest < IndexLimit(vertexCount);
}

}  // namespace

bool IndicesInside(Span<const int32_t> indices, size_t vertexCount) {
    uint32_t largest = 0;
    for (const int32_t index : indices) largest = std::max(largest, static_cast<uint32_t>(index));
    return Below(indices.size, largest, vertexCount);
}

bool CopyIndicesInside(Span<const int32_t> indices, size_t vertexCount, int32_t* __restrict out) {
    const int32_t* __restrict in = indices.data;
    uint32_t largest = 0;
    for (size_t i = 0; i < indices.size; ++i) {
        out[i] = in[i];
        largest = std::max(largest, static_cast<uint32_t>(in[i]));
    }
    return Below(indices.size, largest, vertexCount);
}

// Refusals are rare: the fast pass answers for the indices that pass, and only a refused array
// is walked again to find where.
size_t FindIndexOutside(Span<const int32_t> indices, size_t vertexCount) {
    if (IndicesInside(indices, vertexCount)) return indices.size;
    const uint32_t limit = IndexLimit(vertexCount);
    size_t i = 0;
    while (i < indices.size && static_cast<uint32_t>(indices[i]) < limit) ++i;
    return i;
}

}  // namespace vokra

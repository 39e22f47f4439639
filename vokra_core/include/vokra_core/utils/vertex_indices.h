#pragma once

// Whether indices address vertices: the one check that indices from outside (a peer, a file, a
// caller) get before anything reads vertices through them. An index names a vertex when
// 0 <= index < vertexCount.

#include <cstddef>
#include <cstdint>

#include "vokra_core/utils/span.h"

namespace vokra {

// Whether every index names one of vertexCount vertices; true when there are none.
bool IndicesInside(Span<const int32_t> indices, size_t vertexCount);

// The same while the indices are copied to out, which holds indices.size elements: one pass over
// the bytes checks and stores them. out is written whole either way.
bool CopyIndicesInside(Span<const int32_t> indices, size_t vertexCount, int32_t* out);

// The position of the first index that names no vertex, or indices.size when every one does:
// for the message of a refusal.
size_t FindIndexOutside(Span<const int32_t> indices, size_t vertexCount);

}  // namespace vokra

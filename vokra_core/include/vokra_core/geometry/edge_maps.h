#pragma once

// Which triangles meet at each undirected edge of a triangle list.

#include <unordered_map>

#include "vokra_core/geometry/edge_key.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// Edge key to the triangles using that edge, ascending, a triangle listed once per edge of it
// with that key. The visiting order of the entries means nothing.
using EdgeToElementsMap = std::unordered_map<NdArray<int, 2>, DynamicArray<int>, Int2Hash>;

EdgeToElementsMap GenerateEdgeToElementsMap(const Span<const NdArray<int, 3>>& triangles);

// Every edge is used by at least two triangles; an empty map is closed.
bool IsMeshClosed(const EdgeToElementsMap& map);

}  // namespace vokra

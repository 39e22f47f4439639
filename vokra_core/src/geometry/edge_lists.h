#pragma once

// Distinct-edge lists of the meshes, sorted by Int2Less.

#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"

namespace vokra::details {

// The distinct edges of a list of edge uses (keys, smaller node first), sorted; the edges used
// exactly once are also appended to *single when it is given. Sorts uses in place.
DynamicArray<NdArray<int, 2>> DistinctEdges(DynamicArray<NdArray<int, 2>>& uses, DynamicArray<NdArray<int, 2>>* single);

// The edges with both ends replaced by their positions in the ascending list of active nodes.
DynamicArray<NdArray<int, 2>> EdgesInActiveNodes(const DynamicArray<NdArray<int, 2>>& edges,
                                                 const DynamicArray<int32_t>& activeNodes);

}  // namespace vokra::details

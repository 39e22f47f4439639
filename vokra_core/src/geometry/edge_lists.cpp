/*
 * Reduces a list of edge uses to its distinct edges and rewrites edge ends as positions in a
 * sorted subset of nodes.
 */
#include "edge_lists.h"

#include <algorithm>

#include "vokra_core/geometry/edge_key.h"

namespace vokra::details {

DynamicArray<NdArray<int, 2>> DistinctEdges(DynamicArray<NdArray<int, 2>>& uses, DynamicArray<NdArray<int, 2>>* single) {
    // Sorting and counting equal runs needs no map and gives the Int2Less order directly.
    std::sort(uses.begin(), uses.end(), Int2Less());
    DynamicArray<NdArray<int, 2>> edges;
    for (size_t i = 0; i < uses.size();) {
        size_t end = i + 1;
        while (end < uses.size() && uses[end] == uses[i]) ++end;
        edges.push_back(uses[i]);
        // A run of length one is an edge used once: uses (0,1), (0,1), (1,2) give the edges (0,1),
        // (1,2) and append only (1,2) to single.
        if (single != nullptr && end - i == 1) single->push_back(uses[i]);
        i = end;
    }
    return edges;
}

DynamicArray<NdArray<int, 2>> EdgesInActiveNodes(const DynamicArray<NdArray<int, 2>>& edges,
                                                 const DynamicArray<int32_t>& activeNodes) {
    // Both ends of an edge must be in activeNodes, since lower_bound yields an insertion point for
    // anything else. With active nodes 2, 5, 9, node 5 becomes 1.
    auto position = [&](int node) {
        return static_cast<int>(std::lower_bound(activeNodes.begin(), activeNodes.end(), node) - activeNodes.begin());
    };
    DynamicArray<NdArray<int, 2>> renumbered;
    renumbered.reserve(edges.size());
    for (const NdArray<int, 2>& edge : edges) renumbered.push_back({position(edge[0]), position(edge[1])});
    return renumbered;
}

}  // namespace vokra::details

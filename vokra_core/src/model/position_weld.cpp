#include "vokra_core/model/position_weld.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

namespace vokra::model {

namespace {

// A position's three coordinates as bits, then the node: equal positions sort together, the
// first node of each leading.
using NodeKey = unsigned __int128;

uint32_t BitsOf(float value) { return std::bit_cast<uint32_t>(value == 0.0f ? 0.0f : value); }

NodeKey KeyOf(const float* p, size_t node) {
    return (NodeKey{BitsOf(p[0])} << 96) | (NodeKey{BitsOf(p[1])} << 64) | (NodeKey{BitsOf(p[2])} << 32) |
           NodeKey{static_cast<uint32_t>(node)};
}

bool SamePosition(NodeKey a, NodeKey b) { return (a >> 32) == (b >> 32); }

}  // namespace

size_t WeldPositions(const float* positions, size_t count, int32_t* vertexOfNode, int32_t* firstNodeOf) {
    const std::unique_ptr<NodeKey[]> keys(new NodeKey[count]);
    for (size_t node = 0; node < count; ++node) keys[node] = KeyOf(positions + 3 * node, node);
    std::sort(keys.get(), keys.get() + count);
    // Each node first learns the first node at its position, which comes no later than itself...
    for (size_t i = 0, first = 0; i < count; ++i) {
        if (!SamePosition(keys[i], keys[first])) first = i;
        vertexOfNode[static_cast<uint32_t>(keys[i])] = static_cast<int32_t>(static_cast<uint32_t>(keys[first]));
    }
    // ...so one pass in node order numbers the first ones and hands their numbers on.
    size_t vertexCount = 0;
    for (size_t node = 0; node < count; ++node) {
        const size_t first = static_cast<size_t>(vertexOfNode[node]);
        if (first == node) {
            firstNodeOf[vertexCount] = static_cast<int32_t>(node);
            vertexOfNode[node] = static_cast<int32_t>(vertexCount++);
        } else {
            vertexOfNode[node] = vertexOfNode[first];
        }
    }
    return vertexCount;
}

bool AllFinite(const float* values, size_t count) {
    return std::all_of(values, values + count, [](float value) { return std::isfinite(value); });
}

}  // namespace vokra::model

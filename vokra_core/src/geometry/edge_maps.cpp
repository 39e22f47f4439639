/*
 * Collects the triangles around each edge and judges closedness from their number.
 */
#include "vokra_core/geometry/edge_maps.h"

#include <cstdint>

namespace vokra {

EdgeToElementsMap GenerateEdgeToElementsMap(const Span<const NdArray<int, 3>>& triangles) {
    EdgeToElementsMap map;
    const auto count = static_cast<int32_t>(triangles.size);
    if (count <= 0) return map;
    // In a closed mesh two triangles share each edge, giving 3/2 edges per triangle: a
    // tetrahedron's 4 faces have 6.
    map.reserve(static_cast<size_t>(count) * 3 / 2);
    for (int32_t t = 0; t < count; ++t) {
        const NdArray<int, 3>& n = triangles[static_cast<size_t>(t)];
        // Edge j lies opposite corner j.
        for (int j = 0; j < 3; ++j) map[MakeEdgeKey(n[(j + 1) % 3], n[(j + 2) % 3])].push_back(t);
    }
    return map;
}

bool IsMeshClosed(const EdgeToElementsMap& map) {
    for (const auto& entry : map) {
        // Three or more triangles also pass, as does an empty map.
        if (entry.second.size() < 2) return false;
    }
    return true;
}

}  // namespace vokra

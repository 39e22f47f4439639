/*
 * Finds the triangle nearest to a point by measuring every one in index order, without a tree, and
 * returns its index.
 */
#include <cmath>

#include "triangle_distance.h"
#include "vokra_core/geometry/geometry_utils.h"
#include "vokra_core/geometry/simd_math.h"

namespace vokra {

int ClosestFacePointTriangularMesh(const NdArray<float, 3>& point, Span<const NdArray<float, 3>> coordinates,
                                   Span<const NdArray<int, 3>> triangles) {
    const __m128 p = details::LoadPoint(point);
    int best = -1;
    // A NaN or infinite distance is never below this start value, so such triangles are passed
    // over; if none qualifies, or the span is empty, the result is -1.
    float bestDistance = details::kInfinity;
    for (size_t t = 0; t < triangles.size; ++t) {
        const NdArray<int, 3>& corners = triangles[t];
        const __m128 a = details::LoadPoint(coordinates, static_cast<size_t>(corners[0]));
        const __m128 b = details::LoadPoint(coordinates, static_cast<size_t>(corners[1]));
        const __m128 c = details::LoadPoint(coordinates, static_cast<size_t>(corners[2]));
        // Roots are compared, so squared distances that round to the same root count as a tie.
        const float distance = std::sqrt(details::Lane0(details::PointTriangleDistanceSqr(p, a, b, c)));
        // Strictly smaller: of equally near triangles the first stays.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(t);
        }
    }
    return best;
}

}  // namespace vokra

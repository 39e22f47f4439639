/*
 * Computes axis-aligned boxes of point sets: plain coordinates, coordinates plus displacements, or
 * an indexed subset of the displaced ones. Each entry point hands a lambda that yields its i-th
 * point to one shared loop, which folds the points into running minima and maxima and reduces
 * those to a single box. An empty set gives a default Aabb.
 */
#include <immintrin.h>

#include "check.h"
#include "vokra_core/geometry/geometry_utils.h"
#include "vokra_core/geometry/simd_math.h"

namespace vokra {

namespace {

using details::LoadPoint;

// Running bounds in eight independent pairs of registers, so that eight points per step do not
// wait on one another's minimum.
struct Bounds8 {
    __m128 lo[8];
    __m128 hi[8];

    // All pairs start at a real point, so a pair that receives no other point leaves the result
    // unchanged.
    explicit Bounds8(__m128 first) {
        for (int k = 0; k < 8; ++k) lo[k] = hi[k] = first;
    }

    void Add(int lane, __m128 p) {
        lo[lane] = _mm_min_ps(lo[lane], p);
        hi[lane] = _mm_max_ps(hi[lane], p);
    }

    Aabb Reduce() const {
        __m128 l = lo[0], h = hi[0];
        for (int k = 1; k < 8; ++k) {
            l = _mm_min_ps(l, lo[k]);
            h = _mm_max_ps(h, hi[k]);
        }
        return details::MakeAabb(l, h);
    }
};

// Bounds of point(0) ... point(count - 1), eight per step once there are eight.
template <typename PointAt>
Aabb BoundsOf(size_t count, const PointAt& point) {
    if (count == 0) return Aabb();
    Bounds8 bounds(point(0));
    size_t i = 1;
    // Point 0 is already the seed, so with 12 points one step takes 1 to 8 and the loop below puts
    // 9 to 11 into pair 0.
    for (; i + 8 <= count; i += 8) {
        for (int k = 0; k < 8; ++k) bounds.Add(k, point(i + k));
    }
    for (; i < count; ++i) bounds.Add(0, point(i));
    return bounds.Reduce();
}

bool SameSizes(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<float, 3>> displacements) {
    const bool same = coordinates.size == displacements.size;
    VOKRA_GEOMETRY_CHECK(same, "coordinates.size() == displacements.size()", "");
    return same;
}

}  // namespace

Aabb CalcAabb(Span<const NdArray<float, 3>> coordinates) {
    return BoundsOf(coordinates.size, [&](size_t i) { return LoadPoint(coordinates, i); });
}

Aabb CalcAabbWithDisplacements(Span<const NdArray<float, 3>> coordinates,
                               Span<const NdArray<float, 3>> displacements) {
    if (!SameSizes(coordinates, displacements)) return Aabb();
    return BoundsOf(coordinates.size, [&](size_t i) {
        return _mm_add_ps(LoadPoint(coordinates, i), LoadPoint(displacements, i));
    });
}

// Nothing here relies on the indices being sorted, but each must be non-negative and below
// coordinates.size.
Aabb CalcAabbWithSortedIndices(Span<const NdArray<float, 3>> coordinates,
                               Span<const NdArray<float, 3>> displacements, Span<const int> indices) {
    if (!SameSizes(coordinates, displacements)) return Aabb();
    return BoundsOf(indices.size, [&](size_t i) {
        const auto k = static_cast<size_t>(indices[i]);
        return _mm_add_ps(LoadPoint(coordinates, k), LoadPoint(displacements, k));
    });
}

}  // namespace vokra

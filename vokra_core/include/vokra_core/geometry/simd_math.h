#pragma once

// Four-lane helpers of the geometry kernels. Points travel as (x, y, z, w) registers whose
// fourth lane the kernels ignore unless a function says otherwise.

#include <immintrin.h>

#include <cstddef>
#include <limits>

#include "vokra_core/geometry/shapes.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/simd.h"
#include "vokra_core/utils/span.h"

namespace vokra::details {

// Smallest normal float: added to lengths before dividing so that a zero vector stays zero.
inline constexpr float kTinyFloat = 1.1754944e-38f;
inline constexpr float kFloatEpsilon = 1.1920929e-7f;
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

// (x, y, z, 0) from three floats, reading no further.
inline __m128 Load3(const float* p) {
    const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));  // unaligned
    return _mm_movelh_ps(xy, _mm_load_ss(p + 2));
}

// (x, y, z, garbage): the fourth float belongs to whatever follows the point in memory.
inline __m128 Load4(const float* p) { return _mm_loadu_ps(p); }

// Point i of a span, read with one four-float load unless it is the span's last point.
inline __m128 LoadPoint(Span<const NdArray<float, 3>> points, size_t i) {
    return i + 1 < points.size ? Load4(points[i].data()) : Load3(points[i].data());
}

inline __m128 LoadPoint(const NdArray<float, 3>& p) { return Load3(p.data()); }
inline __m128 Load(const Simd4f& v) { return _mm_load_ps(v.lanes); }

inline Simd4f ToSimd4f(__m128 v) {
    Simd4f result;
    _mm_store_ps(result.lanes, v);
    return result;
}

inline NdArray<float, 3> ToVector3(__m128 v) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return {lanes[0], lanes[1], lanes[2]};
}

inline float Lane0(__m128 v) { return _mm_cvtss_f32(v); }

// Lanes 0-2 of v with w in lane 3.
inline __m128 WithW(__m128 v, float w) { return _mm_blend_ps(v, _mm_set1_ps(w), 0x8); }

// Dot product of lanes 0-2, replicated in all four lanes.
inline __m128 Dot3(__m128 a, __m128 b) { return _mm_dp_ps(a, b, 0x7F); }

// Cross product of lanes 0-2; lane 3 is 0 when both fourth lanes are finite.
inline __m128 Cross3(__m128 a, __m128 b) {
    const __m128 aYzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 bYzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 c = _mm_fmsub_ps(a, bYzx, _mm_mul_ps(aYzx, b));
    return _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 2, 1));
}

// The box with lanes 0-2 of lo and hi as its corners, 1.0 in both fourth floats.
inline Aabb MakeAabb(__m128 lo, __m128 hi) {
    Aabb box;
    box.min = ToVector3(lo);
    box.max = ToVector3(hi);
    return box;
}

inline __m128 LoadMin(const Aabb& box) { return _mm_load_ps(box.min.data()); }
inline __m128 LoadMax(const Aabb& box) { return _mm_load_ps(box.max.data()); }

}  // namespace vokra::details

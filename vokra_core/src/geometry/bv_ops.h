#pragma once

// The operations of the two bounding-volume kinds of the BVH trees, as overloads on Aabb and
// Sphere so that the tree code is written once.

#include <immintrin.h>

#include <cmath>
#include <limits>

#include "vokra_core/geometry/shapes.h"
#include "vokra_core/geometry/simd_math.h"

namespace vokra::details {

inline __m128 Center(const Aabb& box) { return _mm_mul_ps(_mm_add_ps(LoadMin(box), LoadMax(box)), _mm_set1_ps(0.5f)); }

// The box of an element's volume: the volume itself, or the cube around a sphere.
inline Aabb BoxOf(const Aabb& box) { return box; }
inline Aabb BoxOf(const Sphere& sphere) {
    const __m128 c = LoadPoint(sphere.center);
    const __m128 r = _mm_set1_ps(sphere.radius);
    return MakeAabb(_mm_sub_ps(c, r), _mm_add_ps(c, r));
}

inline Aabb Union(const Aabb& a, const Aabb& b) {
    return MakeAabb(_mm_min_ps(LoadMin(a), LoadMin(b)), _mm_max_ps(LoadMax(a), LoadMax(b)));
}

// The smallest sphere around s and t when neither holds the other.
inline Sphere Merge(const Sphere& s, const Sphere& t) {
    const __m128 cs = LoadPoint(s.center), ct = LoadPoint(t.center);
    const __m128 offset = _mm_sub_ps(cs, ct);
    const float d = std::sqrt(Lane0(Dot3(offset, offset)));
    if (s.radius - t.radius - d >= 0.0f) return s;
    if (t.radius - s.radius - d >= 0.0f) return t;
    const __m128 shift = _mm_mul_ps(_mm_div_ps(offset, _mm_set1_ps(d)), _mm_set1_ps(s.radius - t.radius));
    const __m128 center = _mm_mul_ps(_mm_add_ps(_mm_add_ps(cs, ct), shift), _mm_set1_ps(0.5f));
    return Sphere{ToVector3(center), (d + s.radius + t.radius) * 0.5f};
}

// Volumes of inner nodes at build time: the box itself, or the sphere around it.
template <typename Bv>
Bv FromBox(const Aabb& box);
template <>
inline Aabb FromBox<Aabb>(const Aabb& box) { return box; }
template <>
inline Sphere FromBox<Sphere>(const Aabb& box) {
    const __m128 diagonal = _mm_sub_ps(LoadMax(box), LoadMin(box));
    return Sphere{ToVector3(Center(box)), 0.5f * std::sqrt(Lane0(Dot3(diagonal, diagonal)))};
}

// Joins a node's running volume with one more: the union of boxes, the merge of spheres.
inline Aabb Join(const Aabb& a, const Aabb& b) { return Union(a, b); }
inline Sphere Join(const Sphere& a, const Sphere& b) { return Merge(a, b); }

// Inclusive overlap; a comparison with a NaN fails.
inline bool Overlap(const Aabb& a, const Aabb& b) {
    const __m128 ok = _mm_and_ps(_mm_cmple_ps(LoadMin(a), LoadMax(b)), _mm_cmple_ps(LoadMin(b), LoadMax(a)));
    return (_mm_movemask_ps(ok) & 0x7) == 0x7;
}
inline bool Overlap(const Sphere& a, const Sphere& b) {
    const __m128 d = _mm_sub_ps(LoadPoint(a.center), LoadPoint(b.center));
    const float reach = a.radius + b.radius;
    return reach * reach >= Lane0(Dot3(d, d));
}

// Each gap that a lower bound is made of is shrunk by this fraction of the magnitudes it is
// computed from (a few units in the last place of them), so that rounding never lifts a node's
// bound above the computed distance of an element inside it: near ties are then decided by the
// elements' own distances, as a search of every element decides them.
inline constexpr float kBoundSlack = 32.0f * kFloatEpsilon;

// Lower bound of the squared distance from p to anything inside the volume: the squared
// distance outside it, minus the squared depth inside it; not a number when the volume or the
// point is not, so that the caller's comparison prunes it. The fourth lanes are ignored.
inline float LowerBoundSqr(__m128 lo, __m128 hi, __m128 p) {
    const __m128 absMask = _mm_set1_ps(-0.0f);
    const __m128 half = _mm_mul_ps(_mm_sub_ps(hi, lo), _mm_set1_ps(0.5f));
    const __m128 center = _mm_mul_ps(_mm_add_ps(lo, hi), _mm_set1_ps(0.5f));
    const __m128 offset = _mm_andnot_ps(absMask, _mm_sub_ps(p, center));
    const __m128 scale = _mm_add_ps(_mm_add_ps(offset, half), _mm_andnot_ps(absMask, center));
    const __m128 q = _mm_sub_ps(_mm_sub_ps(offset, half), _mm_mul_ps(_mm_set1_ps(kBoundSlack), scale));
    if ((_mm_movemask_ps(_mm_cmpunord_ps(q, q)) & 0x7) != 0) return std::numeric_limits<float>::quiet_NaN();
    const __m128 outside = _mm_max_ps(q, _mm_setzero_ps());
    const __m128 largest = _mm_max_ps(_mm_max_ps(q, _mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 0, 2, 1))),
                                      _mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 1, 0, 2)));
    const float depth = Lane0(_mm_min_ss(largest, _mm_setzero_ps()));
    return Lane0(Dot3(outside, outside)) - depth * depth;
}
inline float LowerBoundSqr(const Aabb& box, __m128 p) { return LowerBoundSqr(LoadMin(box), LoadMax(box), p); }

inline float LowerBoundSqr(const Sphere& sphere, __m128 p) {
    const __m128 c = LoadPoint(sphere.center);
    const __m128 d = _mm_sub_ps(p, c);
    const __m128 absCenter = _mm_andnot_ps(_mm_set1_ps(-0.0f), c);
    const float largestCenter = std::fmax(std::fmax(absCenter[0], absCenter[1]), absCenter[2]);
    const float gap = std::sqrt(Lane0(Dot3(d, d)));
    const float s = gap - sphere.radius - kBoundSlack * (gap + std::fabs(sphere.radius) + largestCenter);
    return s * std::fabs(s);
}

// The bounds of two boxes at once, one per half of an eight-lane register, by the operations of
// LowerBoundSqr lane for lane.
inline void LowerBoundsSqr(const Aabb& a, const Aabb& b, __m128 p, float& boundA, float& boundB) {
    const __m256 absMask = _mm256_set1_ps(-0.0f);
    const __m256 lo = _mm256_set_m128(LoadMin(b), LoadMin(a)), hi = _mm256_set_m128(LoadMax(b), LoadMax(a));
    const __m256 point = _mm256_set_m128(p, p);
    const __m256 half = _mm256_mul_ps(_mm256_sub_ps(hi, lo), _mm256_set1_ps(0.5f));
    const __m256 center = _mm256_mul_ps(_mm256_add_ps(lo, hi), _mm256_set1_ps(0.5f));
    const __m256 offset = _mm256_andnot_ps(absMask, _mm256_sub_ps(point, center));
    const __m256 scale = _mm256_add_ps(_mm256_add_ps(offset, half), _mm256_andnot_ps(absMask, center));
    const __m256 q = _mm256_sub_ps(_mm256_sub_ps(offset, half), _mm256_mul_ps(_mm256_set1_ps(kBoundSlack), scale));
    const int nan = _mm256_movemask_ps(_mm256_cmp_ps(q, q, _CMP_UNORD_Q));
    const __m256 outside = _mm256_max_ps(q, _mm256_setzero_ps());
    const __m256 largest = _mm256_max_ps(_mm256_max_ps(q, _mm256_permute_ps(q, _MM_SHUFFLE(3, 0, 2, 1))),
                                         _mm256_permute_ps(q, _MM_SHUFFLE(3, 1, 0, 2)));
    const __m256 depth = _mm256_min_ps(largest, _mm256_setzero_ps());
    const __m256 squares = _mm256_dp_ps(outside, outside, 0x7F);
    const __m256 bounds = _mm256_sub_ps(squares, _mm256_mul_ps(depth, depth));
    const float kNan = std::numeric_limits<float>::quiet_NaN();
    boundA = (nan & 0x07) != 0 ? kNan : _mm256_cvtss_f32(bounds);
    boundB = (nan & 0x70) != 0 ? kNan : _mm_cvtss_f32(_mm256_extractf128_ps(bounds, 1));
}
inline void LowerBoundsSqr(const Sphere& a, const Sphere& b, __m128 p, float& boundA, float& boundB) {
    boundA = LowerBoundSqr(a, p);
    boundB = LowerBoundSqr(b, p);
}
}  // namespace vokra::details

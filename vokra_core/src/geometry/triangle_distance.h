#pragma once

// Squared distance from a point to a triangle, shared by the nearest-triangle search and the
// mesh BVH objects, which call it once per visited element.

#include <immintrin.h>

#include <cmath>

#include "simd_math.h"

namespace vokra::details {

// Squared distance from p to the segment from x to y.
inline float PointSegmentDistanceSqr(__m128 p, __m128 x, __m128 y) {
    const __m128 e = _mm_sub_ps(y, x);
    const float length2 = Lane0(Dot3(e, e));
    float t = Lane0(Dot3(_mm_sub_ps(y, p), e)) / (length2 > kTinyFloat ? length2 : kTinyFloat);
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const __m128 onSegment = _mm_fmadd_ps(_mm_set1_ps(t), x, _mm_mul_ps(_mm_set1_ps(1.0f - t), y));
    const __m128 d = _mm_sub_ps(p, onSegment);
    return Lane0(Dot3(d, d));
}

// Squared distance from p to the triangle (a, b, c), replicated in all lanes; fourth lanes are
// ignored. A triangle without area (its normal's squared length below the smallest normal
// float) has no plane to project on: it is measured to its nearest edge, which is the distance
// to the segment or point it has collapsed to.
inline __m128 PointTriangleDistanceSqr(__m128 p, __m128 a, __m128 b, __m128 c) {
    const __m128 e0 = _mm_sub_ps(b, a);
    const __m128 e1 = _mm_sub_ps(c, b);
    const __m128 e2 = _mm_sub_ps(a, c);
    const __m128 n = Cross3(e0, e1);
    const float normal2 = Lane0(Dot3(n, n));
    const bool flat = !(normal2 >= kTinyFloat);
    const __m128 pa = _mm_sub_ps(p, a);
    const bool outsideAB = flat || Lane0(Dot3(pa, Cross3(e0, n))) > 0.0f;
    const bool outsideBC = flat || Lane0(Dot3(_mm_sub_ps(p, b), Cross3(e1, n))) > 0.0f;
    const bool outsideCA = flat || Lane0(Dot3(_mm_sub_ps(p, c), Cross3(e2, n))) > 0.0f;
    if (!outsideAB && !outsideBC && !outsideCA) {
        const float height = Lane0(Dot3(pa, n)) / std::sqrt(normal2);
        return _mm_set1_ps(height * height);
    }
    float best = kInfinity;
    // A NaN never compares smaller, so it is skipped.
    if (outsideAB) {
        const float d = PointSegmentDistanceSqr(p, a, b);
        if (d < best) best = d;
    }
    if (outsideBC) {
        const float d = PointSegmentDistanceSqr(p, b, c);
        if (d < best) best = d;
    }
    if (outsideCA) {
        const float d = PointSegmentDistanceSqr(p, c, a);
        if (d < best) best = d;
    }
    return _mm_set1_ps(best);
}

}  // namespace vokra::details

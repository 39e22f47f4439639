#pragma once

// Squared distance from a point to a triangle, shared by the nearest-triangle search and the
// mesh BVH objects, which call it once per visited element.

#include <immintrin.h>

#include <cmath>

#include "vokra_core/geometry/simd_math.h"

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

// Eight points or vectors, one coordinate per register.
struct Vector8 {
    __m256 x, y, z;
};

// Lanes 0-2 of eight points.
inline Vector8 Transpose8(const __m128 (&points)[8]) {
    const __m256 t0 = _mm256_set_m128(points[4], points[0]), t1 = _mm256_set_m128(points[5], points[1]);
    const __m256 t2 = _mm256_set_m128(points[6], points[2]), t3 = _mm256_set_m128(points[7], points[3]);
    const __m256 xy01 = _mm256_unpacklo_ps(t0, t1), zw01 = _mm256_unpackhi_ps(t0, t1);
    const __m256 xy23 = _mm256_unpacklo_ps(t2, t3), zw23 = _mm256_unpackhi_ps(t2, t3);
    return {_mm256_shuffle_ps(xy01, xy23, _MM_SHUFFLE(1, 0, 1, 0)), _mm256_shuffle_ps(xy01, xy23, _MM_SHUFFLE(3, 2, 3, 2)),
            _mm256_shuffle_ps(zw01, zw23, _MM_SHUFFLE(1, 0, 1, 0))};
}

inline Vector8 Sub8(const Vector8& a, const Vector8& b) {
    return {_mm256_sub_ps(a.x, b.x), _mm256_sub_ps(a.y, b.y), _mm256_sub_ps(a.z, b.z)};
}

// A product the compiler may not fuse into the addition that uses it: it contracts a * b + c
// into one fused operation otherwise, which rounds once where Dot3 rounds twice.
inline __m256 Rounded(__m256 v) {
    asm("" : "+x"(v));
    return v;
}

// The operations of Dot3 and Cross3 lane for lane, so that each lane rounds as they do: the
// dot product rounds each product, adds x and y first, then z; each cross component is one
// fused multiply-subtract of a rounded product.
inline __m256 Dot8(const Vector8& a, const Vector8& b) {
    const __m256 xy = _mm256_add_ps(Rounded(_mm256_mul_ps(a.x, b.x)), Rounded(_mm256_mul_ps(a.y, b.y)));
    return _mm256_add_ps(Rounded(xy), Rounded(_mm256_mul_ps(a.z, b.z)));
}
inline Vector8 Cross8(const Vector8& a, const Vector8& b) {
    return {_mm256_fmsub_ps(a.y, b.z, _mm256_mul_ps(a.z, b.y)), _mm256_fmsub_ps(a.z, b.x, _mm256_mul_ps(a.x, b.z)),
            _mm256_fmsub_ps(a.x, b.y, _mm256_mul_ps(a.y, b.x))};
}

// PointSegmentDistanceSqr of eight segments.
inline __m256 PointSegmentDistanceSqr8(const Vector8& p, const Vector8& x, const Vector8& y) {
    const Vector8 e = Sub8(y, x);
    const __m256 length2 = Dot8(e, e);
    const __m256 tiny = _mm256_set1_ps(kTinyFloat);
    const __m256 divisor = _mm256_blendv_ps(tiny, length2, _mm256_cmp_ps(length2, tiny, _CMP_GT_OQ));
    __m256 t = _mm256_div_ps(Dot8(Sub8(y, p), e), divisor);
    t = _mm256_blendv_ps(t, _mm256_setzero_ps(), _mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_LT_OQ));
    t = _mm256_blendv_ps(t, _mm256_set1_ps(1.0f), _mm256_cmp_ps(t, _mm256_set1_ps(1.0f), _CMP_GT_OQ));
    const __m256 s = _mm256_sub_ps(_mm256_set1_ps(1.0f), t);
    const Vector8 onSegment{_mm256_fmadd_ps(t, x.x, _mm256_mul_ps(s, y.x)), _mm256_fmadd_ps(t, x.y, _mm256_mul_ps(s, y.y)),
                            _mm256_fmadd_ps(t, x.z, _mm256_mul_ps(s, y.z))};
    const Vector8 d = Sub8(p, onSegment);
    return Dot8(d, d);
}

// PointTriangleDistanceSqr of eight triangles, equal to it bit for bit in every lane (up to the
// sign of a zero): both branches are computed and the lane's own is kept.
inline __m256 PointTriangleDistanceSqr8(const Vector8& p, const Vector8& a, const Vector8& b, const Vector8& c) {
    const Vector8 e0 = Sub8(b, a), e1 = Sub8(c, b), e2 = Sub8(a, c);
    const Vector8 n = Cross8(e0, e1);
    const __m256 normal2 = Dot8(n, n);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 flat = _mm256_cmp_ps(normal2, _mm256_set1_ps(kTinyFloat), _CMP_NGE_UQ);
    const Vector8 pa = Sub8(p, a);
    const __m256 outsideAB = _mm256_or_ps(flat, _mm256_cmp_ps(Dot8(pa, Cross8(e0, n)), zero, _CMP_GT_OQ));
    const __m256 outsideBC = _mm256_or_ps(flat, _mm256_cmp_ps(Dot8(Sub8(p, b), Cross8(e1, n)), zero, _CMP_GT_OQ));
    const __m256 outsideCA = _mm256_or_ps(flat, _mm256_cmp_ps(Dot8(Sub8(p, c), Cross8(e2, n)), zero, _CMP_GT_OQ));
    const __m256 height = _mm256_div_ps(Dot8(pa, n), _mm256_sqrt_ps(normal2));
    const __m256 plane = _mm256_mul_ps(height, height);
    // A NaN never compares smaller, so it is skipped.
    __m256 best = _mm256_set1_ps(kInfinity);
    auto keep = [&best](__m256 outside, __m256 d) {
        best = _mm256_blendv_ps(best, d, _mm256_and_ps(outside, _mm256_cmp_ps(d, best, _CMP_LT_OQ)));
    };
    keep(outsideAB, PointSegmentDistanceSqr8(p, a, b));
    keep(outsideBC, PointSegmentDistanceSqr8(p, b, c));
    keep(outsideCA, PointSegmentDistanceSqr8(p, c, a));
    const __m256 outside = _mm256_or_ps(_mm256_or_ps(outsideAB, outsideBC), outsideCA);
    return _mm256_blendv_ps(plane, best, outside);
}

}  // namespace vokra::details

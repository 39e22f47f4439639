#pragma once

// Eight-lane single-precision arithmetic of the contact kernels (AVX2 and FMA), written as
// operators so that each kernel reads like its formula. Comparisons give lane masks; a
// comparison with a NaN is false, as the kernels rely on.

#include <immintrin.h>

#include <cstdint>

namespace vokra::details {

struct F8 {
    __m256 v;

    F8() : v(_mm256_setzero_ps()) {}
    F8(__m256 value) : v(value) {}  // NOLINT: the register is the value
    F8(float value) : v(_mm256_set1_ps(value)) {}  // NOLINT: a constant in every lane

    static F8 Load(const float* p) { return _mm256_loadu_ps(p); }
    void Store(float* p) const { _mm256_storeu_ps(p, v); }
};

inline F8 operator+(F8 a, F8 b) { return _mm256_add_ps(a.v, b.v); }
inline F8 operator-(F8 a, F8 b) { return _mm256_sub_ps(a.v, b.v); }
inline F8 operator*(F8 a, F8 b) { return _mm256_mul_ps(a.v, b.v); }
inline F8 operator/(F8 a, F8 b) { return _mm256_div_ps(a.v, b.v); }
inline F8 operator-(F8 a) { return _mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f)); }
inline F8& operator+=(F8& a, F8 b) { return a = a + b; }
inline F8& operator-=(F8& a, F8 b) { return a = a - b; }

// a * b + c with one rounding.
inline F8 MulAdd(F8 a, F8 b, F8 c) { return _mm256_fmadd_ps(a.v, b.v, c.v); }

inline F8 Sqrt(F8 a) { return _mm256_sqrt_ps(a.v); }
inline F8 Abs(F8 a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.v); }
// The second operand when either is NaN, as maxps and minps do.
inline F8 Max(F8 a, F8 b) { return _mm256_max_ps(a.v, b.v); }
inline F8 Min(F8 a, F8 b) { return _mm256_min_ps(a.v, b.v); }

// Lane masks: all bits set where the comparison holds.
struct M8 {
    __m256 v;
};
inline M8 operator<=(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ)}; }
inline M8 operator<(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
inline M8 operator>=(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ)}; }
inline M8 operator>(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
inline M8 operator==(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)}; }
inline M8 operator&(M8 a, M8 b) { return {_mm256_and_ps(a.v, b.v)}; }
inline M8 operator|(M8 a, M8 b) { return {_mm256_or_ps(a.v, b.v)}; }
inline M8 AndNot(M8 a, M8 b) { return {_mm256_andnot_ps(a.v, b.v)}; }  // b and not a
inline int Bits(M8 m) { return _mm256_movemask_ps(m.v); }
inline M8 LanesBelow(int count) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return {_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes))};
}

// ifTrue where the mask is set, else ifFalse.
inline F8 Select(M8 mask, F8 ifTrue, F8 ifFalse) { return _mm256_blendv_ps(ifFalse.v, ifTrue.v, mask.v); }
// a where the mask is set, else 0.
inline F8 Keep(M8 mask, F8 a) { return _mm256_and_ps(mask.v, a.v); }

struct V8 {
    F8 x, y, z;
};
inline V8 operator+(const V8& a, const V8& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V8 operator-(const V8& a, const V8& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V8 operator*(F8 s, const V8& a) { return {s * a.x, s * a.y, s * a.z}; }
inline F8 Dot(const V8& a, const V8& b) { return MulAdd(a.x, b.x, MulAdd(a.y, b.y, a.z * b.z)); }
inline V8 Select(M8 mask, const V8& a, const V8& b) {
    return {Select(mask, a.x, b.x), Select(mask, a.y, b.y), Select(mask, a.z, b.z)};
}

// Lanes of 3-vectors stored x, y, z per entry: `count` entries (at most 8) from p, the other
// lanes 0. Only the given entries are read.
inline V8 LoadInterleaved(const float* p, int count) {
    alignas(32) float x[8] = {}, y[8] = {}, z[8] = {};
    for (int l = 0; l < count; ++l) {
        x[l] = p[3 * l];
        y[l] = p[3 * l + 1];
        z[l] = p[3 * l + 2];
    }
    return {F8::Load(x), F8::Load(y), F8::Load(z)};
}

inline void StoreInterleaved(const V8& v, float* p, int count) {
    alignas(32) float x[8], y[8], z[8];
    v.x.Store(x);
    v.y.Store(y);
    v.z.Store(z);
    for (int l = 0; l < count; ++l) {
        p[3 * l] = x[l];
        p[3 * l + 1] = y[l];
        p[3 * l + 2] = z[l];
    }
}

inline F8 LoadPartial(const float* p, int count) {
    alignas(32) float lanes[8] = {};
    for (int l = 0; l < count; ++l) lanes[l] = p[l];
    return F8::Load(lanes);
}

inline void StorePartial(F8 v, float* p, int count) {
    alignas(32) float lanes[8];
    v.Store(lanes);
    for (int l = 0; l < count; ++l) p[l] = lanes[l];
}

}  // namespace vokra::details

#pragma once

// The trilinear interpolant of a dense grid, written once over a lane type: `Lanes8` computes
// eight points per step with AVX2, `Lanes1` one point with the same operations in the same
// order (each scalar operation rounds as its vector lane does), so the two agree bit for bit.

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "vokra_core/geometry/dense_grid.h"
#include "vokra_core/geometry/simd_math.h"

namespace vokra::details {

// What the interpolant reads of a grid, fetched once per call.
struct GridSampling {
    const float* values = nullptr;
    float min[3] = {};
    float max[3] = {};
    float inverseSpacing[3] = {};
    int32_t lastCell[3] = {};  // dims - 2
    int32_t strideX = 0;       // dims[1] * dims[2]
    int32_t strideY = 0;       // dims[2]
};

struct Lanes8 {
    using F = __m256;
    using I = __m256i;
    using M = __m256;  // all-ones lanes where true

    static F Set(float v) { return _mm256_set1_ps(v); }
    static I SetI(int32_t v) { return _mm256_set1_epi32(v); }
    static F Add(F a, F b) { return _mm256_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm256_div_ps(a, b); }
    static F Fma(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    static F Sqrt(F a) { return _mm256_sqrt_ps(a); }
    static F Floor(F a) { return _mm256_floor_ps(a); }
    // The second operand when either is NaN, as maxps and minps do.
    static F Max(F a, F b) { return _mm256_max_ps(a, b); }
    static F Min(F a, F b) { return _mm256_min_ps(a, b); }
    static M LessEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static M And(M a, M b) { return _mm256_and_ps(a, b); }
    static F Select(M mask, F ifTrue, F ifFalse) { return _mm256_blendv_ps(ifFalse, ifTrue, mask); }
    static I Truncate(F a) { return _mm256_cvttps_epi32(a); }
    static I AddI(I a, I b) { return _mm256_add_epi32(a, b); }
    static I MulI(I a, I b) { return _mm256_mullo_epi32(a, b); }
    static I MinI(I a, I b) { return _mm256_min_epi32(a, b); }
    static I MaxI(I a, I b) { return _mm256_max_epi32(a, b); }
    static M GreaterI(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b)); }
    static F Gather(const float* base, I index) { return _mm256_i32gather_ps(base, index, 4); }
};

struct Lanes1 {
    using F = float;
    using I = int32_t;
    using M = bool;

    static F Set(float v) { return v; }
    static I SetI(int32_t v) { return v; }
    static F Add(F a, F b) { return a + b; }
    static F Sub(F a, F b) { return a - b; }
    static F Mul(F a, F b) { return a * b; }
    static F Div(F a, F b) { return a / b; }
    static F Fma(F a, F b, F c) { return std::fma(a, b, c); }
    static F Sqrt(F a) { return std::sqrt(a); }
    static F Floor(F a) { return std::floor(a); }
    static F Max(F a, F b) { return a > b ? a : b; }
    static F Min(F a, F b) { return a < b ? a : b; }
    static M LessEqual(F a, F b) { return a <= b; }
    static M And(M a, M b) { return a && b; }
    static F Select(M mask, F ifTrue, F ifFalse) { return mask ? ifTrue : ifFalse; }
    // Only ever given floats already clamped into the int range.
    static I Truncate(F a) { return static_cast<int32_t>(a); }
    static I AddI(I a, I b) { return a + b; }
    static I MulI(I a, I b) { return a * b; }
    static I MinI(I a, I b) { return a < b ? a : b; }
    static I MaxI(I a, I b) { return a > b ? a : b; }
    static M GreaterI(I a, I b) { return a > b; }
    static F Gather(const float* base, I index) { return base[index]; }
};

template <typename L>
inline typename L::F Lerp(typename L::F a, typename L::F b, typename L::F t) {
    return L::Fma(t, L::Sub(b, a), a);
}

// The cell a point falls in and its fractions within it, and the eight corner values.
template <typename L>
struct GridCell {
    typename L::F t[3];
    typename L::F v[2][2][2];  // [dx][dy][dz]
};

template <typename L, GridExtrapolation Mode>
GridCell<L> LocateCell(const GridSampling& grid, const typename L::F (&p)[3]) {
    using F = typename L::F;
    using I = typename L::I;
    constexpr bool kClampBelow = Mode == GridExtrapolation::ClampPlusDistance;
    GridCell<L> cell;
    I cellIndex[3];
    for (int a = 0; a < 3; ++a) {
        const F u = L::Mul(L::Sub(p[a], L::Set(grid.min[a])), L::Set(grid.inverseSpacing[a]));
        const F floorU = L::Floor(u);
        // Cells past either end change nothing below but must not overflow the integer
        // conversion; a NaN lands on -1 (max returns its second operand).
        const F bounded = L::Min(L::Max(floorU, L::Set(-1.0f)), L::Set(static_cast<float>(grid.lastCell[a] + 1)));
        const I f = L::Truncate(bounded);
        const I last = L::SetI(grid.lastCell[a]);
        cellIndex[a] = kClampBelow ? L::MinI(L::MaxI(f, L::SetI(0)), last) : L::MinI(f, last);
        F t = L::Select(L::GreaterI(f, last), L::Set(1.0f), L::Sub(u, floorU));
        if constexpr (kClampBelow) t = L::Select(L::GreaterI(L::SetI(0), f), L::Set(0.0f), t);
        cell.t[a] = t;
    }
    const I base = L::AddI(L::MulI(cellIndex[0], L::SetI(grid.strideX)),
                           L::AddI(L::MulI(cellIndex[1], L::SetI(grid.strideY)), cellIndex[2]));
    for (int dx = 0; dx < 2; ++dx) {
        for (int dy = 0; dy < 2; ++dy) {
            for (int dz = 0; dz < 2; ++dz) {
                const I offset = L::SetI(dx * grid.strideX + dy * grid.strideY + dz);
                cell.v[dx][dy][dz] = L::Gather(grid.values, L::AddI(base, offset));
            }
        }
    }
    return cell;
}

// The excess of the point over the box per axis and its length; zero inside the box.
template <typename L>
struct BoxExcess {
    typename L::F d[3];
    typename L::F length;
};

template <typename L>
BoxExcess<L> ExcessOverBox(const GridSampling& grid, const typename L::F (&p)[3]) {
    BoxExcess<L> excess;
    for (int a = 0; a < 3; ++a) {
        const typename L::F clamped = L::Min(L::Max(p[a], L::Set(grid.min[a])), L::Set(grid.max[a]));
        excess.d[a] = L::Sub(p[a], clamped);
    }
    excess.length =
        L::Sqrt(L::Fma(excess.d[2], excess.d[2], L::Fma(excess.d[1], excess.d[1], L::Mul(excess.d[0], excess.d[0]))));
    return excess;
}

template <typename L, GridExtrapolation Mode>
typename L::F SampleValue(const GridSampling& grid, const typename L::F (&p)[3]) {
    const GridCell<L> c = LocateCell<L, Mode>(grid, p);
    const auto& v = c.v;
    const typename L::F c0 = Lerp<L>(Lerp<L>(v[0][0][0], v[0][0][1], c.t[2]), Lerp<L>(v[0][1][0], v[0][1][1], c.t[2]), c.t[1]);
    const typename L::F c1 = Lerp<L>(Lerp<L>(v[1][0][0], v[1][0][1], c.t[2]), Lerp<L>(v[1][1][0], v[1][1][1], c.t[2]), c.t[1]);
    const typename L::F value = Lerp<L>(c0, c1, c.t[0]);
    if constexpr (Mode == GridExtrapolation::ClampPlusDistance) {
        return L::Add(value, ExcessOverBox<L>(grid, p).length);
    } else {
        return value;
    }
}

template <typename L, GridExtrapolation Mode>
void SampleGradient(const GridSampling& grid, const typename L::F (&p)[3], typename L::F (&gradient)[3]) {
    using F = typename L::F;
    const GridCell<L> c = LocateCell<L, Mode>(grid, p);
    const auto& v = c.v;
    const F tx = c.t[0], ty = c.t[1], tz = c.t[2];
    F zLerp[2][2];
    F zDiff[2][2];
    for (int dx = 0; dx < 2; ++dx) {
        for (int dy = 0; dy < 2; ++dy) {
            zLerp[dx][dy] = Lerp<L>(v[dx][dy][0], v[dx][dy][1], tz);
            zDiff[dx][dy] = L::Sub(v[dx][dy][1], v[dx][dy][0]);
        }
    }
    const F c0 = Lerp<L>(zLerp[0][0], zLerp[0][1], ty);
    const F c1 = Lerp<L>(zLerp[1][0], zLerp[1][1], ty);
    gradient[0] = L::Mul(L::Sub(c1, c0), L::Set(grid.inverseSpacing[0]));
    const F yDiffLow = L::Sub(zLerp[0][1], zLerp[0][0]);
    const F yDiffHigh = L::Sub(zLerp[1][1], zLerp[1][0]);
    gradient[1] = L::Mul(Lerp<L>(yDiffLow, yDiffHigh, tx), L::Set(grid.inverseSpacing[1]));
    const F zDiffLow = Lerp<L>(zDiff[0][0], zDiff[0][1], ty);
    const F zDiffHigh = Lerp<L>(zDiff[1][0], zDiff[1][1], ty);
    gradient[2] = L::Mul(Lerp<L>(zDiffLow, zDiffHigh, tx), L::Set(grid.inverseSpacing[2]));
    if constexpr (Mode == GridExtrapolation::ClampPlusDistance) {
        // Along an axis where the point is clamped the interpolated part is constant, and only
        // the added distance varies.
        const BoxExcess<L> excess = ExcessOverBox<L>(grid, p);
        const F length = L::Add(excess.length, L::Set(kTinyFloat));
        for (int a = 0; a < 3; ++a) {
            const typename L::M inside =
                L::And(L::LessEqual(L::Set(grid.min[a]), p[a]), L::LessEqual(p[a], L::Set(grid.max[a])));
            gradient[a] = L::Select(inside, gradient[a], L::Div(excess.d[a], length));
        }
    }
}

}  // namespace vokra::details

/*
 * Fits an oriented box to a point set: the eigenvectors of the covariance become the axes, and the
 * spread of the points along them gives centre and size. Both public overloads only supply a way
 * to load a point and share one routine. It goes over the points three times, for mean, covariance
 * and extents, each pass needing the result of the one before.
 */
#include <immintrin.h>

#include "vokra_core/geometry/geometry_utils.h"
#include "vokra_core/geometry/simd_math.h"

namespace vokra {

namespace {

using details::LoadPoint;

// The principal-axis box of point(0) ... point(count - 1), each point's fourth lane ignored.
template <typename PointAt>
Obb PrincipalAxisBox(size_t count, const PointAt& point) {
    // An empty set would divide by zero in the mean, and the extents below start from point 0.
    if (count == 0) return Obb();
    const __m128 keepXyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    auto xyz = [&](size_t i) { return _mm_and_ps(point(i), keepXyz); };

    __m128 sum = _mm_setzero_ps();
    for (size_t i = 0; i < count; ++i) sum = _mm_add_ps(sum, xyz(i));
    const __m128 mean = _mm_div_ps(sum, _mm_set1_ps(static_cast<float>(count)));

    // Unnormalised covariance: (xx, yy, zz) and (xy, xz, yz).
    __m128 diagonal = _mm_setzero_ps();
    __m128 offDiagonal = _mm_setzero_ps();
    for (size_t i = 0; i < count; ++i) {
        const __m128 c = _mm_sub_ps(xyz(i), mean);
        diagonal = _mm_fmadd_ps(c, c, diagonal);
        // The macro lists lanes from high to low, so these hold (x, x, y) and (y, z, z), whose
        // products are xy, xz and yz.
        const __m128 xxy = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 1, 0, 0));
        const __m128 yzz = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 2, 2, 1));
        offDiagonal = _mm_fmadd_ps(xxy, yzz, offDiagonal);
    }
    Simd4f eigenvalues;
    Simd4f axes[3];
    // Not dividing the covariance by the count scales only the eigenvalues; the axes, the part
    // used here, are unaffected.
    AnalyticalEigendecompSym3x3({details::ToSimd4f(diagonal), details::ToSimd4f(offDiagonal)}, eigenvalues, axes);

    // R has the axes as columns, so R^T has them as rows: q = R^T p is three dot products.
    __m128 columns[3] = {details::Load(axes[0]), details::Load(axes[1]), details::Load(axes[2])};
    const float determinant = details::Lane0(details::Dot3(details::Cross3(columns[0], columns[1]), columns[2]));
    // Eigenvectors may form a left-handed set. Negating all three flips the determinant's sign,
    // which leaves a proper rotation.
    if (determinant < 0.0f) {
        for (__m128& column : columns) column = _mm_sub_ps(_mm_setzero_ps(), column);
    }
    auto boxCoordinates = [&](__m128 p) {
        const __m128 qx = details::Dot3(columns[0], p);
        const __m128 qy = details::Dot3(columns[1], p);
        const __m128 qz = details::Dot3(columns[2], p);
        return _mm_blend_ps(_mm_blend_ps(qx, qy, 0x2), qz, 0x4);
    };
    __m128 lo = boxCoordinates(xyz(0));
    __m128 hi = lo;
    for (size_t i = 1; i < count; ++i) {
        const __m128 q = boxCoordinates(xyz(i));
        lo = _mm_min_ps(lo, q);
        hi = _mm_max_ps(hi, q);
    }
    const __m128 half = _mm_set1_ps(0.5f);
    // The centre is the middle of the extents, not the mean: lo -1 and hi 3 give 1, with half
    // extent 2.
    const __m128 mid = _mm_mul_ps(_mm_add_ps(lo, hi), half);

    Obb box;
    // Row r of R holds component r of every column.
    alignas(16) float c[3][4];
    for (int k = 0; k < 3; ++k) _mm_store_ps(c[k], columns[k]);
    for (int r = 0; r < 3; ++r) box.rotation[r] = Simd4f{{c[0][r], c[1][r], c[2][r], 0.0f}};
    alignas(16) float m[4];
    _mm_store_ps(m, mid);
    // mid is measured along the box axes; weighting the columns with it leads back to the frame of
    // the points.
    const __m128 center = _mm_fmadd_ps(columns[0], _mm_set1_ps(m[0]),
                                       _mm_fmadd_ps(columns[1], _mm_set1_ps(m[1]), _mm_mul_ps(columns[2], _mm_set1_ps(m[2]))));
    box.center = details::ToSimd4f(details::WithW(center, 1.0f));
    // The small addition keeps the extents above zero for flat sets and single points.
    const __m128 extents = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(hi, lo), half), _mm_set1_ps(1.1920929e-6f));
    box.halfExtents = details::ToSimd4f(details::WithW(extents, 0.0f));
    return box;
}

}  // namespace

Obb CalcObb(Span<const NdArray<float, 3>> points) {
    return PrincipalAxisBox(points.size, [&](size_t i) { return LoadPoint(points, i); });
}

Obb CalcObb(Span<const Simd4f> points) {
    return PrincipalAxisBox(points.size, [&](size_t i) { return details::Load(points[i]); });
}

}  // namespace vokra

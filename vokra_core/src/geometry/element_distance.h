#pragma once

// Squared distances from a point to one element of a mesh BVH object, inline so that the
// closest-element search measures its elements without a virtual call each.

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "triangle_distance.h"
#include "vokra_core/geometry/simd_math.h"

namespace vokra::details {

// Triangle `element` of a flat connectivity of three nodes per element.
inline float TriangleElementDistanceSqr(__m128 p, Span<const NdArray<float, 3>> coordinates,
                                        const int32_t* connectivity, int element) {
    const int32_t* n = connectivity + 3 * static_cast<size_t>(element);
    return Lane0(PointTriangleDistanceSqr(p, LoadPoint(coordinates, static_cast<size_t>(n[0])),
                                          LoadPoint(coordinates, static_cast<size_t>(n[1])),
                                          LoadPoint(coordinates, static_cast<size_t>(n[2]))));
}

// Squared distance from p to the solid tetrahedron (c0, c1, c2, c3), 0 inside. The barycentric
// weight of corner i is the signed volume of the tetrahedron with p in place of corner i over
// the whole volume; a point is beyond the face opposite a corner whose weight is negative, and
// it is nearest to one of those faces. The signs are read from the volumes directly, so no
// matrix is inverted. A tetrahedron without volume (or with volumes that are not finite) has
// no weights: it is measured to all four faces.
inline float PointTetrahedronDistanceSqr(__m128 p, __m128 c0, __m128 c1, __m128 c2, __m128 c3) {
    const __m128 u = _mm_sub_ps(c1, c0), v = _mm_sub_ps(c2, c0), w = _mm_sub_ps(c3, c0), q = _mm_sub_ps(p, c0);
    const __m128 vw = Cross3(v, w);
    const float volume = Lane0(Dot3(u, vw));
    const __m128 r1 = _mm_sub_ps(c1, p);
    const float parts[4] = {Lane0(Dot3(r1, Cross3(_mm_sub_ps(c2, p), _mm_sub_ps(c3, p)))), Lane0(Dot3(q, vw)),
                            Lane0(Dot3(q, Cross3(w, u))), Lane0(Dot3(q, Cross3(u, v)))};
    bool solid = volume != 0.0f && std::isfinite(volume);
    for (float part : parts) solid = solid && std::isfinite(part);
    // Beyond face i: a non-zero part whose sign is not the volume's.
    bool beyond[4];
    bool inside = solid;
    for (int i = 0; i < 4; ++i) {
        beyond[i] = !solid || (parts[i] != 0.0f && (parts[i] < 0.0f) != (volume < 0.0f));
        inside = inside && !beyond[i];
    }
    if (inside) return 0.0f;
    const __m128 corners[4] = {c0, c1, c2, c3};
    // The face opposite each corner, wound outward.
    static constexpr int kFaces[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
    float best = kInfinity;
    for (int i = 0; i < 4; ++i) {
        if (!beyond[i]) continue;
        const float d = Lane0(PointTriangleDistanceSqr(p, corners[kFaces[i][0]], corners[kFaces[i][1]], corners[kFaces[i][2]]));
        if (d < best) best = d;
    }
    return best;
}

// Tetrahedron `element` of a flat connectivity of four nodes per element.
inline float TetrahedronElementDistanceSqr(__m128 p, Span<const NdArray<float, 3>> coordinates,
                                           const int32_t* connectivity, int element) {
    const int32_t* n = connectivity + 4 * static_cast<size_t>(element);
    return PointTetrahedronDistanceSqr(p, LoadPoint(coordinates, static_cast<size_t>(n[0])),
                                       LoadPoint(coordinates, static_cast<size_t>(n[1])),
                                       LoadPoint(coordinates, static_cast<size_t>(n[2])),
                                       LoadPoint(coordinates, static_cast<size_t>(n[3])));
}

}  // namespace vokra::details

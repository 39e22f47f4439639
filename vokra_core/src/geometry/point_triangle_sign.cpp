/*
 * Computes the squared distance from a point to a triangle, the barycentric weights of the closest
 * point and the side of the surface the point is on. Three half-plane tests tell whether the point
 * projects into the face; if not, the edges it lies beyond are measured and the nearest wins. The
 * sign comes from the face's own normal or from the edge or corner normal supplied by the caller.
 */
#include <immintrin.h>

#include <cmath>

#include "vokra_core/geometry/mesh_collider_bvh.h"
#include "vokra_core/geometry/simd_math.h"

namespace vokra {

namespace {

using details::Cross3;
using details::Dot3;
using details::Lane0;

// The closest point of edge x->y: t is the weight of x.
struct EdgeCandidate {
    float distanceSqr = details::kInfinity;
    float t = 0.0f;
    int edge = -1;  // 0 = ab, 1 = bc, 2 = ca
};

// Projects p on the line through x and y and clamps to the segment. On one axis with x = 0, y = 4
// and p = 1, t is 3 * 4 / 16 = 0.75 and the closest point 0.25 * 4 = 1. The floor on the divisor
// covers edges of no length.
EdgeCandidate MeasureEdge(__m128 p, __m128 x, __m128 y, int edge) {
    const __m128 e = _mm_sub_ps(y, x);
    const float length2 = Lane0(Dot3(e, e));
    float t = Lane0(Dot3(_mm_sub_ps(y, p), e)) / (length2 > details::kTinyFloat ? length2 : details::kTinyFloat);
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const __m128 onEdge = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(t), x), _mm_mul_ps(_mm_set1_ps(1.0f - t), y));
    const __m128 d = _mm_sub_ps(p, onEdge);
    return {Lane0(Dot3(d, d)), t, edge};
}

}  // namespace

Simd4f VDistancePointTriangleSqr(Simd4f point, Simd4f a4, Simd4f b4, Simd4f c4, VDistanceSignParams& sign,
                                 Simd4f* barycentric) {
    const __m128 p = details::Load(point), a = details::Load(a4), b = details::Load(b4), c = details::Load(c4);
    const __m128 n = Cross3(_mm_sub_ps(b, a), _mm_sub_ps(c, b));
    const float normal2 = Lane0(Dot3(n, n));
    // Without area there is no face to project on (the weights would divide by zero): such a
    // triangle is all edges, as the BVH's distance treats it.
    const bool flat = !(normal2 >= details::kTinyFloat);
    // Edge cross n points out of the triangle within its plane, so a positive product puts p
    // beyond that edge.
    const bool outside[3] = {
        flat || Lane0(Dot3(_mm_sub_ps(p, a), Cross3(_mm_sub_ps(b, a), n))) > 0.0f,
        flat || Lane0(Dot3(_mm_sub_ps(p, b), Cross3(_mm_sub_ps(c, b), n))) > 0.0f,
        flat || Lane0(Dot3(_mm_sub_ps(p, c), Cross3(_mm_sub_ps(a, c), n))) > 0.0f,
    };
    if (!outside[0] && !outside[1] && !outside[2]) {
        const float length = std::sqrt(normal2);
        const float h = Lane0(Dot3(_mm_sub_ps(p, a), n)) / length;
        if (barycentric != nullptr) {
            // n has the length stored in length, so h / length times n is a step of h along the
            // unit normal.
            const __m128 q = _mm_sub_ps(p, _mm_mul_ps(_mm_set1_ps(h / length), n));
            const __m128 wa = Cross3(_mm_sub_ps(c, b), _mm_sub_ps(q, c));
            const __m128 wb = Cross3(_mm_sub_ps(a, c), _mm_sub_ps(q, a));
            // Each weight is the area opposite its corner over the whole area: for corners (0, 0),
            // (1, 0), (0, 1) and q = (0.25, 0.25) they are 0.5, 0.25 and 0.25.
            const float weightA = std::sqrt(Lane0(Dot3(wa, wa))) / length;
            const float weightB = std::sqrt(Lane0(Dot3(wb, wb))) / length;
            const float weightC = 1.0f - weightA - weightB;
            *barycentric = Simd4f{{weightA, weightB, weightC, weightC}};
        }
        if (sign.computeSign) sign.sign = h >= 0.0f ? 1.0f : -1.0f;
        return Simd4f{{h * h, h * h, h * h, h * h}};
    }

    const __m128 corners[3] = {a, b, c};
    EdgeCandidate best;
    for (int edge = 0; edge < 3; ++edge) {
        if (!outside[edge]) continue;
        const EdgeCandidate candidate = MeasureEdge(p, corners[edge], corners[(edge + 1) % 3], edge);
        // Strictly smaller: ties keep the earlier edge, and +infinity or NaN never wins.
        if (candidate.distanceSqr < best.distanceSqr) best = candidate;
    }
    if (best.edge < 0) {
        // Every candidate was infinite or NaN: nothing is closest, and nothing can be signed.
        const float d = details::kInfinity;
        // sign.sign keeps the value the caller put there.
        if (barycentric != nullptr) *barycentric = Simd4f{{0.0f, 0.0f, 0.0f, 0.0f}};
        return Simd4f{{d, d, d, d}};
    }
    const int x = best.edge, y = (best.edge + 1) % 3;
    if (sign.computeSign) {
        __m128 offset;
        __m128 normal;
        // Clamping makes t exactly 0 or 1 beyond an end. Testing 1 - t also sends a t too small to
        // change 1.0f to corner y.
        if (1.0f - best.t == 1.0f) {
            offset = _mm_sub_ps(p, corners[y]);
            normal = details::Load(sign.nodeNormals[y]);
        } else if (1.0f - best.t == 0.0f) {
            offset = _mm_sub_ps(p, corners[x]);
            normal = details::Load(sign.nodeNormals[x]);
        } else {
            // With a normal perpendicular to the edge, the product is the same from any point on
            // it, so corner x serves as well as the closest point.
            offset = _mm_sub_ps(p, corners[x]);
            normal = details::Load(sign.edgeNormals[best.edge]);
        }
        sign.sign = Lane0(Dot3(offset, normal)) >= 0.0f ? 1.0f : -1.0f;
    }
    if (barycentric != nullptr) {
        float w[3] = {0.0f, 0.0f, 0.0f};
        w[x] = best.t;
        w[y] = 1.0f - best.t;
        *barycentric = Simd4f{{w[0], w[1], w[2], w[2]}};
    }
    const float d = best.distanceSqr;
    return Simd4f{{d, d, d, d}};
}

}  // namespace vokra

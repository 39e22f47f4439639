#include <cmath>
#include <utility>

#include "mesh_math.h"
#include "vokra_core/geometry/triangular_mesh.h"

namespace vokra {

namespace {

using details::Vector3;

// What the ray test needs of one triangle, computed once before the quadratic pass.
struct RayTarget {
    Vector3 origin;               // first corner
    NdArray<float, 2, 3> edges;   // P1 - P0, P2 - P0
    NdArray<float, 2, 2> inverseGram;
    Vector3 normal;
    float planeOffset;            // -(normal . barycenter)
};

RayTarget MakeTarget(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& normal,
                     const Vector3& barycenter) {
    const Vector3 e1 = details::Sub(p1, p0);
    const Vector3 e2 = details::Sub(p2, p0);
    const float d = details::Dot(e1, e1), e = details::Dot(e1, e2), f = details::Dot(e2, e2);
    const float g = d * f - e * e;
    RayTarget target;
    target.origin = p0;
    target.edges = {e1[0], e1[1], e1[2], e2[0], e2[1], e2[2]};
    target.inverseGram = {f / g, -e / g, -e / g, d / g};
    target.normal = normal;
    target.planeOffset = -details::Dot(normal, barycenter);
    return target;
}

// Whether the ray from c along n meets the target triangle. The borders count as the
// barycentric test says: inside when b1 > 0, b2 > 0 and b1 + b2 <= 1.
bool Hits(const RayTarget& j, const Vector3& c, const Vector3& n) {
    const float u = details::Dot(j.normal, n);
    if (std::fabs(u) < 1e-9f) return false;
    const float s = -(details::Dot(j.normal, c) + j.planeOffset) / u;
    if (s < 0.0f) return false;
    const Vector3 r = details::Sub(details::Add(c, details::Scale(s, n)), j.origin);
    const float r1 = j.edges(0, 0) * r[0] + j.edges(0, 1) * r[1] + j.edges(0, 2) * r[2];
    const float r2 = j.edges(1, 0) * r[0] + j.edges(1, 1) * r[1] + j.edges(1, 2) * r[2];
    const float b1 = j.inverseGram(0, 0) * r1 + j.inverseGram(0, 1) * r2;
    const float b2 = j.inverseGram(1, 0) * r1 + j.inverseGram(1, 1) * r2;
    return b1 > 0.0f && b2 > 0.0f && b1 + b2 <= 1.0f;
}

}  // namespace

void TriangularMesh::EnsureOutwardNormals() {
    const size_t count = _connectivity.size() / 3;
    DynamicArray<RayTarget> targets;
    targets.reserve(count);
    for (size_t t = 0; t < count; ++t) {
        const int32_t* n = &_connectivity[3 * t];
        targets.push_back(MakeTarget(_coordinates[n[0]], _coordinates[n[1]], _coordinates[n[2]], _elementNormals[t],
                                     _elementBarycenters[t]));
    }
    DynamicArray<int32_t> hits;
    hits.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const Vector3& c = _elementBarycenters[i];
        const Vector3& n = _elementNormals[i];
        int32_t crossings = 0;
        for (size_t j = 0; j < count; ++j) {
            if (j != i && Hits(targets[j], c, n)) ++crossings;
        }
        hits[i] = crossings;
    }
    // A flipped triangle is flipped in every array that holds its nodes, so that the node and
    // active-node connectivities keep describing the same triangles.
    for (size_t t = 0; t < count; ++t) {
        if (hits[t] % 2 == 0) continue;
        _elementNormals[t] = details::Scale(-1.0f, _elementNormals[t]);
        std::swap(_connectivity[3 * t + 1], _connectivity[3 * t + 2]);
        std::swap(_connectivityActiveNodes[3 * t + 1], _connectivityActiveNodes[3 * t + 2]);
    }
}

}  // namespace vokra

#include <immintrin.h>

#include <cmath>
#include <utility>

#include "mesh_math.h"
#include "vokra_core/geometry/triangular_mesh.h"

namespace vokra {

namespace {

using details::Vector3;

// What the ray test needs of every triangle, computed once before the quadratic pass, one
// array per quantity so that eight triangles load at once. Per triangle: its plane (normal and
// offset -(normal . barycenter)), its first corner, its edge pair P1 - P0, P2 - P0 and the
// inverse of their Gram matrix.
class RayTargets {
public:
    enum Field { Nx, Ny, Nz, Offset, Ox, Oy, Oz, E1x, E1y, E1z, E2x, E2y, E2z, G00, G01, G10, G11, kFieldCount };

    explicit RayTargets(const TriangularMesh& mesh) : _count(mesh._connectivity.size() / 3) {
        for (DynamicArray<float>& field : _fields) field.resize(_count);
        for (size_t t = 0; t < _count; ++t) {
            const int32_t* n = &mesh._connectivity[3 * t];
            const Vector3& p0 = mesh._coordinates[n[0]];
            const Vector3 e1 = details::Sub(mesh._coordinates[n[1]], p0);
            const Vector3 e2 = details::Sub(mesh._coordinates[n[2]], p0);
            const float d = details::Dot(e1, e1), e = details::Dot(e1, e2), f = details::Dot(e2, e2);
            const float g = d * f - e * e;
            const Vector3& normal = mesh._elementNormals[t];
            const float values[kFieldCount] = {normal[0], normal[1], normal[2],
                                               -details::Dot(normal, mesh._elementBarycenters[t]),
                                               p0[0], p0[1], p0[2], e1[0], e1[1], e1[2], e2[0], e2[1], e2[2],
                                               f / g, -e / g, -e / g, d / g};
            for (int k = 0; k < kFieldCount; ++k) _fields[k][t] = values[k];
        }
    }

    size_t Count() const { return _count; }
    float Get(Field field, size_t t) const { return _fields[field][t]; }
    const float* Row(Field field, size_t t) const { return &_fields[field][t]; }

private:
    size_t _count;
    DynamicArray<float> _fields[kFieldCount];
};

// Whether the ray from c along n meets triangle j: inside when b1 > 0, b2 > 0 and b1 + b2 <= 1,
// so a hit exactly on the edge between j's second and third node counts and one on the other
// two edges or a vertex does not.
bool Hits(const RayTargets& targets, size_t j, const Vector3& c, const Vector3& n) {
    using F = RayTargets;
    const float u = targets.Get(F::Nx, j) * n[0] + targets.Get(F::Ny, j) * n[1] + targets.Get(F::Nz, j) * n[2];
    if (std::fabs(u) < 1e-9f) return false;
    const float s =
        -((targets.Get(F::Nx, j) * c[0] + targets.Get(F::Ny, j) * c[1] + targets.Get(F::Nz, j) * c[2]) + targets.Get(F::Offset, j)) / u;
    if (s < 0.0f) return false;
    const float rx = (c[0] + s * n[0]) - targets.Get(F::Ox, j);
    const float ry = (c[1] + s * n[1]) - targets.Get(F::Oy, j);
    const float rz = (c[2] + s * n[2]) - targets.Get(F::Oz, j);
    const float r1 = targets.Get(F::E1x, j) * rx + targets.Get(F::E1y, j) * ry + targets.Get(F::E1z, j) * rz;
    const float r2 = targets.Get(F::E2x, j) * rx + targets.Get(F::E2y, j) * ry + targets.Get(F::E2z, j) * rz;
    const float b1 = targets.Get(F::G00, j) * r1 + targets.Get(F::G01, j) * r2;
    const float b2 = targets.Get(F::G10, j) * r1 + targets.Get(F::G11, j) * r2;
    return b1 > 0.0f && b2 > 0.0f && b1 + b2 <= 1.0f;
}

// Hits of triangles j .. j + 7 as a lane mask: the scalar test above, operation for operation
// in the same order, so both give identical answers on the borders.
int Hits8(const RayTargets& targets, size_t j, const Vector3& c, const Vector3& n) {
    using F = RayTargets;
    auto load = [&](F::Field field) { return _mm256_loadu_ps(targets.Row(field, j)); };
    auto dot = [](__m256 x, __m256 y, __m256 z, const Vector3& v) {
        return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(v[0])), _mm256_mul_ps(y, _mm256_set1_ps(v[1]))),
                             _mm256_mul_ps(z, _mm256_set1_ps(v[2])));
    };
    const __m256 nx = load(F::Nx), ny = load(F::Ny), nz = load(F::Nz);
    const __m256 u = dot(nx, ny, nz, n);
    const __m256 absU = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), u);
    __m256 ok = _mm256_cmp_ps(absU, _mm256_set1_ps(1e-9f), _CMP_NLT_UQ);
    const __m256 planeSide = _mm256_add_ps(dot(nx, ny, nz, c), load(F::Offset));
    const __m256 s = _mm256_div_ps(_mm256_xor_ps(planeSide, _mm256_set1_ps(-0.0f)), u);
    ok = _mm256_and_ps(ok, _mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_NLT_UQ));
    auto along = [&](int k, F::Field origin) {
        return _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(c[k]), _mm256_mul_ps(s, _mm256_set1_ps(n[k]))), load(origin));
    };
    const __m256 rx = along(0, F::Ox), ry = along(1, F::Oy), rz = along(2, F::Oz);
    auto project = [&](F::Field x, F::Field y, F::Field z) {
        return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(load(x), rx), _mm256_mul_ps(load(y), ry)), _mm256_mul_ps(load(z), rz));
    };
    const __m256 r1 = project(F::E1x, F::E1y, F::E1z);
    const __m256 r2 = project(F::E2x, F::E2y, F::E2z);
    const __m256 b1 = _mm256_add_ps(_mm256_mul_ps(load(F::G00), r1), _mm256_mul_ps(load(F::G01), r2));
    const __m256 b2 = _mm256_add_ps(_mm256_mul_ps(load(F::G10), r1), _mm256_mul_ps(load(F::G11), r2));
    const __m256 zero = _mm256_setzero_ps();
    ok = _mm256_and_ps(ok, _mm256_cmp_ps(b1, zero, _CMP_GT_OQ));
    ok = _mm256_and_ps(ok, _mm256_cmp_ps(b2, zero, _CMP_GT_OQ));
    ok = _mm256_and_ps(ok, _mm256_cmp_ps(_mm256_add_ps(b1, b2), _mm256_set1_ps(1.0f), _CMP_LE_OQ));
    return _mm256_movemask_ps(ok);
}

int32_t CountCrossings(const RayTargets& targets, size_t i, const Vector3& c, const Vector3& n) {
    int32_t crossings = 0;
    size_t j = 0;
    for (; j + 8 <= targets.Count(); j += 8) {
        int mask = Hits8(targets, j, c, n);
        if (i >= j && i < j + 8) mask &= ~(1 << (i - j));  // a triangle's own ray does not count it
        crossings += __builtin_popcount(static_cast<unsigned>(mask));
    }
    for (; j < targets.Count(); ++j) {
        if (j != i && Hits(targets, j, c, n)) ++crossings;
    }
    return crossings;
}

}  // namespace

void TriangularMesh::EnsureOutwardNormals() {
    const RayTargets targets(*this);
    const size_t count = targets.Count();
    DynamicArray<int32_t> hits;
    hits.resize(count);
    for (size_t i = 0; i < count; ++i) hits[i] = CountCrossings(targets, i, _elementBarycenters[i], _elementNormals[i]);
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

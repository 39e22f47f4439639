#include <cmath>

#include "check.h"
#include "simd_math.h"
#include "triangle_distance.h"
#include "vokra_core/geometry/bvh_object.h"
#include "vokra_core/utils/matrix_utils.h"

namespace vokra {

namespace {

using details::LoadPoint;

template <int Corners>
Aabb CornerBox(Span<const NdArray<float, 3>> coordinates, const int32_t* nodes) {
    __m128 lo = LoadPoint(coordinates, static_cast<size_t>(nodes[0]));
    __m128 hi = lo;
    for (int k = 1; k < Corners; ++k) {
        const __m128 p = LoadPoint(coordinates, static_cast<size_t>(nodes[k]));
        lo = _mm_min_ps(lo, p);
        hi = _mm_max_ps(hi, p);
    }
    return details::MakeAabb(lo, hi);
}

}  // namespace

// Coordinates of the wrong size are reported and not used, so that no corner is ever read
// from outside them.
template <typename Mesh>
void MeshBvhObject<Mesh>::Initialize(const std::shared_ptr<const Mesh>& mesh, Span<const NdArray<float, 3>> coordinates) {
    VOKRA_GEOMETRY_CHECK(mesh != nullptr, "mesh != nullptr", "Invalid mesh pointer");
    if (mesh == nullptr) return;
    const bool sized = coordinates.size == 0 || coordinates.size == mesh->_coordinates.size();
    VOKRA_GEOMETRY_CHECK(sized, "!coordinates || coordinates.size() == mesh->GetNumNodes()", "Invalid coordinates");
    _mesh = mesh;
    _coordinates = coordinates.size != 0 && sized ? coordinates : Span<const NdArray<float, 3>>(mesh->_coordinates);
}

template <typename Mesh>
float MeshBvhObject<Mesh>::GetDistanceSqr(const NdArray<float, 3>& point, int element) const {
    return VGetDistanceSqr(details::ToSimd4f(LoadPoint(point)), element)[0];
}

template class MeshBvhObject<TriangularMesh>;
template class MeshBvhObject<TetrahedralMesh>;

int TriangularMeshBvhObject::GetNumElements() const { return _mesh->_numFaces; }

Aabb TriangularMeshBvhObject::GetBv(int element) const {
    return CornerBox<3>(_coordinates, &_mesh->_connectivity[3 * static_cast<size_t>(element)]);
}

Simd4f TriangularMeshBvhObject::VGetDistanceSqr(Simd4f point, int element) const {
    const int32_t* n = &_mesh->_connectivity[3 * static_cast<size_t>(element)];
    return details::ToSimd4f(details::PointTriangleDistanceSqr(
        details::Load(point), LoadPoint(_coordinates, static_cast<size_t>(n[0])),
        LoadPoint(_coordinates, static_cast<size_t>(n[1])), LoadPoint(_coordinates, static_cast<size_t>(n[2]))));
}

int TetrahedralMeshBvhObject::GetNumElements() const { return _mesh->_numTetrahedra; }

Aabb TetrahedralMeshBvhObject::GetBv(int element) const {
    return CornerBox<4>(_coordinates, &_mesh->_connectivity[4 * static_cast<size_t>(element)]);
}

Simd4f TetrahedralMeshBvhObject::VGetDistanceSqr(Simd4f point, int element) const {
    const int32_t* n = &_mesh->_connectivity[4 * static_cast<size_t>(element)];
    Simd4f corners[4];
    for (int k = 0; k < 4; ++k) corners[k] = details::ToSimd4f(LoadPoint(_coordinates, static_cast<size_t>(n[k])));
    return VDistancePointTetrahedronSqr(point, corners[0], corners[1], corners[2], corners[3]);
}

template <>
Aabb PointSetBvhObject<Aabb>::GetBv(int element) const {
    const __m128 p = LoadPoint(_points, static_cast<size_t>(element));
    return details::MakeAabb(p, p);
}

template <>
Sphere PointSetBvhObject<Sphere>::GetBv(int element) const {
    return Sphere{_points[static_cast<size_t>(element)], 0.0f};
}

template <typename Bv>
float PointSetBvhObject<Bv>::GetDistanceSqr(const NdArray<float, 3>& point, int element) const {
    return VGetDistanceSqr(details::ToSimd4f(LoadPoint(point)), element)[0];
}

template <typename Bv>
Simd4f PointSetBvhObject<Bv>::VGetDistanceSqr(Simd4f point, int element) const {
    const __m128 d = _mm_sub_ps(details::Load(point), LoadPoint(_points, static_cast<size_t>(element)));
    return details::ToSimd4f(details::Dot3(d, d));
}

template class PointSetBvhObject<Aabb>;
template class PointSetBvhObject<Sphere>;

Simd4f VDistancePointTetrahedronSqr(const Simd4f& point, const Simd4f& c0, const Simd4f& c1, const Simd4f& c2,
                                    const Simd4f& c3) {
    const Simd4f* corners[4] = {&c0, &c1, &c2, &c3};
    float m[16];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) m[4 * r + c] = (*corners[c])[r];
        m[12 + c] = 1.0f;
    }
    float inverse[16] = {};
    InvertRowMajor4x4(m, inverse);
    float weights[4];
    bool inside = true, finite = true;
    for (int r = 0; r < 4; ++r) {
        weights[r] = inverse[4 * r] * point[0] + inverse[4 * r + 1] * point[1] + inverse[4 * r + 2] * point[2] +
                     inverse[4 * r + 3];
        inside = inside && weights[r] >= 0.0f;
        finite = finite && std::isfinite(weights[r]);
    }
    if (finite && inside) return Simd4f{{0.0f, 0.0f, 0.0f, 0.0f}};
    // The face opposite each corner, wound outward.
    static constexpr int kFaces[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
    const __m128 p = details::Load(point);
    float best = details::kInfinity;
    for (int i = 0; i < 4; ++i) {
        // Without volume there are no barycentric weights to select faces by: all four count.
        if (finite && !(weights[i] < 0.0f)) continue;
        const float d = details::Lane0(details::PointTriangleDistanceSqr(p, details::Load(*corners[kFaces[i][0]]),
                                                                         details::Load(*corners[kFaces[i][1]]),
                                                                         details::Load(*corners[kFaces[i][2]])));
        if (d < best) best = d;
    }
    return Simd4f{{best, best, best, best}};
}

}  // namespace vokra

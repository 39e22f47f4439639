/*
 * Gives a bounding volume and a squared point distance for single elements of triangle meshes,
 * tetrahedral meshes and point sets. The mesh objects look up an element's corners in the mesh
 * connectivity and take their positions from the coordinates chosen in Initialize, which therefore
 * has to succeed before any element is queried. Scalar distance queries go through the four-lane
 * versions, so both forms agree.
 */
#include "check.h"
#include "element_distance.h"
#include "vokra_core/geometry/bvh_object.h"
#include "vokra_core/geometry/simd_math.h"

namespace vokra {

namespace {

using details::LoadPoint;

// Box of the corners that nodes points to. It also holds the whole element, since a triangle or
// tetrahedron is the convex hull of its corners.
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
    // A null mesh has returned above with the members untouched. Sharing ownership here keeps the
    // mesh's own coordinates alive, which the next line falls back to when none are given or their
    // size is wrong.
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

// The element number is widened before the multiplication, so the offset cannot overflow int in a
// large mesh. Element 2 starts at entry 6.
Aabb TriangularMeshBvhObject::GetBv(int element) const {
    return CornerBox<3>(_coordinates, &_mesh->_connectivity[3 * static_cast<size_t>(element)]);
}

// The single distance is copied to all four lanes, so a caller may read whichever lane it likes.
Simd4f TriangularMeshBvhObject::VGetDistanceSqr(Simd4f point, int element) const {
    return details::ToSimd4f(_mm_set1_ps(
        details::TriangleElementDistanceSqr(details::Load(point), _coordinates, _mesh->_connectivity.data(), element)));
}

int TetrahedralMeshBvhObject::GetNumElements() const { return _mesh->_numTetrahedra; }

Aabb TetrahedralMeshBvhObject::GetBv(int element) const {
    return CornerBox<4>(_coordinates, &_mesh->_connectivity[4 * static_cast<size_t>(element)]);
}

Simd4f TetrahedralMeshBvhObject::VGetDistanceSqr(Simd4f point, int element) const {
    return details::ToSimd4f(_mm_set1_ps(
        details::TetrahedronElementDistanceSqr(details::Load(point), _coordinates, _mesh->_connectivity.data(), element)));
}

template <>
Aabb PointSetBvhObject<Aabb>::GetBv(int element) const {
    const __m128 p = LoadPoint(_points, static_cast<size_t>(element));
    return details::MakeAabb(p, p);
}

// A point is a sphere of radius zero. Merging two of them 4 apart gives radius 2 around their
// midpoint.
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

// Both GetBv specialisations must stay above these lines, because the language requires a
// specialisation to be declared before a use that would instantiate it.
template class PointSetBvhObject<Aabb>;
template class PointSetBvhObject<Sphere>;

// Takes the corners directly, so it needs no mesh or Initialize call.
Simd4f VDistancePointTetrahedronSqr(const Simd4f& point, const Simd4f& c0, const Simd4f& c1, const Simd4f& c2,
                                    const Simd4f& c3) {
    using details::Load;
    return details::ToSimd4f(
        _mm_set1_ps(details::PointTetrahedronDistanceSqr(Load(point), Load(c0), Load(c1), Load(c2), Load(c3))));
}

}  // namespace vokra

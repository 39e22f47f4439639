#pragma once

// Element providers of BVH trees: how many elements there are, each one's bounding volume and
// the squared distance from a point to it. Trees store element indices only, so one tree code
// serves triangle meshes, tetrahedral meshes and point sets. No operation checks its index.

#include <memory>

#include "vokra_core/geometry/shapes.h"
#include "vokra_core/geometry/tetrahedral_mesh.h"
#include "vokra_core/geometry/triangular_mesh.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/simd.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// Bv is Aabb or Sphere.
template <typename Bv>
class BvhObject {
public:
    virtual ~BvhObject() = default;
    virtual int GetNumElements() const = 0;
    virtual Bv GetBv(int element) const = 0;
    virtual float GetDistanceSqr(const NdArray<float, 3>& point, int element) const = 0;
    // The same squared distance in all four lanes; the point's fourth lane is ignored.
    virtual Simd4f VGetDistanceSqr(Simd4f point, int element) const = 0;
};

// The elements of a mesh, their corners read from the bound coordinates (the mesh's own when
// none are given). The coordinates are the caller's and must outlive the object; their values
// may change between a tree's build and its refit. Mesh is TriangularMesh or TetrahedralMesh.
template <typename Mesh>
class MeshBvhObject : public BvhObject<Aabb> {
public:
    // Binds a mesh, replacing any earlier one. A non-empty coordinate span holds one point per
    // mesh node.
    void Initialize(const std::shared_ptr<const Mesh>& mesh, Span<const NdArray<float, 3>> coordinates);
    bool IsInitialized() const { return _mesh != nullptr; }
    const Mesh& GetMesh() const { return *_mesh; }
    Span<const NdArray<float, 3>> GetCoordinates() const { return _coordinates; }

    float GetDistanceSqr(const NdArray<float, 3>& point, int element) const override;

protected:
    MeshBvhObject(const std::shared_ptr<const Mesh>& mesh, Span<const NdArray<float, 3>> coordinates) {
        Initialize(mesh, coordinates);
    }

    std::shared_ptr<const Mesh> _mesh;
    Span<const NdArray<float, 3>> _coordinates;
};

extern template class MeshBvhObject<TriangularMesh>;
extern template class MeshBvhObject<TetrahedralMesh>;

// Triangles, measured by the point-triangle distance with the corners in connectivity order.
class TriangularMeshBvhObject : public MeshBvhObject<TriangularMesh> {
public:
    TriangularMeshBvhObject(const std::shared_ptr<const TriangularMesh>& mesh, Span<const NdArray<float, 3>> coordinates)
        : MeshBvhObject(mesh, coordinates) {}

    int GetNumElements() const override;
    Aabb GetBv(int element) const override;
    Simd4f VGetDistanceSqr(Simd4f point, int element) const override;
};

// Solid tetrahedra, measured by VDistancePointTetrahedronSqr.
class TetrahedralMeshBvhObject : public MeshBvhObject<TetrahedralMesh> {
public:
    TetrahedralMeshBvhObject(const std::shared_ptr<const TetrahedralMesh>& mesh, Span<const NdArray<float, 3>> coordinates)
        : MeshBvhObject(mesh, coordinates) {}

    int GetNumElements() const override;
    Aabb GetBv(int element) const override;
    Simd4f VGetDistanceSqr(Simd4f point, int element) const override;
};

// Points as elements of zero extent; the points are the caller's and must outlive the object.
template <typename Bv>
class PointSetBvhObject : public BvhObject<Bv> {
public:
    explicit PointSetBvhObject(Span<const NdArray<float, 3>> points) : _points(points) {}

    int GetNumElements() const override { return static_cast<int>(_points.size); }
    Bv GetBv(int element) const override;
    float GetDistanceSqr(const NdArray<float, 3>& point, int element) const override;
    Simd4f VGetDistanceSqr(Simd4f point, int element) const override;

private:
    Span<const NdArray<float, 3>> _points;
};

// A box of zero extent, or a sphere of radius 0, at the point.
template <>
Aabb PointSetBvhObject<Aabb>::GetBv(int element) const;
template <>
Sphere PointSetBvhObject<Sphere>::GetBv(int element) const;

extern template class PointSetBvhObject<Aabb>;
extern template class PointSetBvhObject<Sphere>;

// Squared distance from the point to the solid tetrahedron (c0, c1, c2, c3), 0 inside, in all
// four lanes. A tetrahedron without volume is measured to its four faces.
Simd4f VDistancePointTetrahedronSqr(const Simd4f& point, const Simd4f& c0, const Simd4f& c1, const Simd4f& c2,
                                    const Simd4f& c3);

}  // namespace vokra

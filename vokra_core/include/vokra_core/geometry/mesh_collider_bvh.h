#pragma once

// Signed-distance point queries against a triangle surface: the closest triangle through a BVH
// tree (or by visiting every triangle), the sign from the face, edge or node normal of the
// closest feature, and a contact normal. The node positions can follow displacements, after
// which the tree is refitted. The batch contact search over it is FindPointContactsT and its
// chunked form FindPointContactsParallel.

#include <memory>

#include "vokra_core/geometry/bvh_object.h"
#include "vokra_core/geometry/bvh_tree.h"
#include "vokra_core/geometry/contact_types.h"
#include "vokra_core/geometry/half_edge_structure.h"
#include "vokra_core/geometry/shapes.h"
#include "vokra_core/geometry/triangular_mesh.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/matrix.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/simd.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// Sign input and output of VDistancePointTriangleSqr for triangle (a, b, c).
struct VDistanceSignParams {
    Simd4f nodeNormals[3];  // of a, b, c
    Simd4f edgeNormals[3];  // of a->b, b->c, c->a
    bool computeSign = false;
    float sign = 1.0f;  // +1 or -1; the caller presets +1
};

// Squared distance from p to the triangle (a, b, c), in all four lanes (fourth lanes ignored).
// With computeSign, sign says on which side of the surface p lies: the triangle's winding
// ((b - a) x (c - b)) when its closest point is inside the face, else the normal of the closest
// edge or corner. With barycentric, that closest point's weights (w_a, w_b, w_c, w_c). A
// triangle without area is measured to its edges.
Simd4f VDistancePointTriangleSqr(Simd4f p, Simd4f a, Simd4f b, Simd4f c, VDistanceSignParams& sign,
                                 Simd4f* barycentric);

// Bv is the tree's bounding-volume type; the library instantiates Aabb.
template <typename Bv>
class MeshColliderBvh {
public:
    explicit MeshColliderBvh(std::shared_ptr<const TriangularMesh> mesh) : _mesh(std::move(mesh)) {}
    virtual ~MeshColliderBvh();
    MeshColliderBvh(const MeshColliderBvh&) = delete;
    MeshColliderBvh& operator=(const MeshColliderBvh&) = delete;

    // Builds every query structure; runs again from scratch when called again. Without
    // refitting, an open mesh is first welded at 1e-6 and, when that closes it, replaced by the
    // welded mesh. With refitting, the collider keeps its own node positions and normals.
    virtual void Initialize(bool allowRefitting);

    // Moves the nodes to the mesh positions plus the displacements (x, y, z per node) and
    // refits the tree. Fails on a collider initialised without refitting.
    virtual void Refit(VectorView displacements, Error& error);

    // p in the collider frame. True when its signed distance (negative inside) is at most the
    // contact margin; then outPoint = p, the distance and the unit outward normal are written.
    bool QueryPoint(Simd4f point, const ContactDetectionParams& params, Simd4f& outPoint, float& outDistance,
                    Simd4f& outNormal) const;

    // The closest triangle (the first of equally close ones); 0 and +infinity without triangles.
    int FindClosestFaceBruteForce(Simd4f point, float& outDistanceSqr) const;

    const std::shared_ptr<const TriangularMesh>& GetMesh() const { return _mesh; }
    bool IsInitialized() const { return _isInitialized; }
    bool IsClosed() const { return _isClosed; }
    Span<const NdArray<float, 3>> GetNodeCoordinates() const { return _nodeCoordinates; }
    const DynamicArray<NdArray<float, 3>>& GetNodeNormals() const { return _nodeNormals; }
    const DynamicArray<NdArray<float, 3>>& GetEdgeNormals() const { return _edgeNormals; }
    const HalfEdgeStructure& GetHalfEdges() const { return _halfEdges; }

private:
    void ComputeFeatureNormals();

    std::shared_ptr<const TriangularMesh> _mesh;
    HalfEdgeStructure _halfEdges;
    std::unique_ptr<BvhTree<Bv>> _tree;
    std::unique_ptr<TriangularMeshBvhObject> _bvhObject;
    Span<const NdArray<float, 3>> _nodeCoordinates;
    Span<const NdArray<float, 3>> _elementNormals;
    DynamicArray<NdArray<float, 3>> _nodeNormals;
    DynamicArray<NdArray<float, 3>> _edgeNormals;
    bool _isInitialized = false;
    bool _isClosed = true;
    Span<const NdArray<float, 3>> _displacements;
    DynamicArray<NdArray<float, 3>> _refitNodeCoordinates;
    DynamicArray<NdArray<float, 3>> _refitElementNormals;
};

extern template class MeshColliderBvh<Aabb>;

// The contact search of FindPointContactsT cut into chunks of at least minChunkSize points
// (a value below 1 counts as 1) that run on the current task scheduler, merged in point order:
// the outputs equal those of one FindPointContactsT call.
void FindPointContactsParallel(Span<const NdArray<float, 3>> points, const MeshColliderBvh<Aabb>* collider,
                               const ContactDetectionParams& params, const TransformRT& pose,
                               DynamicArray<int>& contactIndices, DynamicArray<NdArray<float, 3>>& contactPositions,
                               SdfInfo& sdfInfo, bool& normalsAreUnit, int minChunkSize);

}  // namespace vokra

/*
 * Answers whether a point lies within a contact distance of a triangle mesh, and with what signed
 * distance and normal. Setup, which has to run before any query, derives half-edges, node and edge
 * normals and a bounding volume tree from the mesh. A query gets the nearest triangle from the
 * tree or from a plain scan, then the sign and the barycentric weights from that triangle's face,
 * edges and corners. Refitting moves the nodes but keeps the topology; it updates coordinates
 * before normals, because the normals are computed from them.
 */
#include "vokra_core/geometry/mesh_collider_bvh.h"

#include <cmath>

#include "check.h"
#include "triangle_distance.h"
#include "vokra_core/geometry/simd_math.h"

namespace vokra {

namespace {

// Clustering distance, in mesh units, used when a mesh with open edges is welded.
constexpr float kWeldDistance = 1e-6f;
// Below this distance the direction to the closest point is noise: the normal is the closest
// feature's instead.
constexpr float kSurfaceDistance = 1e-5f;
// A barycentric weight at or below this counts as zero when the closest feature is chosen.
constexpr float kSignificantWeight = 1e-5f;

Simd4f ToSimd(const NdArray<float, 3>& v) { return Simd4f{{v[0], v[1], v[2], 0.0f}}; }

// Views the flat index list as one triple per triangle. This relies on NdArray<int, 3> being three
// packed ints, and the pointer is good only while the connectivity array stays in place.
const NdArray<int, 3>* Triangles(const TriangularMesh& mesh) {
    return reinterpret_cast<const NdArray<int, 3>*>(mesh._connectivity.data());
}

size_t TriangleCount(const TriangularMesh& mesh) { return mesh._connectivity.size() / 3; }

}  // namespace

template <typename Bv>
MeshColliderBvh<Bv>::~MeshColliderBvh() = default;

template <typename Bv>
void MeshColliderBvh<Bv>::Initialize(bool allowRefitting) {
    _halfEdges = _mesh->GenerateHalfEdgeStructure();
    bool closed = IsMeshClosed(_halfEdges);
    // A mesh can be open merely because coinciding corners are stored as separate nodes, and
    // welding can close it. A refittable mesh is left alone: Refit expects three values per node
    // of the mesh as given, and welding may change the node count.
    if (!allowRefitting && !closed) {
        const Span<const NdArray<int, 3>> triangles(Triangles(*_mesh), TriangleCount(*_mesh));
        std::shared_ptr<const TriangularMesh> welded =
            TriangularMeshFromClusteredVertices(_mesh->_coordinates, triangles, kWeldDistance);
        // Half-edges index the triangles and nodes of one particular mesh, so a replaced mesh
        // needs them rebuilt. With no welded result, both stay as they were.
        if (welded != nullptr) {
            _mesh = std::move(welded);
            _halfEdges = _mesh->GenerateHalfEdgeStructure();
            closed = IsMeshClosed(_halfEdges);
        } else {
            closed = false;
        }
    }
    _isClosed = closed;

    // Queries read through two spans, which view private copies when refitting is allowed and the
    // mesh's own arrays otherwise. Clearing the copies also marks the collider as fixed, since
    // Refit tests for an empty array.
    if (allowRefitting) {
        _refitNodeCoordinates = _mesh->_coordinates;
        _refitElementNormals = _mesh->_elementNormals;
        _nodeCoordinates = _refitNodeCoordinates;
        _elementNormals = _refitElementNormals;
    } else {
        _refitNodeCoordinates.clear();
        _refitElementNormals.clear();
        _nodeCoordinates = _mesh->_coordinates;
        _elementNormals = _mesh->_elementNormals;
    }
    _displacements = {};
    _nodeNormals.resize(_mesh->_coordinates.size());
    _edgeNormals.resize(_mesh->_edges.size());
    ComputeFeatureNormals();

    // The old tree was built on the address of the old object, so it has to go before that object
    // is replaced.
    _tree.reset();
    _bvhObject = std::make_unique<TriangularMeshBvhObject>(_mesh, _nodeCoordinates);
    // A tree needs elements; a surface without triangles answers no query anyway.
    if (TriangleCount(*_mesh) == 0) {
        // _tree stays null on this path: QueryPoint returns before using it, and Refit checks for
        // it.
        _isInitialized = true;
        return;
    }
    BvhTreeParams params;
    params.splittingAlgorithm = BvhSplittingAlgorithm::TopDown_AreaWeightedMean;
    params.maxLeafSize = 8;
    params.maxDepth = 20;
    params.refitMinBatchSize = 32;
    _tree = std::make_unique<BvhTree<Bv>>(_bvhObject.get(), params);
    _isInitialized = true;
}

template <typename Bv>
void MeshColliderBvh<Bv>::ComputeFeatureNormals() {
    // Both calls depend on the current geometry, so this has to run again after it changes.
    // _halfEdges depends on connectivity alone and stays valid through a refit.
    _mesh->ComputeNodeNormals(_nodeCoordinates, _elementNormals, _nodeNormals);
    _mesh->ComputeEdgeNormals(_halfEdges, _elementNormals, _edgeNormals);
}

// Displacements are a flat array of three floats per node, so 100 nodes need a size of 300. An
// error already set on entry makes the call do nothing.
template <typename Bv>
void MeshColliderBvh<Bv>::Refit(VectorView displacements, Error& error) {
    if (!error.IsOK()) return;
    if (_refitNodeCoordinates.empty()) {
        VOKRA_SET_ERROR(error, "Trying to refit MeshCollider created with allowRefitting = false");
        return;
    }
    const bool sizeMatches =
        displacements.size >= 0 && static_cast<size_t>(displacements.size) == 3 * _nodeCoordinates.size;
    VOKRA_GEOMETRY_CHECK(sizeMatches, "displacements.size() == 3 * _nodeCoordinates.size()",
                         "Size of displacements does not match mesh");
    // A view of another size would be read past its end.
    if (!sizeMatches) return;
    _displacements = {reinterpret_cast<const NdArray<float, 3>*>(displacements.data),
                      static_cast<uint64_t>(displacements.size / 3)};
    // _nodeCoordinates and _elementNormals view these two arrays, so feature normals and later
    // queries see the moved mesh.
    _mesh->ComputeNodeCoordinates(_displacements, _refitNodeCoordinates);
    _mesh->ComputeElementNormals(_refitNodeCoordinates, _refitElementNormals);
    ComputeFeatureNormals();
    if (_tree != nullptr) _tree->Refit();
}

// Equal distances keep the lowest triangle index. If no distance compares below infinity, the
// result is face 0 with an infinite distance.
template <typename Bv>
int MeshColliderBvh<Bv>::FindClosestFaceBruteForce(Simd4f point, float& outDistanceSqr) const {
    const __m128 p = details::Load(point);
    const NdArray<int, 3>* triangles = Triangles(*_mesh);
    const size_t count = TriangleCount(*_mesh);
    int best = 0;
    float bestDistance = details::kInfinity;
    for (size_t t = 0; t < count; ++t) {
        const NdArray<int, 3>& corners = triangles[t];
        const float d = details::Lane0(details::PointTriangleDistanceSqr(
            p, details::LoadPoint(_nodeCoordinates, static_cast<size_t>(corners[0])),
            details::LoadPoint(_nodeCoordinates, static_cast<size_t>(corners[1])),
            details::LoadPoint(_nodeCoordinates, static_cast<size_t>(corners[2]))));
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(t);
        }
    }
    outDistanceSqr = bestDistance;
    return best;
}

// The point is given in the mesh's own frame and comes back in outPoint as it was, not projected
// onto the surface. The outputs are written only when the result is true.
template <typename Bv>
bool MeshColliderBvh<Bv>::QueryPoint(Simd4f point, const ContactDetectionParams& params, Simd4f& outPoint,
                                     float& outDistance, Simd4f& outNormal) const {
    // No triangle is no surface: nothing to be in contact with, and no triangle to read.
    if (TriangleCount(*_mesh) == 0) return false;
    point[3] = 0.0f;
    float distanceSqr = details::kInfinity;
    int d = 0;
    if (params.useBvh) {
        d = _tree->VFindClosest(point, &distanceSqr);
    } else {
        d = FindClosestFaceBruteForce(point, distanceSqr);
    }

    const NdArray<int, 3>& corners = Triangles(*_mesh)[d];
    // Following next from here visits the edges ab, bc and ca, so edgeNormals[k] belongs to the
    // edge from corner k to the following one, the numbering VDistancePointTriangleSqr uses.
    const int32_t firstHalfEdge = _halfEdges.elementHalfEdges[static_cast<size_t>(d)];
    VDistanceSignParams sign;
    int32_t h = firstHalfEdge;
    for (int k = 0; k < 3; ++k) {
        sign.nodeNormals[k] = ToSimd(_nodeNormals[static_cast<size_t>(corners[k])]);
        const HalfEdge& half = _halfEdges.halfEdges[static_cast<size_t>(h)];
        sign.edgeNormals[k] = ToSimd(_edgeNormals[static_cast<size_t>(half.edge)]);
        h = half.next;
    }
    sign.computeSign = true;
    // Stands if the call below finds no closest feature, because it then leaves the sign
    // untouched.
    sign.sign = 1.0f;
    const Simd4f a = ToSimd(_nodeCoordinates[static_cast<uint64_t>(corners[0])]);
    const Simd4f b = ToSimd(_nodeCoordinates[static_cast<uint64_t>(corners[1])]);
    const Simd4f c = ToSimd(_nodeCoordinates[static_cast<uint64_t>(corners[2])]);
    Simd4f w{};
    // Only the sign and the weights are taken from this call; the distance already came from the
    // search.
    VDistancePointTriangleSqr(point, a, b, c, sign, &w);

    const float s = sign.sign * std::sqrt(distanceSqr);
    // Points inside pass at any depth: with margin 0.01, a distance of -0.5 is a contact and 0.02
    // is not. The negated form also drops NaN.
    if (!(params.contactMargin >= s)) return false;

    Simd4f normal{{0.0f, 0.0f, 0.0f, 0.0f}};
    if (std::fabs(s) >= kSurfaceDistance) {
        float q[3], offset[3];
        for (int i = 0; i < 3; ++i) {
            q[i] = w[0] * a[i] + w[1] * b[i] + w[2] * c[i];
            offset[i] = point[i] - q[i];
        }
        const float length = std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
        // The offset runs from surface to point, so inside the mesh it points inwards and the sign
        // turns it round: 0.2 below an upward face, (0, 0, -0.2) becomes about (0, 0, 1).
        const float scale = sign.sign / (length + details::kTinyFloat);
        normal = Simd4f{{scale * offset[0], scale * offset[1], scale * offset[2], 0.0f}};
    } else {
        // Weights (0.5, 0.5, 0) select edge ab, (0, 1, 0) selects node b, and three significant
        // weights select the face.
        const bool significant[3] = {w[0] > kSignificantWeight, w[1] > kSignificantWeight, w[2] > kSignificantWeight};
        if (significant[0] && significant[1] && significant[2]) {
            normal = ToSimd(_elementNormals[static_cast<uint64_t>(d)]);
        } else if (significant[0] && significant[1]) {
            normal = sign.edgeNormals[0];
        } else if (significant[1] && significant[2]) {
            normal = sign.edgeNormals[1];
        } else if (significant[0] && significant[2]) {
            normal = sign.edgeNormals[2];
        } else if (significant[0] || significant[1] || significant[2]) {
            normal = sign.nodeNormals[significant[0] ? 0 : significant[1] ? 1 : 2];
        } else {
            VOKRA_GEOMETRY_CHECK(false, "false", "Bad parametric coordinates");
        }
    }
    outPoint = point;
    outDistance = s;
    outNormal = normal;
    return true;
}

// The member bodies live in this source file, so another box type needs its own line here to link
// elsewhere.
template class MeshColliderBvh<Aabb>;

}  // namespace vokra

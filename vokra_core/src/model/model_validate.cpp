/*
 * Decides whether a model's shape and the data attached to it agree with each other. Validate
 * demands exactly one of mesh, box, plane and sphere and checks the mesh before the parts whose
 * sizes or index limits derive from it, such as blending, constrained nodes and frame axes. The
 * error object links the steps, each of which runs only while it is still clear. Within a step,
 * sizes are tested before contents, because the loops index by derived counts, and finiteness
 * before comparisons, because a NaN would slip through them. The mesh and polyline checks with
 * external linkage can also be called directly, so they test the error themselves.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "model_utils_detail.h"
#include "vokra_core/geometry/tetrahedral_mesh.h"
#include "vokra_core/model/material_params_utils.h"
#include "vokra_core/model/model_utils.h"

// Validation changes nothing, so it may stop at the first broken rule: that rule's message is
// all a caller sees. Counts derived from the model (nodes, elements, products of sizes) are
// 64-bit, so a hostile model can neither wrap one into agreement with an array length nor make
// a later loop read past an array.
namespace vokra::model {

namespace {

using Vec3 = NdArray<float, 3>;

// Allowed deviation from length one for rotations and plane normals; ValidateSdfScale also uses it
// as its smallest scale and as its measure of equality.
constexpr float kUnitTolerance = 1e-6f;
constexpr float kSkinningSumTolerance = 1e-5f;
constexpr float kSmallestHalfExtent = 1.1920929e-7f;
constexpr float kShortestSegment = 1e-6f;
// Compared with the dot product of two unit tangents, which is the cosine of the turn between
// them: values below -0.999 mean a turn of more than about 177.4 degrees.
constexpr float kTangentReversal = -0.999f;
// Serves two tests on a frame axis: how far its length may be from one, and how large its dot
// product with the tangent may be.
constexpr float kFrameAxisTolerance = 0.001f;
// Added to a length before dividing by it, so that a length of zero does not give a division by
// zero.
constexpr float kNormalizationGuard = 1.1754944e-38f;
// As an inclusive upper limit this lets every non-negative 32-bit index pass.
constexpr int32_t kAnyIndex = std::numeric_limits<int32_t>::max();

Vec3 Difference(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Takes a pointer and a count so that it serves three-component vectors as well as quaternions,
// which are passed by the address of x and so need their four components in a row. Squares of
// large finite values can overflow to infinity, which the unit length tests then refuse.
float Length(const float* v, int count) {
    float squares = 0.0f;
    for (int i = 0; i < count; ++i) squares += v[i] * v[i];
    return std::sqrt(squares);
}
Vec3 Scaled(const Vec3& v, float s) { return {v[0] * s, v[1] * s, v[2] * s}; }

// An empty span passes, so callers that need data must test the size themselves.
template <typename T>
bool AllFinite(Span<const T> values) {
    return std::all_of(values.begin(), values.end(), [](T value) { return std::isfinite(value); });
}
bool AllFinite(const float* values, int count) { return AllFinite(Span<const float>(values, count)); }

// Views the same memory without copying, so the result is valid only as long as the floats are.
// One or two floats left over at the end are dropped silently, which is why callers test for a
// multiple of 3 first.
Span<const Vec3> AsVectors(Span<const float> values) {
    return {reinterpret_cast<const Vec3*>(values.data), values.size / 3};
}

int64_t NodeCount(const MeshDataView& mesh) { return static_cast<int64_t>(mesh.coordinates.size / 3); }

// Judges by length alone: a loop has as many segments as nodes, an open chain one fewer. With 4
// nodes, 8 indices mean closed and 6 mean open. Missing connectivity counts as open.
bool IsClosedPolyline(const MeshDataView& mesh) {
    return !mesh.connectivity.empty() && mesh.connectivity.size == 2 * (mesh.coordinates.size / 3);
}

// Four nodes give 4 segments when closed and 3 when open. The result for an open chain is
// meaningful only with at least one node.
int64_t SegmentCount(int64_t nodes, bool closed) { return closed ? nodes : nodes - 1; }

bool IsPolyline(const std::optional<MeshDataView>& mesh) { return mesh.has_value() && mesh->nodesPerElement == 2; }

void ValidateSkinning(const SkinningDataView& skinning, int64_t nodes, int32_t maxIndex, Error& error) {
    // The last loop steps by this number, so zero would keep it from ever advancing.
    if (skinning.weightsPerNode < 1) {
        VOKRA_SET_ERROR(error, "Mesh skinning must provide at least one weight and one index per node");
        return;
    }
    if (skinning.weights.size > detail::kMaxIndexedArrayLength) {
        VOKRA_SET_ERROR(error, "Mesh skinning weights array is larger than what Vokra currently supports.");
        return;
    }
    // Ten nodes with 4 weights each need 40 weights. The product is at least zero here, so the
    // cast to unsigned below does not change it.
    const int64_t expected = nodes * skinning.weightsPerNode;
    if (static_cast<uint64_t>(expected) != skinning.weights.size) {
        VOKRA_SET_ERROR(error,
                        "Mesh skinning weights array length is incorrect. Must be the number of nodes times the "
                        "number of values per node.");
        return;
    }
    if (skinning.indices.size != skinning.weights.size) {
        VOKRA_SET_ERROR(error, "Mesh skinning indices array must be the same length as the weights array.");
        return;
    }
    // Needed before the sums: with a NaN in it, the comparison against the tolerance would be
    // false and the node would pass.
    if (!AllFinite(skinning.weights)) {
        VOKRA_SET_ERROR(error, "Mesh skinning weights contains one or more non-finite values.");
        return;
    }
    // The limit is inclusive, so callers pass the last valid index and not the count.
    const bool inBounds = std::all_of(skinning.indices.begin(), skinning.indices.end(),
                                      [maxIndex](int32_t index) { return index >= 0 && index <= maxIndex; });
    if (!inBounds) {
        VOKRA_SET_ERROR(error, "Mesh skinning contains one or more out-of-bounds indices.");
        return;
    }
    const size_t perNode = static_cast<size_t>(skinning.weightsPerNode);
    // Each group of perNode weights belongs to one node, and the length test above guarantees that
    // the last group is complete. Weights 0.7 and 0.3 pass; 0.5 and 0.4 miss one by 0.1 and fail.
    for (size_t first = 0; first < skinning.weights.size; first += perNode) {
        float sum = 0.0f;
        for (size_t j = 0; j < perNode; ++j) sum += skinning.weights[first + j];
        if (std::fabs(sum - 1.0f) > kSkinningSumTolerance) {
            VOKRA_SET_ERROR(error, "Mesh skinning weights should add to one.");
            return;
        }
    }
}

void ValidatePolylineConnectivity(const MeshDataView& mesh, int64_t nodes, int64_t segments, Error& error) {
    // Missing connectivity is valid: the nodes then form an open chain in their stored order.
    if (mesh.connectivity.empty()) return;
    if (mesh.connectivity.size != static_cast<uint64_t>(2 * segments)) {
        VOKRA_SET_ERROR(error,
                        "Polyline connectivity size must be 2 * numNodes (closed loop) or 2 * (numNodes - 1) "
                        "(open).");
        return;
    }
    for (int64_t i = 0; i < segments; ++i) {
        // The remainder matters only for the last segment of a loop: with 4 nodes, segment 3 must
        // be the pair 3, 0. In an open chain i + 1 stays below the node count.
        if (mesh.connectivity[2 * i] != i || mesh.connectivity[2 * i + 1] != (i + 1) % nodes) {
            VOKRA_SET_ERROR(error,
                            "Polyline connectivity must be sequential: [0,1], [1,2], ..., [n-1,0] (closed loop) or "
                            "[0,1], ..., [n-2,n-1] (open).");
            return;
        }
    }
}

void ValidatePolyline(const MeshDataView& mesh, Error& error) {
    const int64_t nodes = NodeCount(mesh);
    if (nodes < 2) {
        VOKRA_SET_ERROR(error, "Polyline must have at least 2 nodes");
        return;
    }
    // The length of the connectivity alone decides this. An array of any other wrong length is
    // treated as open here and then fails the size test in ValidatePolylineConnectivity.
    const bool closed = IsClosedPolyline(mesh);
    // The geometry check follows the nodes in stored order without looking at the connectivity.
    // That is sound because the connectivity check afterwards accepts no other order.
    ValidatePolylineGeometry(AsVectors(mesh.coordinates), closed, error);
    if (!error.IsOK()) return;
    ValidatePolylineConnectivity(mesh, nodes, SegmentCount(nodes, closed), error);
}

// Every user builds a TetrahedralMesh, whose boundary search holds only for boundary faces that
// point out of their tetrahedron: a flat tetrahedron on the boundary would stop the process there
// instead of failing here. One inside the mesh breaks nothing and is kept.
void ValidateTetrahedra(const MeshDataView& mesh, Error& error) {
    // Views each four indices as one element. ValidateMeshData has by then made sure that the
    // length is a multiple of 4 and each index is in range. A result of zero or more from the
    // search is the flat element's index.
    const Span<const NdArray<int, 4>> elements(reinterpret_cast<const NdArray<int, 4>*>(mesh.connectivity.data),
                                               mesh.connectivity.size / 4);
    if (FindFlatTetrahedron(AsVectors(mesh.coordinates), elements) >= 0) {
        VOKRA_SET_ERROR(error, "Tetrahedral mesh elements must have nonzero volume (nodes cannot be coplanar)");
    }
}

// The largest skinning index of the visual mesh: simulation nodes, or polyline segments.
int32_t VisualSkinningLimit(const std::optional<MeshDataView>& mesh) {
    // Without a simulation mesh, as with a box, there is nothing to measure the indices against.
    if (!mesh.has_value()) return kAnyIndex;
    const int64_t nodes = NodeCount(*mesh);
    // An open polyline of 5 nodes has 4 segments and gives the limit 3; a triangle or tetrahedral
    // mesh of 5 nodes gives 4. The polyline case needs the simulation mesh to have been validated,
    // so that the count is at least one.
    const int64_t count = mesh->nodesPerElement == 2 ? SegmentCount(nodes, IsClosedPolyline(*mesh)) : nodes;
    return static_cast<int32_t>(count - 1);
}

void ValidateVisualMesh(const ModelDataView& model, Error& error) {
    const MeshDataView& visual = *model.visualMesh;
    // Applies the general mesh rules first, including the skinning limit taken from the simulation
    // mesh. These also accept 2 or 4 nodes per element, hence the narrower test below.
    detail::ValidateMeshData(visual, VisualSkinningLimit(model.mesh), error);
    if (!error.IsOK()) return;
    if (visual.nodesPerElement != 3) {
        VOKRA_SET_ERROR(error, "Visual mesh must have 3 nodes per element (triangles).");
        return;
    }
    if (IsPolyline(model.mesh) && !visual.skinning.has_value()) {
        VOKRA_SET_ERROR(error, "Polyline mesh with visual mesh requires skinning data for embedding.");
    }
}

void ValidateBlending(const ModelDataView& model, Error& error) {
    if (!model.mesh.has_value()) {
        VOKRA_SET_ERROR(error, "Model has blending data but no simulation mesh.");
        return;
    }
    // Each node has two weights and two indices, so 10 nodes need 20 of each.
    const uint64_t expected = 2 * static_cast<uint64_t>(NodeCount(*model.mesh));
    for (const BlendingDataView& shape : *model.blending) {
        // Each shape goes through one chain of tests, lengths before contents, and the first shape
        // that fails ends the loop. Indices are tested for their sign only; no upper limit is
        // applied to them here.
        if (shape.sourceShape.empty()) {
            VOKRA_SET_ERROR(error, "Mesh blending must provide a source shape name.");
        } else if (shape.weights.size != expected) {
            VOKRA_SET_ERROR(error, "Mesh blending weights array length is incorrect. Expected 2 values per node.");
        } else if (!AllFinite(shape.weights)) {
            VOKRA_SET_ERROR(error, "Mesh blending weights array contains non-finite values.");
        } else if (shape.indices.size != expected) {
            VOKRA_SET_ERROR(error, "Mesh blending indices array length is incorrect. Expected 2 values per node.");
        } else if (std::any_of(shape.indices.begin(), shape.indices.end(), [](int32_t i) { return i < 0; })) {
            VOKRA_SET_ERROR(error, "Mesh blending indices cannot be negative.");
        }
        if (!error.IsOK()) return;
    }
}

void ValidateConstrainedNodes(const ModelDataView& model, Error& error) {
    if (!model.mesh.has_value()) {
        VOKRA_SET_ERROR(error, "Model has constrained nodes but no simulation mesh.");
        return;
    }
    const Span<const int32_t>& nodes = *model.constrainedNodes;
    // An empty list is valid and constrains nothing.
    if (nodes.empty()) return;
    if (nodes.size > detail::kMaxIndexedArrayLength) {
        VOKRA_SET_ERROR(error, "Mesh constrained nodes array size is larger than Vokra currently supports.");
        return;
    }
    const int64_t count = NodeCount(*model.mesh);
    // Compares in 64 bits, as the captured count is 64-bit. Order and repetition of nodes are not
    // restricted.
    if (std::any_of(nodes.begin(), nodes.end(), [count](int32_t i) { return i < 0 || i >= count; })) {
        VOKRA_SET_ERROR(error, "Mesh constrained nodes array contains one or more out-of-bounds indices");
    }
}

void ValidateElementFrameAxes(const ModelDataView& model, Error& error) {
    if (!IsPolyline(model.mesh)) {
        VOKRA_SET_ERROR(error,
                        "Model should only have element frame axes if the mesh is a polyline mesh (2 nodes per "
                        "element).");
        return;
    }
    const Span<const float>& axes = *model.elementFrameAxes;
    // The sizes must be settled before AsVectors is used below, since it would drop a remainder
    // instead of reporting it.
    if (model.mesh->coordinates.size % 3 != 0) {
        VOKRA_SET_ERROR(error, "Coordinates array must be a multiple of 3 in size.");
    } else if (axes.size > detail::kMaxIndexedArrayLength) {
        VOKRA_SET_ERROR(error, "Element frame axes array is too large.");
    } else if (axes.size % 3 != 0) {
        VOKRA_SET_ERROR(error, "Element frame axes array size must be a multiple of 3.");
    }
    if (!error.IsOK()) return;
    ValidatePolylineElementFrameAxes(AsVectors(axes), AsVectors(model.mesh->coordinates),
                                     IsClosedPolyline(*model.mesh), error);
}

void ValidateBox(const Box& box, Error& error) {
    // The four rotation components are read through the address of x. Testing for finite values
    // first keeps a NaN from passing the comparisons that follow.
    if (!AllFinite(box.center.data(), 3) || !AllFinite(box.halfExtents.data(), 3) ||
        !AllFinite(&box.rotation.x, 4)) {
        VOKRA_SET_ERROR(error, "Implicit box data contains non-finite values");
    } else if (std::any_of(box.halfExtents.begin(), box.halfExtents.end(),
                           [](float h) { return h < kSmallestHalfExtent; })) {
        VOKRA_SET_ERROR(error, "Implicit box must have positive volume");
    } else if (std::fabs(Length(&box.rotation.x, 4) - 1.0f) > kUnitTolerance) {
        VOKRA_SET_ERROR(error, "Implicit box rotation should be a unit quaternion.");
    }
}

void ValidatePlane(const Plane& plane, Error& error) {
    if (!std::isfinite(plane.distance) || !AllFinite(plane.normal.data(), 3)) {
        VOKRA_SET_ERROR(error, "Implicit plane data contains non-finite values");
    } else if (std::fabs(Length(plane.normal.data(), 3) - 1.0f) > kUnitTolerance) {
        VOKRA_SET_ERROR(error, "Implicit plane normal must be unit length");
    }
}

void ValidateSphere(const Sphere& sphere, Error& error) {
    if (!AllFinite(sphere.center.data(), 3) || !std::isfinite(sphere.radius)) {
        VOKRA_SET_ERROR(error, "Implicit sphere data contains non-finite values.");
    } else if (sphere.radius <= 0.0f) {
        VOKRA_SET_ERROR(error, "Implicit sphere radius must be greater than zero.");
    }
}

bool HasFiniteVolume(const Aabb& box) {
    for (int axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(box.min[axis]) || !std::isfinite(box.max[axis])) return false;
        // Refuses equal bounds as well as swapped ones, so a box that is flat on one axis fails.
        if (!(box.max[axis] > box.min[axis])) return false;
    }
    return true;
}

// Touching faces count as inside, so a box fits within itself. A NaN would make both comparisons
// false and pass, so HasFiniteVolume must have accepted both boxes before.
bool FitsWithin(const Aabb& inner, const Aabb& outer) {
    for (int axis = 0; axis < 3; ++axis) {
        if (inner.min[axis] < outer.min[axis] || inner.max[axis] > outer.max[axis]) return false;
    }
    return true;
}

// The product of the dims, or -1 when it exceeds what an array may hold (dims are at least 2
// here, so the product of three 31-bit values cannot be formed in 64 bits unchecked).
int64_t SampleCount(const NdArray<int32_t, 3>& dims) {
    int64_t product = 1;
    for (int32_t dim : dims) {
        product *= dim;
        // Tested after each factor, so the next multiplication starts from a bounded value.
        // Leaving early is correct because factors of at least 2 can only make the product grow.
        // Dims 4, 5, 6 go through 4 and 20 to 120.
        if (product > static_cast<int64_t>(detail::kMaxMeshArrayLength)) return -1;
    }
    return product;
}

void ValidateSdfScale(const Vec3& scale, Error& error) {
    if (!AllFinite(scale.data(), 3)) {
        VOKRA_SET_ERROR(error, "Model SDF scale must be finite.");
        return;
    }
    // Signs are dropped, so a mirrored scale such as (2, -2, 2) counts as uniform.
    const float a = std::fabs(scale[0]);
    const float b = std::fabs(scale[1]);
    const float c = std::fabs(scale[2]);
    if (std::min({a, b, c}) <= kUnitTolerance) {
        VOKRA_SET_ERROR(error, "Model SDF scale cannot be zero on any axis.");
        return;
    }
    // The tolerance is absolute for values up to one and relative above: two scales near 0.5 may
    // differ by 1e-6, two near 100 by about 1e-4.
    const auto differ = [](float x, float y) {
        return std::fabs(x - y) > std::max(kUnitTolerance, kUnitTolerance * std::max(x, y));
    };
    // The second and third axes are each compared with the first, not with each other.
    if (!(a > 0.0f) || differ(a, b) || differ(a, c)) {
        VOKRA_SET_ERROR(error, "Model SDF scale must be uniform (by absolute value) on all axes.");
    }
}

void ValidateSdf(const GridSdfDataView& sdf, Error& error) {
    // Must come first, as SampleCount relies on dims of at least 2.
    if (std::any_of(sdf.dims.begin(), sdf.dims.end(), [](int32_t d) { return d < 2; })) {
        VOKRA_SET_ERROR(error, "Model SDF has invalid dimensions. The minimum is 2x2x2.");
        return;
    }
    if (sdf.values.size >= detail::kMaxMeshArrayLength) {
        VOKRA_SET_ERROR(error, "Model SDF grid is too large.");
        return;
    }
    const int64_t samples = SampleCount(sdf.dims);
    // The negative result has to be caught before the cast, which would turn -1 into a huge
    // unsigned number.
    if (samples < 0 || sdf.values.size != static_cast<uint64_t>(samples)) {
        VOKRA_SET_ERROR(error, "Model SDF value array size must be the product of the grid dimensions.");
        return;
    }
    // Both boxes are checked on their own before they are compared, as FitsWithin needs finite
    // bounds.
    if (!HasFiniteVolume(sdf.bounds)) {
        VOKRA_SET_ERROR(error, "Model SDF bounds must have finite volume with (max[i] > min[i]) for each axis.");
    } else if (!HasFiniteVolume(sdf.negativeValueBounds)) {
        VOKRA_SET_ERROR(error,
                        "Model SDF negative value bounds must have finite volume with (max[i] > min[i]) for each "
                        "axis.");
    } else if (!FitsWithin(sdf.negativeValueBounds, sdf.bounds)) {
        VOKRA_SET_ERROR(error, "Model SDF negative value bounds must fit within the overall bounds.");
    } else if (!AllFinite(sdf.values)) {
        VOKRA_SET_ERROR(error, "Model SDF contains non-finite values.");
    }
    if (!error.IsOK()) return;
    // Scale, rotation and translation are optional and independent of each other; one that is
    // absent is not checked.
    if (sdf.scale.has_value()) ValidateSdfScale(*sdf.scale, error);
    if (!error.IsOK()) return;
    if (sdf.rotation.has_value()) {
        if (!AllFinite(&sdf.rotation->x, 4)) {
            VOKRA_SET_ERROR(error, "Model SDF rotation must be finite.");
        } else if (std::fabs(1.0f - Length(&sdf.rotation->x, 4)) > kUnitTolerance) {
            VOKRA_SET_ERROR(error, "Model SDF rotation must be a unit quaternion.");
        }
    }
    if (!error.IsOK()) return;
    if (sdf.translation.has_value() && !AllFinite(sdf.translation->data(), 3)) {
        VOKRA_SET_ERROR(error, "Model SDF translation must be finite.");
    }
}

void ValidateMaterial(const ModelDataView& model, Error& error) {
    if (!model.mesh.has_value()) {
        VOKRA_SET_ERROR(error, "Model has per-element material data, but no simulation mesh.");
        return;
    }
    const MeshDataView& mesh = *model.mesh;
    // Twelve indices with 4 nodes per element give 3 elements. The count stays zero for a mesh
    // without connectivity, and the size test also guards the division.
    int32_t elements = 0;
    if (!mesh.connectivity.empty() && mesh.nodesPerElement > 0) {
        elements = static_cast<int32_t>(mesh.connectivity.size / static_cast<uint64_t>(mesh.nodesPerElement));
    }
    ValidateSoftMaterialParams(*model.material, elements, error);
}

// Counts only the four kinds of shape. A visual mesh or an SDF is an addition to one of them and
// does not count.
int ShapeCount(const ModelDataView& model) {
    return int{model.mesh.has_value()} + int{model.box.has_value()} + int{model.plane.has_value()} +
           int{model.sphere.has_value()};
}

}  // namespace

namespace detail {

void ValidateMeshData(const MeshDataView& mesh, int32_t maxSkinningIndex, Error& error) {
    if (!error.IsOK()) return;
    const int32_t perElement = mesh.nodesPerElement;
    // Has to be the first rule, because the element size later serves as a divisor and selects the
    // extra checks at the end.
    if (perElement < 2 || perElement > 4) {
        VOKRA_SET_ERROR(error,
                        "Mesh element size must be 2 for a polyline mesh, 3 for triangle mesh, or 4 for tetrahedral "
                        "mesh.");
        return;
    }
    if (mesh.coordinates.size > kMaxMeshArrayLength) {
        VOKRA_SET_ERROR(error, "Mesh coordinates array is larger than what Vokra currently supports.");
        return;
    }
    if (mesh.coordinates.size % 3 != 0) {
        VOKRA_SET_ERROR(error, "Mesh coordinates array must be a multiple of 3 (the spatial dimension).");
        return;
    }
    const int64_t nodes = NodeCount(mesh);
    // A triangle mesh needs at least 3 nodes, that is 9 floats. An empty coordinates array has
    // zero nodes and fails here too.
    if (nodes < perElement) {
        VOKRA_SET_ERROR(error, "Mesh must have coordinates for at least one element.");
        return;
    }
    if (!AllFinite(mesh.coordinates)) {
        VOKRA_SET_ERROR(error, "Mesh coordinates array contains non-finite values.");
        return;
    }
    if (mesh.connectivity.size > kMaxMeshArrayLength) {
        VOKRA_SET_ERROR(error, "Mesh connectivity array is larger than what Vokra currently supports.");
        return;
    }
    if (mesh.connectivity.size % static_cast<uint64_t>(perElement) != 0) {
        VOKRA_SET_ERROR(error,
                        "Mesh connectivity array length must be a multiple of the element size (example: 3 indices "
                        "per triangle).");
        return;
    }
    // For an empty array both iterators are the end and must not be read, which the emptiness test
    // in the condition below prevents. Such a mesh is accepted.
    const auto [lowest, highest] = std::minmax_element(mesh.connectivity.begin(), mesh.connectivity.end());
    if (!mesh.connectivity.empty() && (*lowest < 0 || *highest >= nodes)) {
        VOKRA_SET_ERROR(error,
                        "Mesh connectivity array contains one or more indices that are out-of-bounds. Must be greater "
                        "than zero and less than the number of nodes.");
        return;
    }
    if (mesh.skinning.has_value()) ValidateSkinning(*mesh.skinning, nodes, maxSkinningIndex, error);
    if (!error.IsOK()) return;
    // These two read the geometry, so they come after the tests for finite coordinates and valid
    // indices. Triangles get no such extra check.
    if (perElement == 2) ValidatePolyline(mesh, error);
    if (perElement == 4) ValidateTetrahedra(mesh, error);
}

}  // namespace detail

void ValidatePolylineGeometry(Span<const NdArray<float, 3>> nodes, bool closed, Error& error) {
    if (!error.IsOK()) return;
    const int64_t count = static_cast<int64_t>(nodes.size);
    if (count < 2) {
        VOKRA_SET_ERROR(error, "Polyline must have at least 2 nodes");
        return;
    }
    // With two nodes a closed loop would run along one line and straight back.
    if (closed && count < 3) {
        VOKRA_SET_ERROR(error, "Closed-loop polyline must have at least 3 nodes");
        return;
    }
    const int64_t segments = SegmentCount(count, closed);
    Vec3 first{};
    Vec3 previous{};
    for (int64_t i = 0; i < segments; ++i) {
        // The remainder leads the last segment of a loop back to node 0; for an open chain it
        // changes nothing.
        const Vec3 d = Difference(nodes[(i + 1) % count], nodes[i]);
        const float length = Length(d.data(), 3);
        // Comes before the division below, which would otherwise work with a length of zero or
        // nearly so.
        if (length < kShortestSegment) {
            VOKRA_SET_ERROR(error, "Polyline elements must have nonzero length (nodes cannot be coincident)");
            return;
        }
        const Vec3 tangent = Scaled(d, 1.0f / length);
        if (i == 0) first = tangent;
        // The first segment has no predecessor to compare with. Tangents (1, 0, 0) and (-1, 0, 0)
        // give -1 and fail, while a right angle gives 0 and passes.
        if (i > 0 && Dot(tangent, previous) < kTangentReversal) {
            VOKRA_SET_ERROR(error, "Consecutive polyline elements cannot have 180-degree tangent rotations");
            return;
        }
        previous = tangent;
    }
    // In a loop the last and first segments meet at node 0, a corner the loop above never
    // compares.
    if (closed && Dot(previous, first) < kTangentReversal) {
        VOKRA_SET_ERROR(error, "Consecutive polyline elements cannot have 180-degree tangent rotations");
    }
}

void ValidatePolylineElementFrameAxes(Span<const NdArray<float, 3>> axes, Span<const NdArray<float, 3>> nodes,
                                      bool closed, Error& error) {
    if (!error.IsOK()) return;
    const int64_t count = static_cast<int64_t>(nodes.size);
    const int64_t segments = SegmentCount(count, closed);
    // One axis per segment: 4 nodes need 3 axes when open and 4 when closed. This also keeps the
    // loop below within the axes.
    if (static_cast<int64_t>(axes.size) != segments) {
        VOKRA_SET_ERROR(error, "Element frame axes array size is incorrect. Expected one axis per element.");
        return;
    }
    for (int64_t i = 0; i < segments; ++i) {
        const Vec3& axis = axes[i];
        const Vec3 d = Difference(nodes[(i + 1) % count], nodes[i]);
        // For a segment of length zero the guard yields a zero tangent instead of a NaN, so the
        // dot product below is 0. Validate has such segments refused earlier, but a direct caller
        // may not have.
        const Vec3 tangent = Scaled(d, 1.0f / (Length(d.data(), 3) + kNormalizationGuard));
        if (!AllFinite(axis.data(), 3)) {
            VOKRA_SET_ERROR(error, "Element frame axes must be finite.");
        } else if (std::fabs(Length(axis.data(), 3) - 1.0f) > kFrameAxisTolerance) {
            // A length of 1.0005 still passes. For the angle below, a dot product of 0.001
            // corresponds to a tilt of roughly 0.06 degrees away from the perpendicular.
            VOKRA_SET_ERROR(error, "Element frame axes must be unit vectors");
        } else if (std::fabs(Dot(axis, tangent)) > kFrameAxisTolerance) {
            VOKRA_SET_ERROR(error, "Element frame axes must be orthogonal to elements");
        }
        if (!error.IsOK()) return;
    }
}

void Validate(const ModelDataView& model, Error& error) {
    if (!error.IsOK()) return;
    // None at all is refused just like two or more.
    if (ShapeCount(model) != 1) {
        VOKRA_SET_ERROR(error, "Model file must contain exactly one type of shape.");
        return;
    }
    // With this limit only a negative skinning index can be out of bounds in the simulation mesh.
    if (model.mesh.has_value()) detail::ValidateMeshData(*model.mesh, kAnyIndex, error);
    // This and the following steps take node, segment and element counts from the mesh, so they
    // must not run before it has passed.
    if (error.IsOK() && model.visualMesh.has_value()) ValidateVisualMesh(model, error);
    if (error.IsOK() && model.blending.has_value()) ValidateBlending(model, error);
    if (error.IsOK() && model.constrainedNodes.has_value()) ValidateConstrainedNodes(model, error);
    if (error.IsOK() && model.elementFrameAxes.has_value()) ValidateElementFrameAxes(model, error);
    if (error.IsOK() && model.box.has_value()) ValidateBox(*model.box, error);
    if (error.IsOK() && model.plane.has_value()) ValidatePlane(*model.plane, error);
    if (error.IsOK() && model.sphere.has_value()) ValidateSphere(*model.sphere, error);
    // Runs whichever shape the model has, since an SDF is not tied to one of them here.
    if (error.IsOK() && model.sdf.has_value()) ValidateSdf(*model.sdf, error);
    if (error.IsOK() && model.material.has_value()) ValidateMaterial(model, error);
}

}  // namespace vokra::model

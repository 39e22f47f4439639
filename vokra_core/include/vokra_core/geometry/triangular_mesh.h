#pragma once

// Triangle surface mesh: a simplicial mesh of three nodes per element with its edges, boundary,
// areas, unit normals and area-weighted centroid, and the normals, displaced coordinates,
// orientation repair and closedness checks computed from it.

#include <memory>
#include <utility>

#include "vokra_core/geometry/simplicial_mesh.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

struct HalfEdgeStructure;

// Two compressed-row graphs with one row per triangle: the nodes of its bending element (its
// three nodes, then the node across each edge that has a neighbour) and, parallel to them, the
// stencil slot each node fills (0-2 its own nodes, 3 + e the node across edge e, edge e being
// the one opposite corner e).
struct BendingConnectivityAndStencil {
    DynamicArray<int> connectivityOffsets;
    DynamicArray<int> connectivityIndices;
    DynamicArray<int> stencilOffsets;
    DynamicArray<int> stencilIndices;
};

class TriangularMesh : public SimplicialMesh {
public:
    TriangularMesh(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 3>> triangles);
    TriangularMesh(const TriangularMesh&) = default;
    ~TriangularMesh() override = default;

    // Unit normal of every triangle from the given node coordinates; nothing when out is empty.
    void ComputeElementNormals(Span<const NdArray<float, 3>> coordinates, Span<NdArray<float, 3>> out) const;

    // Angle-weighted unit normal of every node coordinate of the mesh; (0, 0, 0) for a node of
    // no triangle. The one-argument form uses the mesh's own coordinates and normals.
    void ComputeNodeNormals(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<float, 3>> elementNormals,
                            Span<NdArray<float, 3>> out) const;
    void ComputeNodeNormals(Span<NdArray<float, 3>> out) const;

    // out[k] = _coordinates[k] + displacements[k] for every entry of out.
    void ComputeNodeCoordinates(Span<const NdArray<float, 3>> displacements, Span<NdArray<float, 3>> out) const;

    // Flips every triangle whose normal ray from its barycenter crosses the surface an odd
    // number of times, except that each closed, consistently orientable component of the
    // surface is wound consistently and faces the way most of its triangles' rays say, so that
    // every one of its triangles faces out. About n log n in the triangle count n.
    void EnsureOutwardNormals();

    // Logs a warning when the area-weighted normals do not sum to zero, as they do on a closed,
    // consistently wound surface.
    void CheckMeshFlux() const;

    // Half-edges of the connectivity; see half_edge_structure.h.
    HalfEdgeStructure GenerateHalfEdgeStructure() const;

    // Unit sum of the normals of the (at most two) triangles of each edge id of the structure,
    // for the mesh's edge count; the first form uses the mesh's own element normals.
    void ComputeEdgeNormals(const HalfEdgeStructure& structure, Span<NdArray<float, 3>> out) const;
    void ComputeEdgeNormals(const HalfEdgeStructure& structure, Span<const NdArray<float, 3>> elementNormals,
                            Span<NdArray<float, 3>> out) const;

    BendingConnectivityAndStencil GenerateBendingConnectivityAndStencil() const;

    DynamicArray<NdArray<float, 3>> _elementNormals;
};

// Welds the vertices that fall into one cell of the grid of the given spacing (cell index =
// coordinate / distance truncated toward zero, so the cells at zero are twice as wide); the
// first vertex met represents its cell. Null when nothing merges, when a triangle would lose a
// corner, and when the distance is not a positive finite number or a coordinate's cell index
// does not fit 64 bits.
std::shared_ptr<TriangularMesh> TriangularMeshFromClusteredVertices(Span<const NdArray<float, 3>> coordinates,
                                                                    Span<const NdArray<int, 3>> triangles,
                                                                    float distance);

// Regular triangulated rectangle of n[0] x n[1] cells and the given size, centred on the origin
// in the plane normal to axis (0, 1 or 2); its triangles face +axis. Node (i, j) has index
// j (n[0] + 1) + i. Empty arrays after a refused assertion.
std::pair<DynamicArray<NdArray<float, 3>>, DynamicArray<NdArray<int, 3>>> UniformSquareTriangularMeshData(
    NdArray<int, 2> n, NdArray<float, 2> size, int32_t axis);

}  // namespace vokra

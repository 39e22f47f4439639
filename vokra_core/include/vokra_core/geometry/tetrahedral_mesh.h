#pragma once

// Tetrahedral volume mesh: a simplicial mesh of four nodes per element whose construction
// repairs inverted tetrahedra, finds the outward boundary faces and derives edges, adjacencies,
// volumes, the volume-weighted centroid and the boundary surface.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "vokra_core/geometry/simplicial_mesh.h"
#include "vokra_core/geometry/triangular_mesh.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// Face keys equal as sets of nodes: the hash and equality of the sorted triple.
struct Int3SortAndHash {
    size_t operator()(const NdArray<int, 3>& key) const;
};
struct Int3SortAndCompare {
    bool operator()(const NdArray<int, 3>& a, const NdArray<int, 3>& b) const;
};

namespace impl {

// Per face while the boundary is searched: how many tetrahedra have it, and the last one seen.
struct ElementInfo {
    uint64_t count = 0;
    int64_t element = 0;
    int64_t face = 0;
};

}  // namespace impl

class TetrahedralMesh : public SimplicialMesh {
public:
    struct BoundaryFaceInfo {
        int32_t element = 0;  // owning tetrahedron
        int32_t face = 0;     // its local face, 0 to 3
    };

    // Local faces (i0, i2, i1), (i0, i1, i3), (i0, i3, i2), (i1, i2, i3): each points out of a
    // tetrahedron of positive volume.
    static constexpr int kLocalFaces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

    // Precomputed boundary faces come as both arrays or neither; without them the constructor
    // finds them.
    TetrahedralMesh(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 4>> elements,
                    const DynamicArray<BoundaryFaceInfo>* boundaryFaces = nullptr,
                    const DynamicArray<NdArray<int, 3>>* boundaryFacesConnectivity = nullptr);
    TetrahedralMesh(const TetrahedralMesh&) = default;
    ~TetrahedralMesh() override = default;

    // Boundary-face adjacency, edges, boundary edges and nodes from the boundary faces.
    void FindAllBoundaryInformation();

    // The first tetrahedron containing the point (boundary included), -1 when none does.
    int GetElementAt(const NdArray<float, 3>& point) const;

    // The centroid and its tetrahedron, or the barycenter nearest to the centroid when it lies
    // in none; false without tetrahedra.
    bool GetRigidPivot(int32_t& element, NdArray<float, 3>& pivot) const;

    DynamicArray<BoundaryFaceInfo> _boundaryFaces;
    std::shared_ptr<const TriangularMesh> _boundaryMesh;
    uint64_t _numBoundaryFaces = 0;
    DynamicArray<NdArray<int, 3>> _boundaryFacesConnectivity;
    DynamicArray<int32_t> _nodeToBoundaryFaces;
    DynamicArray<int32_t> _nodeToNodes;

private:
    void FindBoundaryFaces();
};

// Box from the origin to size of n[0] x n[1] x n[2] cells, five positively oriented tetrahedra
// per cell, alternating between neighbouring cells so that face diagonals meet. Node
// (ix, iy, iz) has index iz (n[0] + 1)(n[1] + 1) + iy (n[0] + 1) + ix. Empty arrays after a
// refused assertion.
std::pair<DynamicArray<NdArray<float, 3>>, DynamicArray<NdArray<int, 4>>> UniformCubeTetMeshData(NdArray<int, 3> n,
                                                                                                 NdArray<float, 3> size);

// The first tetrahedron with a face on the boundary (shared with no other tetrahedron) that does
// not point out of it once it is oriented as the constructor orients it: a flat one (coplanar or
// repeated nodes), or one so nearly flat that rounding turns a face inward. A flat tetrahedron
// inside the mesh, all of whose faces are shared, is not one. -1 when there is none; the
// constructor's boundary check then holds for the mesh. Node indices must lie within the
// coordinates.
int64_t FindFlatTetrahedron(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 4>> elements);

// The boundary surface with its own compact node numbering, in order of first appearance.
TriangularMesh CreateBoundaryMesh(const TetrahedralMesh& mesh);

}  // namespace vokra

#pragma once

// Node coordinates and a flat connectivity of elements with a fixed node count, with what every
// mesh kind derives from them. The members are read directly by the mesh users (BVH objects,
// model files, colliders); the derived meshes fill the edge, boundary and measure members.

#include <cstdint>
#include <unordered_map>

#include "vokra_core/geometry/shapes.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

class SimplicialMesh {
public:
    SimplicialMesh(Span<const NdArray<float, 3>> coordinates, Span<const int32_t> connectivity, int32_t nodesPerElement);
    SimplicialMesh(const SimplicialMesh&) = default;
    virtual ~SimplicialMesh() = default;

    // Node-to-element adjacency in compressed rows: numNodes + 1 offsets into the same array,
    // the last being its length, then each node's elements in ascending order. A trailing
    // partial element belongs to no row.
    static DynamicArray<int32_t> BuildSimplicialMeshAdjacency(uint64_t numNodes, Span<const int32_t> connectivity,
                                                              int32_t nodesPerElement);

    // Ascending distinct nodes of the edges.
    static DynamicArray<int32_t> FindBoundaryNodes(uint64_t numNodes, Span<const NdArray<int, 2>> edges);

    // The axis-aligned box as an oriented one with the identity rotation.
    Obb GetObb() const;

    DynamicArray<NdArray<float, 3>> _coordinates;
    DynamicArray<NdArray<float, 3>> _coordinatesActiveNodes;  // ascending node order
    DynamicArray<int32_t> _connectivity;
    DynamicArray<int32_t> _connectivityActiveNodes;
    int32_t _nodesPerElement = 0;
    DynamicArray<NdArray<float, 3>> _elementBarycenters;
    Aabb _aabb;
    DynamicArray<NdArray<int, 2>> _edges;  // sorted by Int2Less
    DynamicArray<NdArray<int, 2>> _edgesActiveNodes;
    DynamicArray<NdArray<int, 2>> _boundaryEdges;
    DynamicArray<int32_t> _boundaryNodes;
    DynamicArray<float> _elementMeasures;
    DynamicArray<int32_t> _nodeToElements;
    DynamicArray<int32_t> _activeNodes;
    std::unordered_map<int32_t, int32_t> _activeNodeIndices;
    NdArray<float, 3> _centroid{};
    float _totalMeasure = 0.0f;
    int32_t _numFaces = 0;
    int32_t _nodesPerFace = 0;
    int32_t _numTetrahedra = 0;
};

}  // namespace vokra

/*
 * Builds the data shared by meshes of fixed-size elements: barycentres, bounds, node-to-element
 * rows and a compact numbering of the nodes that elements use. The constructor derives these from
 * the coordinates and flat connectivity, which it also copies. Adjacency is one integer array
 * holding row starts followed by row contents, and its builder also works for other element lists
 * over the same nodes.
 */
#include "vokra_core/geometry/simplicial_mesh.h"

#include <algorithm>

#include "vokra_core/geometry/geometry_utils.h"

namespace vokra {

namespace {

template <typename T>
DynamicArray<T> CopyOf(Span<const T> items) {
    DynamicArray<T> copy;
    copy.reserve(items.size);
    for (const T& item : items) copy.push_back(item);
    return copy;
}

// Calls visit(node) once for each distinct node of one element, in the element's order.
template <typename Visit>
void ForDistinctNodes(const int32_t* element, int32_t count, const Visit& visit) {
    for (int32_t k = 0; k < count; ++k) {
        // Looks for the node among the entries before it: {5, 7, 5, 9} visits 5, 7 and 9, so a
        // repeated node lists its element once.
        if (std::find(element, element + k, element[k]) == element + k) visit(element[k]);
    }
}

}  // namespace

SimplicialMesh::SimplicialMesh(Span<const NdArray<float, 3>> coordinates, Span<const int32_t> connectivity,
                               int32_t nodesPerElement)
    : _coordinates(CopyOf(coordinates)), _connectivity(CopyOf(connectivity)), _nodesPerElement(nodesPerElement) {
    // Integer division ignores a trailing incomplete element, and a node count of zero or less
    // gives no elements.
    const size_t elementCount = nodesPerElement > 0 ? connectivity.size / static_cast<size_t>(nodesPerElement) : 0;
    _elementBarycenters.resize(elementCount);
    for (size_t e = 0; e < elementCount; ++e) {
        NdArray<float, 3> sum{};
        for (int32_t k = 0; k < nodesPerElement; ++k) {
            // Connectivity entries index the coordinates directly here, so they must be valid node
            // numbers.
            const NdArray<float, 3>& p = coordinates[static_cast<size_t>(connectivity[e * nodesPerElement + k])];
            for (int j = 0; j < 3; ++j) sum[j] += p[j];
        }
        for (int j = 0; j < 3; ++j) sum[j] /= static_cast<float>(nodesPerElement);
        _elementBarycenters[e] = sum;
    }
    _aabb = CalcAabb(coordinates);
    _nodeToElements = BuildSimplicialMeshAdjacency(coordinates.size, connectivity, nodesPerElement);

    // Sorting and removing repeats gives the used nodes in ascending order: {7, 2, 9, 2, 9, 4}
    // becomes {2, 4, 7, 9}, and the renumbered connectivity is then {2, 0, 3, 0, 3, 1}.
    _activeNodes = CopyOf(connectivity);
    std::sort(_activeNodes.begin(), _activeNodes.end());
    _activeNodes.resize(static_cast<size_t>(std::unique(_activeNodes.begin(), _activeNodes.end()) - _activeNodes.begin()));
    _coordinatesActiveNodes.reserve(_activeNodes.size());
    _activeNodeIndices.reserve(_activeNodes.size());
    for (size_t i = 0; i < _activeNodes.size(); ++i) {
        _coordinatesActiveNodes.push_back(coordinates[static_cast<size_t>(_activeNodes[i])]);
        _activeNodeIndices[_activeNodes[i]] = static_cast<int32_t>(i);
    }
    // The active nodes are sorted: a binary search renumbers without hashing every entry.
    _connectivityActiveNodes.resize(connectivity.size);
    for (size_t i = 0; i < connectivity.size; ++i) {
        const int32_t* found = std::lower_bound(_activeNodes.begin(), _activeNodes.end(), connectivity[i]);
        // Each entry came from the same connectivity as the list, so the search lands on an exact
        // match.
        _connectivityActiveNodes[i] = static_cast<int32_t>(found - _activeNodes.begin());
    }
}

DynamicArray<int32_t> SimplicialMesh::BuildSimplicialMeshAdjacency(uint64_t numNodes, Span<const int32_t> connectivity,
                                                                   int32_t nodesPerElement) {
    const size_t elementCount = nodesPerElement > 0 ? connectivity.size / static_cast<size_t>(nodesPerElement) : 0;
    // Entries outside the nodes belong to no row rather than to another node's memory.
    auto inRange = [numNodes](int32_t node) { return node >= 0 && static_cast<uint64_t>(node) < numNodes; };
    DynamicArray<int32_t> rows;
    // The counting below relies on these entries starting at zero.
    rows.resize(numNodes + 1);
    // Counting pass into rows[node + 1], then prefix sums give each row's start.
    for (size_t e = 0; e < elementCount; ++e) {
        ForDistinctNodes(&connectivity[e * nodesPerElement], nodesPerElement, [&](int32_t node) {
            if (inRange(node)) ++rows[static_cast<size_t>(node) + 1];
        });
    }
    // Starts are offsets into this same array, past the numNodes + 1 header. Triangles {0, 1, 2}
    // and {2, 1, 3} over four nodes give starts 5, 6, 8, 10 and end 11, followed by 0 | 0 1 | 0 1
    // | 1.
    rows[0] = static_cast<int32_t>(numNodes + 1);
    for (size_t r = 1; r <= numNodes; ++r) rows[r] += rows[r - 1];
    rows.resize(static_cast<size_t>(rows[numNodes]));
    // Elements in ascending order fill each row in ascending order.
    DynamicArray<int32_t> cursor;
    // Write positions advance in a separate array so that the row starts in rows stay intact.
    cursor.resize(numNodes);
    for (size_t r = 0; r < numNodes; ++r) cursor[r] = rows[r];
    for (size_t e = 0; e < elementCount; ++e) {
        ForDistinctNodes(&connectivity[e * nodesPerElement], nodesPerElement, [&](int32_t node) {
            if (inRange(node)) rows[static_cast<size_t>(cursor[static_cast<size_t>(node)]++)] = static_cast<int32_t>(e);
        });
    }
    return rows;
}

DynamicArray<int32_t> SimplicialMesh::FindBoundaryNodes(uint64_t numNodes, Span<const NdArray<int, 2>> edges) {
    DynamicArray<uint8_t> flagged;
    // One flag per node removes repeats and makes the result ascending without a sort.
    flagged.resize(numNodes);
    for (const NdArray<int, 2>& edge : edges) {
        for (int node : edge) {
            if (node >= 0 && static_cast<uint64_t>(node) < numNodes) flagged[static_cast<size_t>(node)] = 1;
        }
    }
    DynamicArray<int32_t> nodes;
    for (uint64_t n = 0; n < numNodes; ++n) {
        if (flagged[n] != 0) nodes.push_back(static_cast<int32_t>(n));
    }
    return nodes;
}

// Derives the box from the axis-aligned bounds and leaves the rotation as Obb constructs it;
// bounds of -1 and 3 on an axis give centre 1 and half extent 2.
Obb SimplicialMesh::GetObb() const {
    Obb box;
    for (int k = 0; k < 3; ++k) {
        box.center[k] = 0.5f * (_aabb.min[k] + _aabb.max[k]);
        box.halfExtents[k] = 0.5f * (_aabb.max[k] - _aabb.min[k]);
    }
    box.center[3] = 1.0f;
    box.halfExtents[3] = 0.0f;
    return box;
}

}  // namespace vokra

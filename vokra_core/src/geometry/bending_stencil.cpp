/*
 * Builds for each triangle a row of its three nodes followed by the nodes lying across its edges
 * in neighbouring triangles, and a parallel row of slot numbers that tells which position each
 * node fills. A map from edges to triangles, built first, supplies the neighbours. An edge without
 * a neighbour shortens both rows, and the slots still show which edges contributed.
 */
#include "vokra_core/geometry/edge_maps.h"
#include "vokra_core/geometry/graph_builder.h"
#include "vokra_core/geometry/triangular_mesh.h"

namespace vokra {

namespace {

// The node of triangle w off the edge, or -1 when all three lie on it (a degenerate w).
int NodeOffEdge(const int32_t* w, const NdArray<int, 2>& edge) {
    for (int corner = 0; corner < 3; ++corner) {
        if (w[corner] != edge[0] && w[corner] != edge[1]) return w[corner];
    }
    return -1;
}

}  // namespace

BendingConnectivityAndStencil TriangularMesh::GenerateBendingConnectivityAndStencil() const {
    const Span<const NdArray<int, 3>> triangles(reinterpret_cast<const NdArray<int, 3>*>(_connectivity.data()),
                                                static_cast<uint64_t>(_numFaces));
    const EdgeToElementsMap edgeMap = GenerateEdgeToElementsMap(triangles);
    GraphBuilder<int, int> connectivity(_numFaces, 6 * _numFaces);
    GraphBuilder<int, int> stencil(_numFaces, 6 * _numFaces);
    for (int t = 0; t < _numFaces; ++t) {
        const NdArray<int, 3>& nodes = triangles[static_cast<uint64_t>(t)];
        int nodeRow[6] = {nodes[0], nodes[1], nodes[2]};
        int slotRow[6] = {0, 1, 2};
        int length = 3;
        for (int e = 0; e < 3; ++e) {
            // Edge e lies opposite corner e. With triangles (0, 1, 2) and (2, 1, 3), the first
            // finds node 3 across edge 0, giving nodes 0 1 2 3 and slots 0 1 2 3.
            const NdArray<int, 2> edge = MakeEdgeKey(nodes[(e + 1) % 3], nodes[(e + 2) % 3]);
            const auto found = edgeMap.find(edge);
            if (found == edgeMap.end()) continue;
            // Only the first other triangle of the edge counts, also where more than two meet.
            for (int w : found->second) {
                if (w == t) continue;
                const int across = NodeOffEdge(&_connectivity[3 * static_cast<size_t>(w)], edge);
                if (across >= 0) {
                    nodeRow[length] = across;
                    slotRow[length] = 3 + e;
                    ++length;
                }
                // A degenerate neighbour ends the search too, so its edge then adds nothing.
                break;
            }
        }
        connectivity.append(nodeRow, nodeRow + length);
        stencil.append(slotRow, slotRow + length);
    }
    return {connectivity.TakeOffsets(), connectivity.TakeIndices(), stencil.TakeOffsets(), stencil.TakeIndices()};
}

}  // namespace vokra

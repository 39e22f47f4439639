#include "vokra_core/geometry/half_edge_structure.h"

#include "vokra_core/geometry/mesh_math.h"
#include "vokra_core/geometry/triangular_mesh.h"

namespace vokra {

namespace {

// Directed node pair to half-edge, as compressed rows by start node: each row lists the
// half-edges leaving a node in ascending order, so the last match of an end node is the latest
// half-edge with that pair. A few entries per row make a scan cheaper than any map.
class DirectedPairs {
public:
    DirectedPairs(const DynamicArray<int32_t>& connectivity, size_t triangleCount, size_t nodeCount) {
        _rowStart.resize(nodeCount + 1);
        for (size_t h = 0; h < 3 * triangleCount; ++h) ++_rowStart[static_cast<size_t>(connectivity[h]) + 1];
        for (size_t r = 1; r <= nodeCount; ++r) _rowStart[r] += _rowStart[r - 1];
        DynamicArray<int32_t> cursor(_rowStart);
        _halfEdges.resize(3 * triangleCount);
        _ends.resize(3 * triangleCount);
        for (size_t t = 0; t < triangleCount; ++t) {
            for (size_t c = 0; c < 3; ++c) {
                const auto a = static_cast<size_t>(connectivity[3 * t + c]);
                const int32_t slot = cursor[a]++;
                _halfEdges[static_cast<size_t>(slot)] = static_cast<int32_t>(3 * t + c);
                _ends[static_cast<size_t>(slot)] = connectivity[3 * t + (c + 1) % 3];
            }
        }
    }

    // The latest half-edge from a to b, -1 when there is none.
    int32_t Find(int32_t a, int32_t b) const {
        int32_t found = -1;
        const auto row = static_cast<size_t>(a);
        for (int32_t k = _rowStart[row]; k < _rowStart[row + 1]; ++k) {
            if (_ends[static_cast<size_t>(k)] == b) found = _halfEdges[static_cast<size_t>(k)];
        }
        return found;
    }

private:
    DynamicArray<int32_t> _rowStart;
    DynamicArray<int32_t> _halfEdges;
    DynamicArray<int32_t> _ends;
};

}  // namespace

HalfEdgeStructure TriangularMesh::GenerateHalfEdgeStructure() const {
    const size_t triangleCount = _connectivity.size() / 3;
    const size_t nodeCount = _coordinates.size();
    HalfEdgeStructure s;
    s.nodeHalfEdges.resize(nodeCount);
    for (int32_t& h : s.nodeHalfEdges) h = -1;
    s.elementHalfEdges.resize(triangleCount);
    for (int32_t& h : s.elementHalfEdges) h = -1;
    s.halfEdges.reserve(3 * triangleCount);
    s.edges.reserve(_edges.size());
    for (size_t t = 0; t < triangleCount; ++t) {
        for (size_t c = 0; c < 3; ++c) {
            s.halfEdges.push_back({-1, _connectivity[3 * t + (c + 1) % 3], static_cast<int32_t>(t), -1, -1});
        }
    }
    const DirectedPairs pairs(_connectivity, triangleCount, nodeCount);
    int32_t edgeCount = 0;
    for (size_t t = 0; t < triangleCount; ++t) {
        for (size_t c = 0; c < 3; ++c) {
            const int32_t a = _connectivity[3 * t + c];
            const int32_t b = _connectivity[3 * t + (c + 1) % 3];
            const int32_t p = _connectivity[3 * t + (c + 2) % 3];
            const int32_t h = pairs.Find(a, b);
            const int32_t twin = pairs.Find(b, a);
            HalfEdge& half = s.halfEdges[static_cast<size_t>(h)];
            if (twin != -1) half.twin = twin;
            half.next = pairs.Find(b, p);
            if (s.elementHalfEdges[t] == -1) s.elementHalfEdges[t] = h;
            if (s.nodeHalfEdges[static_cast<size_t>(a)] == -1) s.nodeHalfEdges[static_cast<size_t>(a)] = h;
            // The undirected pair was met before exactly when the latest half-edge of this
            // direction already carries an id: ids go to both directions' latest half-edges at
            // the first meeting.
            if (half.edge != -1) continue;
            half.edge = edgeCount;
            if (twin != -1) s.halfEdges[static_cast<size_t>(twin)].edge = edgeCount;
            s.edges.push_back({h, twin});
            ++edgeCount;
        }
    }
    return s;
}

void TriangularMesh::ComputeEdgeNormals(const HalfEdgeStructure& structure, Span<NdArray<float, 3>> out) const {
    ComputeEdgeNormals(structure, _elementNormals, out);
}

void TriangularMesh::ComputeEdgeNormals(const HalfEdgeStructure& structure,
                                        Span<const NdArray<float, 3>> elementNormals,
                                        Span<NdArray<float, 3>> out) const {
    const size_t edgeCount = _edges.size();
    for (size_t j = 0; j < edgeCount; ++j) {
        NdArray<float, 3> sum{};
        if (j < structure.edges.size()) {
            for (int32_t h : {structure.edges[j].halfEdge, structure.edges[j].twin}) {
                if (h == -1) continue;
                const auto element = static_cast<size_t>(structure.halfEdges[static_cast<size_t>(h)].element);
                sum = details::Add(sum, elementNormals[element]);
            }
        }
        out[j] = details::Normalized(sum);
    }
}

bool IsMeshClosed(const HalfEdgeStructure& structure) {
    for (const HalfEdge& half : structure.halfEdges) {
        if (half.twin == -1) return false;
    }
    return true;
}

}  // namespace vokra

/*
 * Derives the surface data of a triangle mesh from node positions and index triples. The
 * constructor passes flattened indices to the base class, then collects edges and boundary nodes
 * and computes normals, areas and the centroid. The normal and position methods reuse that stored
 * connectivity with input from the caller, so a deformed shape can be measured without rebuilding
 * the mesh. Face normals have to exist before the node normals that blend them. A free function
 * supplies the data of a flat rectangular grid.
 */
#include "vokra_core/geometry/triangular_mesh.h"

#include <algorithm>

#include "check.h"
#include "edge_lists.h"
#include "vokra_core/geometry/edge_key.h"
#include "vokra_core/geometry/mesh_math.h"
#include "vokra_core/utils/array_kernels.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra {

namespace {

using details::Vector3;

// Views the triples as one run of indices without copying: {0,1,2} and {2,1,3} become six values.
// The caller's array must outlive the view, and empty input returns early because there is no
// first triple to point at.
Span<const int32_t> Flattened(Span<const NdArray<int, 3>> triangles) {
    static_assert(sizeof(NdArray<int, 3>) == 3 * sizeof(int32_t), "triangles are packed triples");
    if (triangles.size == 0) return {};
    return {triangles[0].data(), triangles.size * 3};
}

// Half the cross product of the two edges from the first corner: its length is the area.
Vector3 HalfCross(const Vector3& p0, const Vector3& p1, const Vector3& p2) {
    return details::Scale(0.5f, details::Cross(details::Sub(p1, p0), details::Sub(p2, p0)));
}

}  // namespace

TriangularMesh::TriangularMesh(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 3>> triangles)
    : SimplicialMesh(coordinates, Flattened(triangles), 3) {
    DynamicArray<NdArray<int, 2>> uses;
    uses.reserve(triangles.size * 3);
    for (const NdArray<int, 3>& t : triangles) {
        uses.push_back(MakeEdgeKey(t[0], t[1]));
        uses.push_back(MakeEdgeKey(t[0], t[2]));
        uses.push_back(MakeEdgeKey(t[1], t[2]));
    }
    // Fills both edge lists, from which the active-node edges and the boundary nodes below are
    // derived, so it has to come first.
    _edges = details::DistinctEdges(uses, &_boundaryEdges);
    _edgesActiveNodes = details::EdgesInActiveNodes(_edges, _activeNodes);
    _numFaces = static_cast<int32_t>(triangles.size);
    _nodesPerFace = 3;
    _numTetrahedra = 0;
    _boundaryNodes = FindBoundaryNodes(_coordinates.size(), _boundaryEdges);

    _elementNormals.resize(triangles.size);
    _elementMeasures.resize(triangles.size);
    Vector3 weighted{};
    for (size_t t = 0; t < triangles.size; ++t) {
        const Vector3 c = HalfCross(_coordinates[triangles[t][0]], _coordinates[triangles[t][1]],
                                    _coordinates[triangles[t][2]]);
        const float area = details::Length(c);
        _elementMeasures[t] = area;
        // The tiny term keeps the division finite for a triangle of zero area, which then gets a
        // zero normal instead of NaN.
        _elementNormals[t] = details::Scale(1.0f / (area + details::kTinyFloat), c);
        _totalMeasure += area;
        // Areas weight the barycenters: areas 1 and 3 with barycenters at x = 0 and x = 4 put the
        // centroid at x = 12 / 4 = 3.
        weighted = details::Add(weighted, details::Scale(area, _elementBarycenters[t]));
    }
    _centroid = triangles.size == 0 ? Vector3{} : details::Scale(1.0f / _totalMeasure, weighted);
}

void TriangularMesh::ComputeElementNormals(Span<const NdArray<float, 3>> coordinates, Span<NdArray<float, 3>> out) const {
    const size_t count = _connectivity.size() / 3;
    if (count == 0 || out.size == 0) return;
    for (size_t t = 0; t < count; ++t) {
        const int32_t* n = &_connectivity[3 * t];
        out[t] = details::Normalized(HalfCross(coordinates[n[0]], coordinates[n[1]], coordinates[n[2]]));
    }
}

// Each face normal is weighted by the face's angle at the node, so cutting a flat square along a
// diagonal does not change a corner's result: 45 + 45 degrees count as much as one angle of 90.
void TriangularMesh::ComputeNodeNormals(Span<const NdArray<float, 3>> coordinates,
                                        Span<const NdArray<float, 3>> elementNormals,
                                        Span<NdArray<float, 3>> out) const {
    const size_t count = _connectivity.size() / static_cast<size_t>(_nodesPerElement);
    const size_t nodes = _coordinates.size();
    for (size_t j = 0; j < nodes; ++j) out[j] = {0.0f, 0.0f, 0.0f};
    auto angle = [](const Vector3& a, const Vector3& b) {
        // Rounding can push the cosine of nearly parallel edges just past 1, where acos would give
        // NaN.
        return std::acos(std::clamp(details::Dot(details::Normalized(a), details::Normalized(b)), -1.0f, 1.0f));
    };
    for (size_t t = 0; t < count; ++t) {
        const int32_t* n = &_connectivity[3 * t];
        const Vector3& p0 = coordinates[n[0]];
        const Vector3& p1 = coordinates[n[1]];
        const Vector3& p2 = coordinates[n[2]];
        const float a0 = angle(details::Sub(p1, p0), details::Sub(p2, p0));
        const float a1 = angle(details::Sub(p0, p1), details::Sub(p2, p1));
        const float a2 = 3.1415927f - a0 - a1;
        const Vector3& normal = elementNormals[t];
        out[n[0]] = details::Add(out[n[0]], details::Scale(a0, normal));
        out[n[1]] = details::Add(out[n[1]], details::Scale(a1, normal));
        out[n[2]] = details::Add(out[n[2]], details::Scale(a2, normal));
    }
    for (size_t j = 0; j < nodes; ++j) out[j] = details::Normalized(out[j]);
}

void TriangularMesh::ComputeNodeNormals(Span<NdArray<float, 3>> out) const {
    ComputeNodeNormals(_coordinates, _elementNormals, out);
}

// Adds positions and displacements as flat float arrays. The size of out sets the length, so both
// inputs need at least that many nodes.
void TriangularMesh::ComputeNodeCoordinates(Span<const NdArray<float, 3>> displacements,
                                            Span<NdArray<float, 3>> out) const {
    if (out.size == 0) return;
    ArrayAdd(Span<float>(out[0].data(), out.size * 3), Span<const float>(_coordinates[0].data(), out.size * 3),
             Span<const float>(displacements[0].data(), out.size * 3));
}

// On a closed, consistently wound surface the area-weighted normals cancel. A lone triangle of
// area 0.5 leaves a flux of 0.5 and is reported; the mesh itself is not changed.
void TriangularMesh::CheckMeshFlux() const {
    Vector3 flux{};
    for (size_t t = 0; t < _elementNormals.size(); ++t) {
        flux = details::Add(flux, details::Scale(_elementMeasures[t], _elementNormals[t]));
    }
    const float magnitude = details::Length(flux);
    if (magnitude >= 1e-5f && IsLogChannelEnabled(LogChannel::Warning)) {
        Log(LogChannel::Warning, Format("Triangle mesh has non-zero residual flux %.9g\n", static_cast<double>(magnitude)),
            __FILE__, __LINE__, true);
    }
}

std::pair<DynamicArray<NdArray<float, 3>>, DynamicArray<NdArray<int, 3>>> UniformSquareTriangularMeshData(
    NdArray<int, 2> n, NdArray<float, 2> size, int32_t axis) {
    std::pair<DynamicArray<NdArray<float, 3>>, DynamicArray<NdArray<int, 3>>> result;
    const bool countsValid = n[0] > 0 && n[1] > 0;
    VOKRA_GEOMETRY_CHECK(countsValid, "n[0] > 0 && n[1] > 0", "Invalid number of elements");
    const bool axisValid = axis >= 0 && axis < 3;
    VOKRA_GEOMETRY_CHECK(axisValid, "axis >= 0 && axis < 3", "Invalid axis");
    if (!countsValid || !axisValid) return result;

    auto& [coordinates, triangles] = result;
    coordinates.reserve(static_cast<size_t>(n[0] + 1) * static_cast<size_t>(n[1] + 1));
    for (int j = 0; j <= n[1]; ++j) {
        for (int i = 0; i <= n[0]; ++i) {
            NdArray<float, 3> p{};
            // The grid is centred on the origin. With axis 2 the in-plane axes are (2 + 1) % 3 = 0
            // and (2 + 2) % 3 = 1; this cyclic order makes the triangles below face the positive
            // axis when both sizes are positive.
            p[(axis + 1) % 3] = size[0] * (static_cast<float>(i) / static_cast<float>(n[0]) - 0.5f);
            p[(axis + 2) % 3] = size[1] * (static_cast<float>(j) / static_cast<float>(n[1]) - 0.5f);
            coordinates.push_back(p);
        }
    }
    triangles.reserve(2 * static_cast<size_t>(n[0]) * static_cast<size_t>(n[1]));
    const int row = n[0] + 1;
    for (int j = 0; j < n[1]; ++j) {
        for (int i = 0; i < n[0]; ++i) {
            // First corner of the cell. With n = {2, 1} a row has 3 nodes, so the first cell gives
            // {0, 1, 3} and {1, 4, 3}.
            const int d = j * row + i;
            triangles.push_back({d, d + 1, d + row});
            triangles.push_back({d + 1, d + row + 1, d + row});
        }
    }
    return result;
}

}  // namespace vokra

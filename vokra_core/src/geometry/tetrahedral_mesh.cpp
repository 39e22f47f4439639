/*
 * Builds tetrahedral meshes with consistent orientation, volumes, boundary surface and edges, and
 * answers point queries on them. The constructor lets the base class fill the shared arrays,
 * repairs negative tetrahedra, then finds the boundary and derives edges, boundary nodes and a
 * surface mesh from it; each step reads what the previous ones stored. FindFlatTetrahedron repeats
 * the constructor's orientation arithmetic on raw input to report a tetrahedron whose boundary
 * face would fail the outward check. The remaining functions extract a compactly numbered surface
 * and generate a box grid as input data.
 */
#include "vokra_core/geometry/tetrahedral_mesh.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "edge_lists.h"
#include "vokra_core/geometry/edge_key.h"
#include "vokra_core/geometry/mesh_math.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/matrix_utils.h"

namespace vokra {

namespace {

using details::Vector3;

// Gives the same triple for every ordering of three nodes, which is how a face is recognised from
// both tetrahedra that share it.
NdArray<int, 3> Sorted3(const NdArray<int, 3>& key) {
    NdArray<int, 3> s = key;
    std::sort(s.begin(), s.end());
    return s;
}

// Returns a view of the caller's elements, not a copy, so it is valid only as long as they are;
// the base constructor copies from it.
Span<const int32_t> Flattened(Span<const NdArray<int, 4>> elements) {
    static_assert(sizeof(NdArray<int, 4>) == 4 * sizeof(int32_t), "tetrahedra are packed quadruples");
    // Taking elements[0] needs at least one element.
    if (elements.size == 0) return {};
    return {elements[0].data(), elements.size * 4};
}

// The volume and the face test are each compiled once, out of line: the constructor and
// FindFlatTetrahedron must round alike (a multiply-add contracted in one place and not in the
// other would let a tetrahedron pass the check and fail the constructor).
[[gnu::noinline]] float Volume(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3) {
    using namespace details;
    // A signed volume: with p0 at the origin and p1, p2, p3 at the unit x, y and z points it is
    // 1/6, and swapping any two corners makes it -1/6.
    return Dot(Cross(Sub(p1, p0), Sub(p2, p0)), Sub(p3, p0)) / 6.0f;
}

// The comparison is strict, so a face without area, or one whose plane contains the barycentre,
// does not count as outward.
[[gnu::noinline]] bool PointsOutward(const Vector3& k0, const Vector3& k1, const Vector3& k2, const Vector3& barycenter) {
    using namespace details;
    return Dot(Cross(Sub(k1, k0), Sub(k2, k0)), Sub(k0, barycenter)) > 0.0f;
}

// Keeps the winding given by the local face table, on which the direction of the face normal
// depends.
NdArray<int, 3> LocalFace(const int32_t* tetrahedron, int face) {
    const int* slots = TetrahedralMesh::kLocalFaces[face];
    return {tetrahedron[slots[0]], tetrahedron[slots[1]], tetrahedron[slots[2]]};
}

// Compressed rows (see SimplicialMesh) of the distinct neighbours of every node: nodes sharing
// a tetrahedron with it.
DynamicArray<int32_t> NodeNeighbourRows(size_t nodeCount, const DynamicArray<int32_t>& connectivity) {
    DynamicArray<NdArray<int, 2>> pairs;
    const size_t count = connectivity.size() / 4;
    // Four corners, each paired with the three others, give 12 ordered pairs; storing both
    // directions makes each node appear in its neighbours' rows.
    pairs.reserve(12 * count);
    for (size_t t = 0; t < count; ++t) {
        const int32_t* n = &connectivity[4 * t];
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                if (n[a] != n[b]) pairs.push_back({n[a], n[b]});
    }
    // Sorting groups the pairs by first node, which the row loop below needs, and puts equal pairs
    // side by side for std::unique.
    std::sort(pairs.begin(), pairs.end(), Int2Less());
    pairs.resize(static_cast<size_t>(std::unique(pairs.begin(), pairs.end()) - pairs.begin()));
    DynamicArray<int32_t> rows;
    rows.resize(nodeCount + 1 + pairs.size());
    size_t pair = 0;
    for (size_t node = 0; node < nodeCount; ++node) {
        // A node without pairs gets a start equal to the next one, an empty row. One tetrahedron
        // over four nodes gives starts 5, 8, 11, 14 and end 17.
        rows[node] = static_cast<int32_t>(nodeCount + 1 + pair);
        for (; pair < pairs.size() && pairs[pair][0] == static_cast<int>(node); ++pair) {
            rows[nodeCount + 1 + pair] = pairs[pair][1];
        }
    }
    rows[nodeCount] = static_cast<int32_t>(rows.size());
    return rows;
}

}  // namespace

// Sorting first makes every ordering of a face hash alike, as Int3SortAndCompare requires of keys
// it calls equal. {3, 1, 2} sorts to 1, 2, 3: the 2 goes to the upper 32 bits and the lower ones
// hold 1 ^ 3 = 2.
size_t Int3SortAndHash::operator()(const NdArray<int, 3>& key) const {
    const NdArray<int, 3> s = Sorted3(key);
    const auto low = static_cast<uint64_t>(static_cast<int64_t>(s[0]));
    const auto high = static_cast<uint64_t>(static_cast<uint32_t>(s[1])) << 32;
    return static_cast<size_t>((low | high) ^ static_cast<uint64_t>(static_cast<int64_t>(s[2])));
}

bool Int3SortAndCompare::operator()(const NdArray<int, 3>& a, const NdArray<int, 3>& b) const {
    return Sorted3(a) == Sorted3(b);
}

TetrahedralMesh::TetrahedralMesh(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 4>> elements,
                                 const DynamicArray<BoundaryFaceInfo>* boundaryFaces,
                                 const DynamicArray<NdArray<int, 3>>* boundaryFacesConnectivity)
    : SimplicialMesh(coordinates, Flattened(elements), 4) {
    // The two boundary arrays describe the same faces and are used only as a pair; otherwise the
    // boundary is searched for.
    const bool given = boundaryFaces != nullptr && boundaryFacesConnectivity != nullptr;
    VOKRA_CHECK(given || (boundaryFaces == nullptr && boundaryFacesConnectivity == nullptr),
                "(boundaryFaces && boundaryFacesConnectivity) || (!boundaryFaces && !boundaryFacesConnectivity)",
                "");
    _nodesPerFace = 3;
    // Neighbour rows depend only on which nodes share a tetrahedron, so the corner swaps below do
    // not affect them.
    _nodeToNodes = NodeNeighbourRows(_coordinates.size(), _connectivity);

    _numTetrahedra = static_cast<int32_t>(elements.size);
    _elementMeasures.resize(elements.size);
    // This must run before the boundary search, which takes the face windings from the repaired
    // connectivity.
    for (size_t t = 0; t < elements.size; ++t) {
        int32_t* n = &_connectivity[4 * t];
        float volume = Volume(_coordinates[n[0]], _coordinates[n[1]], _coordinates[n[2]], _coordinates[n[3]]);
        if (volume < 0.0f) {
            // The repaired tetrahedron is flipped in both connectivities, so that they keep
            // naming the same oriented elements.
            std::swap(n[0], n[1]);
            std::swap(_connectivityActiveNodes[4 * t], _connectivityActiveNodes[4 * t + 1]);
            volume = -volume;
        }
        _elementMeasures[t] = volume;
        _totalMeasure += volume;
    }

    if (given) {
        _boundaryFaces = *boundaryFaces;
        _boundaryFacesConnectivity = *boundaryFacesConnectivity;
        _numFaces = static_cast<int32_t>(boundaryFacesConnectivity->size());
    } else {
        FindBoundaryFaces();
    }
    // Needs the boundary face list from either branch above, and the surface mesh is built from
    // that same list.
    FindAllBoundaryInformation();
    // The surface keeps the full coordinate array, so its node numbers are those of the
    // tetrahedral mesh; CreateBoundaryMesh gives the compact form.
    _boundaryMesh = std::make_shared<const TriangularMesh>(_coordinates, _boundaryFacesConnectivity);

    Vector3 weighted{};
    for (size_t t = 0; t < elements.size; ++t) {
        weighted = details::Add(weighted, details::Scale(_elementMeasures[t], _elementBarycenters[t]));
    }
    // The mean of the barycentres weighted by volume: volumes 1 and 3 at x = 0 and x = 4 give x =
    // 3. The empty mesh is handled apart because its total volume would be a zero divisor.
    _centroid = elements.size == 0 ? Vector3{} : details::Scale(1.0f / _totalMeasure, weighted);
}

void TetrahedralMesh::FindBoundaryFaces() {
    const size_t count = _connectivity.size() / 4;
    std::unordered_map<NdArray<int, 3>, impl::ElementInfo, Int3SortAndHash, Int3SortAndCompare> faces;
    faces.reserve(2 * count + 4);
    for (size_t t = 0; t < count; ++t) {
        for (int f = 0; f < 4; ++f) {
            // The map keeps the key first inserted, so a face seen once retains the winding of its
            // only tetrahedron.
            impl::ElementInfo& info = faces[LocalFace(&_connectivity[4 * t], f)];
            ++info.count;
            // A later tetrahedron overwrites the earlier one, so element and face identify the
            // owner only while count is 1, the one case read below.
            info.element = static_cast<int64_t>(t);
            info.face = f;
        }
    }
    // Counts interior and boundary faces once each: two tetrahedra sharing a face have 8 local
    // faces, 7 distinct ones and 6 on the boundary.
    _numFaces = static_cast<int32_t>(faces.size());
    // Boundary faces in order of first appearance rather than the map's visiting order, so that
    // the result does not depend on the hash table.
    for (size_t t = 0; t < count; ++t) {
        for (int f = 0; f < 4; ++f) {
            const auto entry = faces.find(LocalFace(&_connectivity[4 * t], f));
            // A face with a count of 1 is met only once in this walk, so it cannot be appended
            // twice.
            if (entry->second.count != 1) continue;
            const NdArray<int, 3>& face = entry->first;
            const impl::ElementInfo& info = entry->second;
            const bool outward = PointsOutward(_coordinates[face[0]], _coordinates[face[1]], _coordinates[face[2]],
                                               _elementBarycenters[static_cast<size_t>(info.element)]);
            VOKRA_CHECK(outward, "Dot(norm, coordinates[face[0]] - elementBarycenters[info.element]) > 0_r",
                        "Tet face normal points inward");
            _boundaryFacesConnectivity.push_back(face);
            // Appended in step with the connectivity, so index i in both arrays refers to the same
            // face.
            _boundaryFaces.push_back({static_cast<int32_t>(info.element), static_cast<int32_t>(info.face)});
        }
    }
}

void TetrahedralMesh::FindAllBoundaryInformation() {
    _numBoundaryFaces = _boundaryFacesConnectivity.size();
    // The face list is viewed as flat triples for the adjacency builder; the empty case is
    // separate because there is no first face to point to.
    const Span<const int32_t> faceNodes =
        _boundaryFacesConnectivity.empty()
            ? Span<const int32_t>()
            : Span<const int32_t>(_boundaryFacesConnectivity[0].data(), _boundaryFacesConnectivity.size() * 3);
    // The rows hold positions in the boundary face list, not tetrahedron numbers.
    _nodeToBoundaryFaces = BuildSimplicialMeshAdjacency(_coordinates.size(), faceNodes, 3);

    DynamicArray<NdArray<int, 2>> uses;
    const size_t count = _connectivity.size() / 4;
    // Each tetrahedron has six edges, one per unordered pair of corners; edges shared between
    // tetrahedra are reduced afterwards.
    uses.reserve(6 * count);
    for (size_t t = 0; t < count; ++t) {
        const int32_t* n = &_connectivity[4 * t];
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) uses.push_back(MakeEdgeKey(n[a], n[b]));
    }
    _edges = details::DistinctEdges(uses, nullptr);
    VOKRA_CHECK(_edgesActiveNodes.empty(), "_edgesActiveNodes.empty()",
                "Active-node edge data should only be initialized once.");
    // Edges are appended here, not assigned, so entries from an earlier run would stay in front of
    // the new ones.
    for (const NdArray<int, 2>& edge : details::EdgesInActiveNodes(_edges, _activeNodes)) _edgesActiveNodes.push_back(edge);

    DynamicArray<NdArray<int, 2>> faceEdges;
    faceEdges.reserve(3 * _boundaryFacesConnectivity.size());
    for (const NdArray<int, 3>& face : _boundaryFacesConnectivity) {
        faceEdges.push_back(MakeEdgeKey(face[0], face[1]));
        faceEdges.push_back(MakeEdgeKey(face[1], face[2]));
        faceEdges.push_back(MakeEdgeKey(face[2], face[0]));
    }
    _boundaryEdges = details::DistinctEdges(faceEdges, nullptr);
    // Each corner of a boundary face is an end of one of its edges, so the edges are enough to
    // find the boundary nodes.
    _boundaryNodes = FindBoundaryNodes(_coordinates.size(), _boundaryEdges);
}

// Tests the tetrahedra one after another and returns the first that contains the point, or -1. A
// point on a shared face therefore goes to the lowest index, and the cost grows with the mesh
// size.
int TetrahedralMesh::GetElementAt(const NdArray<float, 3>& point) const {
    const size_t count = _connectivity.size() / 4;
    for (size_t t = 0; t < count; ++t) {
        const int32_t* n = &_connectivity[4 * t];
        float corners[16];
        for (int c = 0; c < 4; ++c) {
            const Vector3& p = _coordinates[n[c]];
            // Column c holds corner c as (x, y, z, 1), so the matrix maps barycentric weights to a
            // point; its inverse maps the point back to weights.
            for (int r = 0; r < 3; ++r) corners[4 * r + c] = p[r];
            corners[12 + c] = 1.0f;
        }
        float inverse[16] = {};
        InvertRowMajor4x4(corners, inverse);
        bool inside = true;
        for (int r = 0; r < 4 && inside; ++r) {
            // Row r yields the weight of corner r. In the unit corner tetrahedron, (0.25, 0.25,
            // 0.25) has four weights of 0.25, while (1, 1, 0) has weight -1 at the origin and is
            // outside.
            const float weight = inverse[4 * r] * point[0] + inverse[4 * r + 1] * point[1] +
                                 inverse[4 * r + 2] * point[2] + inverse[4 * r + 3];
            inside = weight >= 0.0f;
        }
        if (inside) return static_cast<int>(t);
    }
    return -1;
}

// Prefers the centroid and the tetrahedron containing it. A concave or hollow mesh can have its
// centroid outside the material, and then the closest element barycentre takes its place. With no
// elements it returns false and leaves both outputs untouched.
bool TetrahedralMesh::GetRigidPivot(int32_t& element, NdArray<float, 3>& pivot) const {
    const size_t count = _connectivity.size() / 4;
    if (count == 0) return false;
    pivot = _centroid;
    element = GetElementAt(_centroid);
    if (element >= 0) return true;
    int32_t closestElement = -1;
    float best = std::numeric_limits<float>::infinity();
    for (size_t t = 0; t < count; ++t) {
        const Vector3 d = details::Sub(_elementBarycenters[t], _centroid);
        const float distance2 = details::Dot(d, d);
        // The strict comparison keeps the lowest index on a tie, and a NaN distance is never
        // chosen.
        if (distance2 < best) {
            best = distance2;
            closestElement = static_cast<int32_t>(t);
        }
    }
    VOKRA_CHECK(closestElement >= 0, "closestElement >= 0", "");
    element = closestElement;
    // Reached when no distance was below infinity, for example with a NaN centroid from zero total
    // volume; the outputs are then not usable.
    if (closestElement < 0) return false;
    pivot = _elementBarycenters[static_cast<size_t>(closestElement)];
    return true;
}

namespace {

// The faces of the tetrahedron, oriented as the constructor orients it, that do not point out of
// it: bit f for its local face f.
unsigned InwardFaces(Span<const NdArray<float, 3>> coordinates, NdArray<int, 4>& n) {
    // As the base class computes it: in the given node order, before any repair.
    Vector3 barycenter{};
    // Summing in the constructor's order matters because float addition rounds differently when
    // the terms are reordered.
    for (int k = 0; k < 4; ++k) {
        for (int j = 0; j < 3; ++j) barycenter[j] += coordinates[static_cast<size_t>(n[k])][j];
    }
    for (int j = 0; j < 3; ++j) barycenter[j] /= 4.0f;
    const auto at = [&](int k) -> const Vector3& { return coordinates[static_cast<size_t>(n[k])]; };
    // The swap goes through the reference, so the caller sees the repaired corner order that the
    // face bits refer to.
    if (Volume(at(0), at(1), at(2), at(3)) < 0.0f) std::swap(n[0], n[1]);
    unsigned inward = 0;
    for (int f = 0; f < 4; ++f) {
        const NdArray<int, 3> face = LocalFace(n.data(), f);
        const auto node = [&](int k) -> const Vector3& { return coordinates[static_cast<size_t>(face[k])]; };
        // Bits combine by face: faces 0 and 2 failing give 1 | 4 = 5, and 0 means that every face
        // points outward.
        if (!PointsOutward(node(0), node(1), node(2), barycenter)) inward |= 1u << f;
    }
    return inward;
}

bool FaceLess(const NdArray<int, 3>& a, const NdArray<int, 3>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// Returns the lowest index of a tetrahedron with a boundary face that does not point outward, or
// -1 if there is none. Node numbers must be valid for the coordinates, which are indexed directly.
int64_t FindFlatTetrahedron(Span<const NdArray<float, 3>> coordinates, Span<const NdArray<int, 4>> elements) {
    size_t first = 0;
    // A first pass without the face table: if no tetrahedron has a failing face, the allocation
    // and sort below are skipped.
    for (; first < elements.size; ++first) {
        NdArray<int, 4> n = elements[first];
        if (InwardFaces(coordinates, n) != 0) break;
    }
    if (first == elements.size) return -1;
    // Faces as the boundary search tells them apart, by their nodes in any order: only a face no
    // other tetrahedron shares is on the boundary, and only there is its direction checked.
    DynamicArray<NdArray<int, 3>> faces;
    faces.reserve(4 * elements.size);
    for (const NdArray<int, 4>& element : elements) {
        // The unrepaired order suffices here, since swapping two corners only permutes a
        // tetrahedron's faces and the triples are sorted anyway.
        for (int f = 0; f < 4; ++f) faces.push_back(Sorted3(LocalFace(element.data(), f)));
    }
    std::sort(faces.begin(), faces.end(), FaceLess);
    const auto onBoundary = [&](const NdArray<int, 3>& face) {
        const auto [begin, end] = std::equal_range(faces.begin(), faces.end(), Sorted3(face), FaceLess);
        // The table holds one entry per use of a face, so a range of length 1 means that a single
        // tetrahedron has it.
        return end - begin == 1;
    };
    // Tetrahedra before first had no failing face, so they need no second look.
    for (size_t t = first; t < elements.size; ++t) {
        NdArray<int, 4> n = elements[t];
        const unsigned inward = InwardFaces(coordinates, n);
        for (int f = 0; f < 4; ++f) {
            // The face must come from n after InwardFaces may have swapped it, because bit f
            // refers to that order.
            if ((inward & (1u << f)) != 0 && onBoundary(LocalFace(n.data(), f))) return static_cast<int64_t>(t);
        }
    }
    return -1;
}

// Numbers the surface nodes by first appearance and drops the others: faces {8, 3, 5} and {5, 3,
// 9} become {0, 1, 2} and {2, 1, 3}. Corner order is kept, so the normals keep their direction.
TriangularMesh CreateBoundaryMesh(const TetrahedralMesh& mesh) {
    std::unordered_map<int32_t, int32_t> positions;
    DynamicArray<NdArray<float, 3>> coordinates;
    DynamicArray<NdArray<int, 3>> triangles;
    triangles.reserve(mesh._boundaryFacesConnectivity.size());
    for (const NdArray<int, 3>& face : mesh._boundaryFacesConnectivity) {
        NdArray<int, 3> renumbered{};
        for (int k = 0; k < 3; ++k) {
            // The proposed number is the current coordinate count, so it matches the slot filled
            // by the push_back that follows a successful insertion.
            const auto [entry, inserted] = positions.try_emplace(face[k], static_cast<int32_t>(coordinates.size()));
            if (inserted) coordinates.push_back(mesh._coordinates[static_cast<size_t>(face[k])]);
            renumbered[k] = entry->second;
        }
        triangles.push_back(renumbered);
    }
    return TriangularMesh(coordinates, triangles);
}

// Divides a box from the origin to size into n cells of five tetrahedra each; 2 x 1 x 1 cells give
// 12 nodes and 10 tetrahedra. A cell count of zero or less yields empty arrays.
std::pair<DynamicArray<NdArray<float, 3>>, DynamicArray<NdArray<int, 4>>> UniformCubeTetMeshData(NdArray<int, 3> n,
                                                                                                 NdArray<float, 3> size) {
    std::pair<DynamicArray<NdArray<float, 3>>, DynamicArray<NdArray<int, 4>>> result;
    const bool valid = n[0] > 0 && n[1] > 0 && n[2] > 0;
    VOKRA_CHECK(valid, "n[0] > 0 && n[1] > 0 && n[2] > 0", "Invalid number of elements");
    if (!valid) return result;

    auto& [coordinates, tetrahedra] = result;
    const int nx = n[0] + 1, ny = n[1] + 1;
    const NdArray<float, 3> step{size[0] / static_cast<float>(n[0]), size[1] / static_cast<float>(n[1]),
                                 size[2] / static_cast<float>(n[2])};
    coordinates.reserve(static_cast<size_t>(nx) * static_cast<size_t>(ny) * static_cast<size_t>(n[2] + 1));
    // x runs fastest, then y, then z; the corner function below computes node numbers from this
    // order.
    for (int iz = 0; iz <= n[2]; ++iz) {
        for (int iy = 0; iy <= n[1]; ++iy) {
            for (int ix = 0; ix <= n[0]; ++ix) {
                coordinates.push_back({step[0] * static_cast<float>(ix), step[1] * static_cast<float>(iy),
                                       step[2] * static_cast<float>(iz)});
            }
        }
    }
    // Corners named by their offsets: kEven[t][c] = 4 X + 2 Y + Z of corner c of tetrahedron t.
    static constexpr int kEven[5][4] = {{0, 4, 2, 1}, {3, 7, 1, 2}, {5, 1, 7, 4}, {6, 2, 4, 7}, {4, 2, 1, 7}};
    // The mirrored split for cells of odd parity. In both patterns four tetrahedra cut off a cell
    // corner and the fifth fills the middle, and each corner order has positive volume for a
    // positive size.
    static constexpr int kOdd[5][4] = {{4, 0, 5, 6}, {2, 0, 6, 3}, {1, 0, 3, 5}, {7, 6, 5, 3}, {0, 6, 3, 5}};
    tetrahedra.reserve(5 * static_cast<size_t>(n[0]) * static_cast<size_t>(n[1]) * static_cast<size_t>(n[2]));
    for (int iz = 0; iz < n[2]; ++iz) {
        for (int iy = 0; iy < n[1]; ++iy) {
            for (int ix = 0; ix < n[0]; ++ix) {
                auto corner = [&](int offsets) {
                    // Bits 2, 1 and 0 of the offset step in x, y and z. With nx = ny = 3, cell (1,
                    // 0, 0) and offset 7 give node (2, 1, 1), number 9 + 3 + 2 = 14.
                    const int x = ix + (offsets >> 2), y = iy + ((offsets >> 1) & 1), z = iz + (offsets & 1);
                    return z * nx * ny + y * nx + x;
                };
                // Cells sharing a face differ in parity, which makes both cut it along the same
                // diagonal: corners 4 and 7 of an even cell are corners 0 and 3 of its odd
                // neighbour in x. With one pattern throughout, the triangles would not match.
                const auto& pattern = (ix + iy + iz) % 2 == 0 ? kEven : kOdd;
                for (const auto& t : pattern) tetrahedra.push_back({corner(t[0]), corner(t[1]), corner(t[2]), corner(t[3])});
            }
        }
    }
    return result;
}

}  // namespace vokra

/*
 * Checks how a TetrahedralMesh orients its elements, finds or accepts its boundary faces, and
 * answers point and pivot queries. Construction does nearly all the work, including a triangular
 * surface mesh of the boundary, so the tests build tiny meshes and read the members. An
 * AssertionRecorder created before a mesh collects the assertions that fail during construction,
 * so both silence and exact messages can be tested. The last test covers the order-independent
 * hash and comparison of node triples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/assertion_recorder.h"
#include "vokra_core/geometry/edge_maps.h"
#include "vokra_core/geometry/half_edge_structure.h"
#include "vokra_core/geometry/tetrahedral_mesh.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
using Tet = vokra::NdArray<int, 4>;
using Face = vokra::NdArray<int, 3>;
using Ints = std::vector<int32_t>;

template <typename T>
std::vector<T> ToVector(const vokra::DynamicArray<T>& array) {
    return std::vector<T>(array.begin(), array.end());
}

const Vec3 kUnitCorners[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Faces as node sets, so that comparisons ignore the order the boundary search found them in.
std::vector<Face> FaceSets(const vokra::DynamicArray<Face>& faces) {
    std::vector<Face> sets;
    // The loop variable is a copy, so sorting its nodes leaves the mesh as it is. Sorting also
    // discards the winding, which comparisons of these sets therefore cannot check.
    for (Face f : faces) {
        std::sort(f.begin(), f.end());
        sets.push_back(f);
    }
    // The second sort removes the order of the faces in the list, so two results can be compared
    // element by element.
    std::sort(sets.begin(), sets.end(), [](const Face& a, const Face& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    });
    return sets;
}

TEST(TetrahedralMesh, UnitTetrahedron) {
    const Tet elements[] = {{0, 1, 2, 3}};
    // Has to exist before the mesh, because the constructor itself runs the checks whose failures
    // it collects.
    vokra::test::AssertionRecorder recorder;
    const vokra::TetrahedralMesh mesh(kUnitCorners, elements);
    EXPECT_TRUE(recorder.Records().empty());
    EXPECT_NEAR(mesh._elementMeasures[0], 1.0f / 6, 1e-7f);
    EXPECT_NEAR(mesh._totalMeasure, 1.0f / 6, 1e-7f);
    EXPECT_EQ(mesh._numTetrahedra, 1);
    EXPECT_EQ(mesh._numFaces, 4);
    EXPECT_EQ(mesh._numBoundaryFaces, 4u);
    EXPECT_EQ(mesh._nodesPerFace, 3);
    EXPECT_EQ(mesh._edges.size(), 6u);
    EXPECT_EQ(ToVector(mesh._boundaryEdges), ToVector(mesh._edges));
    EXPECT_EQ(ToVector(mesh._edgesActiveNodes), ToVector(mesh._edges));
    EXPECT_EQ(ToVector(mesh._boundaryNodes), (Ints{0, 1, 2, 3}));
    // Offsets and lists share one array, here with 4 + 1 offsets first. Node 1 reads slots 8 to 10
    // and finds its neighbors 0, 2 and 3; a node is not its own neighbor.
    EXPECT_EQ(ToVector(mesh._nodeToNodes), (Ints{5, 8, 11, 14, 17, 1, 2, 3, 0, 2, 3, 0, 1, 3, 0, 1, 2}));
    // Five offsets, then one entry for each corner of each boundary face: 4 * 3 = 12.
    EXPECT_EQ(ToVector(mesh._nodeToBoundaryFaces).size(), 5u + 12u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mesh._centroid[k], 0.25f, 1e-7f);
    // Every boundary face is one of the element's local faces, wound as that face.
    for (size_t i = 0; i < mesh._boundaryFaces.size(); ++i) {
        const auto& info = mesh._boundaryFaces[i];
        EXPECT_EQ(info.element, 0);
        const int* slots = vokra::TetrahedralMesh::kLocalFaces[info.face];
        // The node order is compared exactly, not as a set, so a face with reversed winding fails
        // here.
        EXPECT_EQ(mesh._boundaryFacesConnectivity[i], (Face{elements[0][slots[0]], elements[0][slots[1]], elements[0][slots[2]]}));
    }
    EXPECT_EQ(mesh.GetElementAt({0.1f, 0.1f, 0.1f}), 0);
    // A point on a corner counts as inside; a point in no element gives -1.
    EXPECT_EQ(mesh.GetElementAt({0.0f, 0.0f, 0.0f}), 0);
    EXPECT_EQ(mesh.GetElementAt({1.0f, 1.0f, 1.0f}), -1);
    // Starts at a value no query returns, so the check below proves that the output was written.
    int32_t element = -5;
    Vec3 pivot{};
    EXPECT_TRUE(mesh.GetRigidPivot(element, pivot));
    EXPECT_EQ(element, 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pivot[k], 0.25f, 1e-7f);
}

// An inverted tetrahedron is repaired in both connectivities: the active-node one keeps naming
// the same oriented element.
TEST(TetrahedralMesh, InvertedTetrahedronIsRepaired) {
    const Vec3 coordinates[] = {{7, 7, 7}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Tet elements[] = {{2, 1, 3, 4}};
    vokra::test::AssertionRecorder recorder;
    const vokra::TetrahedralMesh mesh(coordinates, elements);
    EXPECT_TRUE(recorder.Records().empty());
    // The repair exchanges nodes 2 and 1, which turns the signed volume from -1/6 to 1/6.
    EXPECT_EQ(ToVector(mesh._connectivity), (Ints{1, 2, 3, 4}));
    // Node 0 is unused, so nodes 1 to 4 have the active indices 0 to 3. Had only the other
    // connectivity been repaired, this one would still read {1, 0, 2, 3}.
    EXPECT_EQ(ToVector(mesh._connectivityActiveNodes), (Ints{0, 1, 2, 3}));
    EXPECT_NEAR(mesh._elementMeasures[0], 1.0f / 6, 1e-7f);
    const Tet reference[] = {{1, 2, 3, 4}};
    // Compares only which faces exist. That they point outward follows from the empty recorder
    // above, since an inward normal raises an assertion.
    EXPECT_EQ(FaceSets(mesh._boundaryFacesConnectivity), FaceSets(vokra::TetrahedralMesh(coordinates, reference)._boundaryFacesConnectivity));
}

TEST(TetrahedralMesh, TwoTetrahedraSharingAFace) {
    const Vec3 coordinates[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    const Tet elements[] = {{0, 1, 2, 3}, {1, 2, 3, 4}};  // the second is inverted as given
    vokra::test::AssertionRecorder recorder;
    const vokra::TetrahedralMesh mesh(coordinates, elements);
    EXPECT_TRUE(recorder.Records().empty());
    // Two elements have 4 + 4 faces and the shared one counts once, which leaves 7. It drops out
    // of the boundary altogether, which leaves 6.
    EXPECT_EQ(mesh._numFaces, 7);
    EXPECT_EQ(mesh._numBoundaryFaces, 6u);
    for (const Face& f : FaceSets(mesh._boundaryFacesConnectivity)) EXPECT_NE(f, (Face{1, 2, 3}));
    // 6 + 6 edges less the three of the shared face. Those three still border outer faces, so the
    // boundary has all nine as well.
    EXPECT_EQ(mesh._edges.size(), 9u);
    EXPECT_EQ(mesh._boundaryEdges.size(), 9u);
    // The coordinates add up to 1.2, beyond the plane x + y + z = 1 that bounds element 0.
    EXPECT_EQ(mesh.GetElementAt({0.4f, 0.4f, 0.4f}), 1);
    // On the shared face both qualify: the lower index wins.
    EXPECT_EQ(mesh.GetElementAt({1.0f / 3, 1.0f / 3, 1.0f / 3}), 0);

    // The boundary surface is closed and wound outward.
    const vokra::TriangularMesh& surface = *mesh._boundaryMesh;
    EXPECT_EQ(surface._numFaces, 6);
    EXPECT_TRUE(vokra::IsMeshClosed(surface.GenerateHalfEdgeStructure()));
    for (int32_t t = 0; t < surface._numFaces; ++t) {
        const Vec3& n = surface._elementNormals[t];
        const Vec3& c = surface._elementBarycenters[t];
        float outward = 0;
        // The sign test is valid because this solid is convex: seen from a point inside, each face
        // lies on the side its outward normal points to.
        for (int k = 0; k < 3; ++k) outward += n[k] * (c[k] - mesh._centroid[k]);
        EXPECT_GT(outward, 0.0f) << t;
    }
}

TEST(TetrahedralMesh, PivotOfANonConvexMeshIsTheNearestBarycenter) {
    // Two thin tetrahedra far apart: the centroid lies between them, in neither.
    const Vec3 coordinates[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                {10, 0, 0}, {11, 0, 0}, {10, 1, 0}, {10, 0, 2}};
    // The volumes are 1/6 and 1/3, so the centroid has x = (0.25 + 2 * 10.25) / 3, about 6.92.
    // That is some 6.67 from the first barycenter and 3.33 from the second.
    const Tet elements[] = {{0, 1, 2, 3}, {4, 5, 6, 7}};
    const vokra::TetrahedralMesh mesh(coordinates, elements);
    int32_t element = -1;
    Vec3 pivot{};
    EXPECT_TRUE(mesh.GetRigidPivot(element, pivot));
    EXPECT_EQ(element, 1);  // the heavier one pulls the centroid closer
    EXPECT_EQ(pivot, mesh._elementBarycenters[1]);
}

TEST(TetrahedralMesh, EmptyMesh) {
    const vokra::TetrahedralMesh mesh({}, {});
    EXPECT_EQ(mesh._numFaces, 0);
    EXPECT_EQ(mesh._numBoundaryFaces, 0u);
    // The boundary mesh exists even when there is nothing to bound, so it can be dereferenced
    // here.
    EXPECT_EQ(mesh._boundaryMesh->_numFaces, 0);
    int32_t element = 7;
    Vec3 pivot{1, 2, 3};
    EXPECT_FALSE(mesh.GetRigidPivot(element, pivot));
    // On failure both outputs keep the values the caller passed in.
    EXPECT_EQ(element, 7);
    EXPECT_EQ(pivot, (Vec3{1, 2, 3}));
    EXPECT_EQ(vokra::CreateBoundaryMesh(mesh)._numFaces, 0);
}

TEST(TetrahedralMesh, CreateBoundaryMeshDropsInteriorNodes) {
    // Four tetrahedra around the interior node 4 fill the unit tetrahedron.
    const Vec3 coordinates[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.25f, 0.25f, 0.25f}};
    const Tet elements[] = {{0, 2, 1, 4}, {0, 1, 3, 4}, {0, 3, 2, 4}, {1, 2, 3, 4}};
    const vokra::TetrahedralMesh mesh(coordinates, elements);
    // Of the 4 * 4 element faces, six pairs coincide around node 4, and 16 - 12 = 4 remain.
    EXPECT_EQ(mesh._numBoundaryFaces, 4u);
    EXPECT_EQ(ToVector(mesh._boundaryNodes), (Ints{0, 1, 2, 3}));
    const vokra::TriangularMesh surface = vokra::CreateBoundaryMesh(mesh);
    // Asserted, not merely expected, because the loop below indexes these coordinates.
    ASSERT_EQ(surface._coordinates.size(), 4u);
    // Compact numbering in order of first appearance in the boundary faces.
    std::vector<int32_t> order;
    for (const Face& f : mesh._boundaryFacesConnectivity)
        for (int k : f)
            if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(surface._coordinates[i], coordinates[order[i]]) << i;
    for (size_t t = 0; t < mesh._boundaryFacesConnectivity.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            // The order list maps a compact index back to the mesh's node, so this checks both the
            // renumbering and the corner order of each triangle.
            EXPECT_EQ(order[static_cast<size_t>(surface._connectivity[3 * t + k])], mesh._boundaryFacesConnectivity[t][k]);
        }
    }
    EXPECT_TRUE(vokra::IsMeshClosed(surface.GenerateHalfEdgeStructure()));
}

TEST(TetrahedralMesh, AssertionsOnBoundaryInput) {
    vokra::test::AssertionRecorder recorder;
    const Tet elements[] = {{0, 1, 2, 3}};
    const vokra::DynamicArray<vokra::TetrahedralMesh::BoundaryFaceInfo> faces;
    // Passing faces without their connectivity breaks the rule that both come together or not at
    // all.
    const vokra::TetrahedralMesh oneGiven(kUnitCorners, elements, &faces, nullptr);
    ASSERT_EQ(recorder.Records().size(), 1u);
    EXPECT_EQ(recorder.Records()[0].expression,
              "(boundaryFaces && boundaryFacesConnectivity) || (!boundaryFaces && !boundaryFacesConnectivity)");
    EXPECT_EQ(oneGiven._numBoundaryFaces, 4u);  // found as if none was given

    // A flat tetrahedron is not repaired and its faces fail the orientation test.
    const Vec3 flat[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    recorder.Clear();
    const vokra::TetrahedralMesh flatMesh(flat, elements);
    EXPECT_EQ(flatMesh._numBoundaryFaces, 4u);
    // One record for each face: all points lie in z = 0 and the normals along z, so the dot
    // product is 0 and fails the strict comparison.
    ASSERT_EQ(recorder.Records().size(), 4u);
    EXPECT_EQ(recorder.Records()[0].expression, "Dot(norm, coordinates[face[0]] - elementBarycenters[info.element]) > 0_r");
    EXPECT_EQ(recorder.Records()[0].message, "Tet face normal points inward");

    // Records accumulate over meshes, so they are cleared before the next count.
    recorder.Clear();
    vokra::TetrahedralMesh again(kUnitCorners, elements);
    // The constructor has already filled the edge data, so this explicit call is the second one.
    again.FindAllBoundaryInformation();
    ASSERT_EQ(recorder.Records().size(), 1u);
    EXPECT_EQ(recorder.Records()[0].message, "Active-node edge data should only be initialized once.");
}

TEST(TetrahedralMesh, GivenBoundaryFacesAreTakenAsTheyAre) {
    const Tet elements[] = {{0, 1, 2, 3}};
    vokra::DynamicArray<vokra::TetrahedralMesh::BoundaryFaceInfo> faces;
    faces.push_back({0, 3});
    vokra::DynamicArray<Face> connectivity;
    connectivity.push_back({1, 2, 3});
    const vokra::TetrahedralMesh mesh(kUnitCorners, elements, &faces, &connectivity);
    // With both arrays given, no search runs: the single face is accepted although the element has
    // four, and node 0 is missing from the boundary nodes.
    EXPECT_EQ(mesh._numFaces, 1);
    EXPECT_EQ(mesh._numBoundaryFaces, 1u);
    EXPECT_EQ(ToVector(mesh._boundaryNodes), (Ints{1, 2, 3}));
    EXPECT_EQ(mesh._boundaryMesh->_numFaces, 1);
}

TEST(Int3SortAndHash, EqualSetsHashAndCompareEqual) {
    // Keys that compare equal must hash equal, or a hash table would miss a face listed from its
    // other side.
    EXPECT_EQ(vokra::Int3SortAndHash()({3, 1, 2}), vokra::Int3SortAndHash()({1, 2, 3}));
    // Worked out for the sorted triple: the middle node goes to the high half and the smallest to
    // the low half, then the largest is XORed in. As 1 ^ 3 = 2, both halves end up as 2.
    EXPECT_EQ(vokra::Int3SortAndHash()({1, 2, 3}), ((uint64_t{2} << 32) | 1u) ^ 3u);
    EXPECT_TRUE(vokra::Int3SortAndCompare()({3, 1, 2}, {2, 3, 1}));
    EXPECT_FALSE(vokra::Int3SortAndCompare()({3, 1, 2}, {2, 3, 4}));
}

}  // namespace

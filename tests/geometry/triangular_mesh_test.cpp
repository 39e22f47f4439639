#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "mesh_fixtures.h"
#include "support/log_capture.h"
#include "vokra_core/geometry/triangular_mesh.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
using Tri = vokra::NdArray<int, 3>;
using Edge = vokra::NdArray<int, 2>;

template <typename T>
std::vector<T> ToVector(const vokra::DynamicArray<T>& array) {
    return std::vector<T>(array.begin(), array.end());
}

void ExpectNear(const Vec3& actual, const Vec3& expected, float tolerance, const std::string& what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << what << " [" << k << "]";
}

vokra::TriangularMesh MakeMesh(const vokra::test::SurfaceFixture& f) {
    return vokra::TriangularMesh(f.coordinates, f.triangles);
}

std::vector<std::string> FluxWarnings(const vokra::test::LogCapture& sink) {
    std::vector<std::string> lines;
    for (const auto& r : sink.Records()) {
        if (r.channel == vokra::LogChannel::Warning) lines.push_back(r.message + " @" + r.file);
    }
    return lines;
}

TEST(TriangularMesh, OneTriangle) {
    const Vec3 coordinates[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Tri triangles[] = {{0, 1, 2}};
    const vokra::TriangularMesh mesh(coordinates, triangles);
    ExpectNear(mesh._elementNormals[0], {0, 0, 1}, 0.0f, "normal");
    EXPECT_EQ(mesh._elementMeasures[0], 0.5f);
    EXPECT_EQ(mesh._totalMeasure, 0.5f);
    EXPECT_EQ(ToVector(mesh._edges), (std::vector<Edge>{{0, 1}, {0, 2}, {1, 2}}));
    EXPECT_EQ(ToVector(mesh._boundaryEdges), ToVector(mesh._edges));
    EXPECT_EQ(ToVector(mesh._edgesActiveNodes), ToVector(mesh._edges));
    EXPECT_EQ(ToVector(mesh._boundaryNodes), (std::vector<int32_t>{0, 1, 2}));
    ExpectNear(mesh._centroid, {1.0f / 3, 1.0f / 3, 0}, 1e-7f, "centroid");
    EXPECT_EQ(mesh._numFaces, 1);
    EXPECT_EQ(mesh._nodesPerFace, 3);
    EXPECT_EQ(mesh._numTetrahedra, 0);
    std::vector<Vec3> nodeNormals(3);
    mesh.ComputeNodeNormals(nodeNormals);
    for (const Vec3& n : nodeNormals) ExpectNear(n, {0, 0, 1}, 1e-7f, "node normal");

    vokra::test::LogCapture sink;
    mesh.CheckMeshFlux();
    EXPECT_EQ(FluxWarnings(sink),
              (std::vector<std::string>{"Triangle mesh has non-zero residual flux 0.5\n\n"
                                        " @vokra_core/src/geometry/triangular_mesh.cpp"}));
}

TEST(TriangularMesh, SharedEdgeIsNoBoundaryAndUnusedNodeIsNotActive) {
    // Node 4 belongs to no triangle; edge (1, 2) is shared.
    const Vec3 coordinates[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {7, 7, 7}};
    const Tri triangles[] = {{0, 1, 2}, {2, 1, 3}};
    const vokra::TriangularMesh mesh(coordinates, triangles);
    EXPECT_EQ(ToVector(mesh._edges), (std::vector<Edge>{{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}));
    EXPECT_EQ(ToVector(mesh._boundaryEdges), (std::vector<Edge>{{0, 1}, {0, 2}, {1, 3}, {2, 3}}));
    EXPECT_EQ(ToVector(mesh._boundaryNodes), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(mesh._activeNodeIndices.count(4), 0u);
    std::vector<Vec3> nodeNormals(5, Vec3{9, 9, 9});
    mesh.ComputeNodeNormals(nodeNormals);
    ExpectNear(nodeNormals[4], {0, 0, 0}, 0.0f, "unused node");
    ExpectNear(nodeNormals[1], {0, 0, 1}, 1e-6f, "shared node");
}

TEST(TriangularMesh, ActiveNodeEdgesAreRenumbered) {
    const Vec3 coordinates[] = {{9, 9, 9}, {0, 0, 0}, {9, 9, 9}, {1, 0, 0}, {0, 1, 0}};
    const Tri triangles[] = {{1, 3, 4}};
    const vokra::TriangularMesh mesh(coordinates, triangles);
    EXPECT_EQ(ToVector(mesh._edges), (std::vector<Edge>{{1, 3}, {1, 4}, {3, 4}}));
    EXPECT_EQ(ToVector(mesh._edgesActiveNodes), (std::vector<Edge>{{0, 1}, {0, 2}, {1, 2}}));
}

TEST(TriangularMesh, ZeroAreaTriangleHasZeroNormal) {
    const Vec3 coordinates[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}};
    const Tri triangles[] = {{0, 1, 2}, {0, 1, 3}};
    const vokra::TriangularMesh mesh(coordinates, triangles);
    EXPECT_EQ(mesh._elementMeasures[0], 0.0f);
    ExpectNear(mesh._elementNormals[0], {0, 0, 0}, 0.0f, "flat normal");
    ExpectNear(mesh._centroid, mesh._elementBarycenters[1], 1e-7f, "centroid ignores the flat triangle");
    std::vector<Vec3> normals(2, Vec3{5, 5, 5});
    mesh.ComputeElementNormals(mesh._coordinates, normals);
    ExpectNear(normals[0], {0, 0, 0}, 0.0f, "recomputed flat normal");
    ExpectNear(normals[1], {0, 0, 1}, 0.0f, "recomputed normal");
}

TEST(TriangularMesh, EmptyMesh) {
    const vokra::TriangularMesh mesh({}, {});
    EXPECT_EQ(mesh._numFaces, 0);
    EXPECT_TRUE(mesh._edges.empty());
    EXPECT_EQ(mesh._centroid, (Vec3{0, 0, 0}));
    EXPECT_EQ(mesh._totalMeasure, 0.0f);
}

TEST(TriangularMesh, ComputeElementNormalsFollowsTheGivenCoordinates) {
    const vokra::TriangularMesh mesh = MakeMesh(vokra::test::TetrahedronSurface());
    // The mesh mirrored through z = 0 reverses every triangle's orientation there.
    std::vector<Vec3> mirrored(mesh._coordinates.begin(), mesh._coordinates.end());
    for (Vec3& p : mirrored) p[2] = -p[2];
    std::vector<Vec3> normals(4);
    mesh.ComputeElementNormals(mirrored, normals);
    ExpectNear(normals[0], {0, 0, -1}, 1e-6f, "bottom");  // (0, 2, 1) stays in the plane z = 0
    const float r = 1.0f / std::sqrt(3.0f);
    ExpectNear(normals[3], {-r, -r, r}, 1e-6f, "slanted face");
    std::vector<Vec3> untouched;
    mesh.ComputeElementNormals(mirrored, untouched);  // an empty output is left alone
}

// At a box corner three faces meet at right angles: the angle-weighted normal is their
// normalised sum whatever the triangulation, while an area- or count-weighted one is not.
TEST(TriangularMesh, NodeNormalsAreAngleWeighted) {
    const vokra::TriangularMesh mesh = MakeMesh(vokra::test::BoxSurface());
    std::vector<Vec3> normals(8);
    mesh.ComputeNodeNormals(normals);
    const float r = 1.0f / std::sqrt(3.0f);
    ExpectNear(normals[0], {-r, -r, -r}, 1e-6f, "corner 0");
    ExpectNear(normals[6], {r, r, r}, 1e-6f, "corner 6");
    ExpectNear(normals[2], {r, r, -r}, 1e-6f, "corner 2");
}

TEST(TriangularMesh, ComputeNodeCoordinatesAddsOverTheOutput) {
    const vokra::TriangularMesh mesh = MakeMesh(vokra::test::TetrahedronSurface());
    const Vec3 displacements[] = {{1, 1, 1}, {0, 0, -1}, {2, 0, 0}, {5, 5, 5}};
    std::vector<Vec3> out(3);
    mesh.ComputeNodeCoordinates(displacements, out);
    EXPECT_EQ(out, (std::vector<Vec3>{{1, 1, 1}, {1, 0, -1}, {2, 1, 0}}));
}

TEST(TriangularMesh, ClosedSurfacesLogNoFluxAndStayOutward) {
    for (const auto& fixture : {vokra::test::TetrahedronSurface(), vokra::test::BoxSurface()}) {
        vokra::TriangularMesh mesh = MakeMesh(fixture);
        const std::vector<int32_t> before = ToVector(mesh._connectivity);
        vokra::test::LogCapture sink;
        mesh.CheckMeshFlux();
        mesh.EnsureOutwardNormals();
        EXPECT_TRUE(sink.Records().empty());
        EXPECT_EQ(ToVector(mesh._connectivity), before);
    }
}

// One box triangle wound inward: its ray meets the opposite face once, so it alone is flipped,
// in the node and the active-node connectivity alike, and its normal turns outward.
TEST(TriangularMesh, EnsureOutwardNormalsRepairsOneFlippedTriangle) {
    vokra::test::SurfaceFixture box = vokra::test::BoxSurface();
    const std::vector<Tri> outward = box.triangles;
    for (int flipped : {0, 5, 11}) {
        box.triangles = outward;
        std::swap(box.triangles[flipped][1], box.triangles[flipped][2]);
        vokra::TriangularMesh mesh = MakeMesh(box);
        vokra::test::LogCapture sink;
        mesh.CheckMeshFlux();
        EXPECT_EQ(FluxWarnings(sink).size(), 1u) << flipped;

        mesh.EnsureOutwardNormals();
        const vokra::TriangularMesh reference = MakeMesh(vokra::test::SurfaceFixture{box.coordinates, outward});
        EXPECT_EQ(ToVector(mesh._connectivity), ToVector(reference._connectivity)) << flipped;
        EXPECT_EQ(ToVector(mesh._connectivityActiveNodes), ToVector(reference._connectivityActiveNodes)) << flipped;
        for (size_t t = 0; t < outward.size(); ++t) {
            ExpectNear(mesh._elementNormals[t], reference._elementNormals[t], 1e-6f, "normal " + std::to_string(t));
        }
    }
}

// Signed volume enclosed by the triangles, in double: positive for a closed surface wound
// outward, negative for one facing the hollow it encloses.
double SignedVolume(const std::vector<Vec3>& coordinates, const std::vector<Tri>& triangles) {
    double volume = 0.0;
    for (const Tri& t : triangles) {
        const Vec3& a = coordinates[static_cast<size_t>(t[0])];
        const Vec3& b = coordinates[static_cast<size_t>(t[1])];
        const Vec3& c = coordinates[static_cast<size_t>(t[2])];
        volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) +
                   double(a[1]) * (double(b[2]) * c[0] - double(b[0]) * c[2]) +
                   double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) / 6.0;
    }
    return volume;
}

// Closed surfaces of 10^3 to 10^5 triangles, generated facing out (which their signed volumes
// confirm), with about one triangle in seven turned inward at random: afterwards every
// triangle is wound as generated. On the grid cubes the rays of turned bottom triangles run
// exactly along diagonals of the top face, where a parity count alone misses them; the nested
// pair is a hollow solid whose inner surface faces its hollow.
TEST(TriangularMesh, EnsureOutwardNormalsTurnsEveryTriangleOfClosedSurfacesOut) {
    using vokra::test::SurfaceFixture;
    struct Case {
        const char* what;
        std::vector<SurfaceFixture> parts;
        std::vector<double> volumeSigns;
    };
    const Case cases[] = {
        {"grid cube, 1,200 triangles", {vokra::test::GridCubeSurface(10)}, {1}},
        {"grid cube, 10,800 triangles", {vokra::test::GridCubeSurface(30)}, {1}},
        {"grid cube, 97,200 triangles", {vokra::test::GridCubeSurface(90)}, {1}},
        {"torus, 1,000 triangles", {vokra::test::TorusSurface(25, 20)}, {1}},
        {"torus, 100,000 triangles", {vokra::test::TorusSurface(250, 200)}, {1}},
        {"hollow torus beside a torus",
         {vokra::test::TorusSurface(80, 40, 2.0f, 0.8f), vokra::test::TorusSurface(80, 40, 2.0f, 0.5f, {}, true),
          vokra::test::TorusSurface(40, 30, 1.0f, 0.4f, {10, 0, 0})},
         {1, -1, 1}},
    };
    std::mt19937 random(47);
    for (const Case& c : cases) {
        for (size_t k = 0; k < c.parts.size(); ++k) {
            const double volume = SignedVolume(c.parts[k].coordinates, c.parts[k].triangles);
            ASSERT_GT(volume * c.volumeSigns[k], 0.0) << c.what << " part " << k;
        }
        const SurfaceFixture generated = vokra::test::Joined(c.parts);
        SurfaceFixture turned = generated;
        std::bernoulli_distribution turn(1.0 / 7.0);
        size_t inward = 0;
        for (Tri& t : turned.triangles) {
            if (!turn(random)) continue;
            std::swap(t[1], t[2]);
            ++inward;
        }
        vokra::TriangularMesh mesh = MakeMesh(turned);
        mesh.EnsureOutwardNormals();
        const vokra::TriangularMesh expected = MakeMesh(generated);
        size_t wrong = 0;
        for (size_t t = 0; t < generated.triangles.size(); ++t) {
            wrong += std::equal(&mesh._connectivity[3 * t], &mesh._connectivity[3 * t] + 3, &expected._connectivity[3 * t]) ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0u) << c.what << ": " << inward << " turned inward";
        EXPECT_EQ(ToVector(mesh._connectivityActiveNodes), ToVector(expected._connectivityActiveNodes)) << c.what;
        for (size_t t = 0; t < generated.triangles.size(); t += 97) {
            ExpectNear(mesh._elementNormals[t], expected._elementNormals[t], 1e-6f, std::string(c.what) + " normal");
        }
    }
}

// Outside closed surfaces each triangle's ray parity decides: on soups of random triangles (one
// with a triangle that is not a number) the flips are those of the ray test of every triangle
// against every other, here in double.
TEST(TriangularMesh, EnsureOutwardNormalsOfOpenSoupsFollowsTheRayParity) {
    std::mt19937 random(53);
    std::uniform_real_distribution<float> coordinate(-3.0f, 3.0f), offset(-0.8f, 0.8f);
    for (int soup = 0; soup < 6; ++soup) {
        vokra::test::SurfaceFixture f;
        for (int t = 0; t < 400; ++t) {
            const Vec3 c{coordinate(random), coordinate(random), coordinate(random)};
            for (int k = 0; k < 3; ++k) f.coordinates.push_back({c[0] + offset(random), c[1] + offset(random), c[2] + offset(random)});
            f.triangles.push_back({3 * t, 3 * t + 1, 3 * t + 2});
        }
        if (soup == 0) {
            // A triangle that is not a number is hit by no ray and turns nothing else.
            f.coordinates.back()[1] = std::numeric_limits<float>::quiet_NaN();
        }
        vokra::TriangularMesh mesh = MakeMesh(f);
        const std::vector<Vec3> normals(mesh._elementNormals.begin(), mesh._elementNormals.end());
        const std::vector<Vec3> centres(mesh._elementBarycenters.begin(), mesh._elementBarycenters.end());
        mesh.EnsureOutwardNormals();
        int flipped = 0;
        for (size_t i = 0; i < f.triangles.size(); ++i) {
            int crossings = 0;
            for (size_t j = 0; j < f.triangles.size(); ++j) {
                if (j == i) continue;
                double p[3][3], n[3], ci[3], ni[3];
                for (int k = 0; k < 3; ++k) {
                    for (int a = 0; a < 3; ++a) p[k][a] = f.coordinates[static_cast<size_t>(f.triangles[j][k])][a];
                    n[k] = normals[j][k];
                    ci[k] = centres[i][k];
                    ni[k] = normals[i][k];
                }
                const double u = n[0] * ni[0] + n[1] * ni[1] + n[2] * ni[2];
                if (std::fabs(u) < 1e-9) continue;
                const double offsetJ = -(n[0] * centres[j][0] + n[1] * centres[j][1] + n[2] * centres[j][2]);
                const double s = -(n[0] * ci[0] + n[1] * ci[1] + n[2] * ci[2] + offsetJ) / u;
                if (s < 0) continue;
                double e1[3], e2[3], r[3];
                for (int a = 0; a < 3; ++a) {
                    e1[a] = p[1][a] - p[0][a];
                    e2[a] = p[2][a] - p[0][a];
                    r[a] = ci[a] + s * ni[a] - p[0][a];
                }
                const double d = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
                const double e = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
                const double g2 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
                const double r1 = e1[0] * r[0] + e1[1] * r[1] + e1[2] * r[2];
                const double r2 = e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2];
                const double g = d * g2 - e * e;
                const double b1 = (g2 * r1 - e * r2) / g, b2 = (d * r2 - e * r1) / g;
                crossings += b1 > 0 && b2 > 0 && b1 + b2 <= 1 ? 1 : 0;
            }
            const bool turned = mesh._connectivity[3 * i + 1] != f.triangles[i][1];
            EXPECT_EQ(turned, crossings % 2 == 1) << "soup " << soup << " triangle " << i;
            flipped += turned ? 1 : 0;
        }
        EXPECT_GT(flipped, 20) << "soup " << soup;
    }
}

// The hit rules at the borders of the hit triangle: a ray along -z from above each test point
// onto the triangle (0, 0, 0), (1, 0, 0), (0, 1, 0), seen through a small probe triangle whose
// barycenter is the point. Eight filler triangles that no ray meets put the pair either among
// the first eight triangles, tested eight at a time, or behind them, tested one by one.
TEST(TriangularMesh, RayHitRulesAtTriangleBorders) {
    struct Case {
        const char* what;
        float x, y;
        bool hit;
    };
    const Case cases[] = {
        {"interior", 0.25f, 0.25f, true},
        {"on the edge between the second and third node", 0.5f, 0.5f, true},
        {"on the edge from the first to the second node", 0.5f, 0.0f, false},
        {"on the edge from the first to the third node", 0.0f, 0.5f, false},
        {"on the first vertex", 0.0f, 0.0f, false},
        {"on the second vertex", 1.0f, 0.0f, false},
        {"outside", 0.75f, 0.75f, false},
    };
    for (const Case& c : cases) {
        for (bool pairFirst : {true, false}) {
            std::vector<Vec3> coordinates = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},
                                             // The probe, wound to face -z, has its barycenter at (x, y, 1).
                                             {c.x - 0.125f, c.y - 0.125f, 1}, {c.x + 0.25f, c.y - 0.125f, 1},
                                             {c.x - 0.125f, c.y + 0.25f, 1}};
            std::vector<Tri> fillers;
            for (int k = 0; k < 8; ++k) {
                // Facing +x, side by side in y: parallel to both rays and to each other's.
                const int first = static_cast<int>(coordinates.size());
                const float y = 50.0f + 10.0f * k;
                coordinates.insert(coordinates.end(), {{100, y, 50}, {100, y + 1, 50}, {100, y, 51}});
                fillers.push_back({first, first + 1, first + 2});
            }
            std::vector<Tri> triangles = {{0, 1, 2}, {3, 5, 4}};
            triangles.insert(pairFirst ? triangles.end() : triangles.begin(), fillers.begin(), fillers.end());
            const size_t target = pairFirst ? 0 : 8;
            vokra::TriangularMesh mesh(coordinates, triangles);
            mesh.EnsureOutwardNormals();
            // A hit is one crossing: the probe is flipped. The lower triangle's ray goes up and
            // meets the probe only when the probe covers its barycenter, which it never does.
            const std::string what = std::string(c.what) + (pairFirst ? ", eight at a time" : ", one by one");
            EXPECT_EQ(mesh._connectivity[3 * (target + 1) + 1] == 4, c.hit) << what;
            EXPECT_EQ(mesh._connectivity[3 * target + 1], 1) << what;
            for (size_t f = 0; f < 8; ++f) {
                const size_t t = pairFirst ? 2 + f : f;
                EXPECT_EQ(mesh._connectivity[3 * t + 1], fillers[f][1]) << what << " filler " << f;
            }
        }
    }
}

}  // namespace

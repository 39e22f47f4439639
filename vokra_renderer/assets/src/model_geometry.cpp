/*
 * Turns a model's mesh or basic shape into render-space positions, normals and triangle indices.
 * Boxes, planes and spheres are built in the model's space and converted once complete. Meshes are
 * checked first, tetrahedral ones are reduced to their boundary surface, and both kinds then get
 * angle-weighted vertex normals. Each path fills a Geometry, which is handed to the caller's
 * vectors at the end.
 */
#include "vokra_renderer/model_geometry.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>

#include "vokra_core/geometry/rigid_transform.h"
#include "vokra_core/geometry/tetrahedral_mesh.h"
#include "vokra_core/model/model_data.h"
#include "vokra_core/utils/coordinate_space_converter.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/vertex_indices.h"
#include "vokra_renderer/mesh_section.h"

namespace vokra_renderer {
namespace {

using Float3 = vokra::NdArray<float, 3>;

// Added to a length before dividing by it: a zero vector then gives a large but finite factor and
// stays zero instead of becoming NaN.
constexpr float kSmallestNormal = 1.1754944e-38f;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * kPi;
// The sphere's angle steps are written as the literals 0.0625 (1/16) and 0.03125 (1/32), so they
// must change together with these two counts.
constexpr int kSphereRings = 16;
constexpr int kSphereColumns = 32;
// A plane has no edges, so it is shown as a square patch, 10 units on a side.
constexpr float kPlaneHalfSide = 5.0f;

// Signs of the box corners 0 to 7 along x, y, z.
constexpr int kBoxCorners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                   {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
// Corners are listed counter-clockwise as seen from outside, so the winding agrees with the
// normal. For the first face, corners 1, 2, 6 have edges (0,2,0) and (0,2,2), whose cross product
// (4,0,0) points along +x.
struct BoxFace {
    int corners[4];
    float normal[3];
};
constexpr BoxFace kBoxFaces[6] = {{{1, 2, 6, 5}, {1, 0, 0}},  {{0, 4, 7, 3}, {-1, 0, 0}}, {{3, 7, 6, 2}, {0, 1, 0}},
                                  {{0, 1, 5, 4}, {0, -1, 0}}, {{4, 5, 6, 7}, {0, 0, 1}},  {{0, 3, 2, 1}, {0, 0, -1}}};

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Vec3 FromArray(const Float3& a) { return {a[0], a[1], a[2]}; }

Vec3 Rotated(const vokra::Quaternion& q, Vec3 v) { return FromArray(vokra::Rotate(q, {v.x, v.y, v.z})); }

// Positions and normals grow together, three floats each per vertex, and the indices count
// vertices rather than floats.
struct Geometry {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<int> indices;

    void AddVertex(Vec3 p, Vec3 n) {
        positions.insert(positions.end(), {p.x, p.y, p.z});
        normals.insert(normals.end(), {n.x, n.y, n.z});
    }
    void AddTriangle(int a, int b, int c) { indices.insert(indices.end(), {a, b, c}); }
    // Expects the quad's four vertices to be stored in a row, in order around its edge. With first
    // = 4 it adds (4,5,6) and (4,6,7), which keep the winding of the quad.
    void AddQuad(int first) {
        AddTriangle(first, first + 1, first + 2);
        AddTriangle(first, first + 2, first + 3);
    }
    int VertexCount() const { return static_cast<int>(positions.size() / 3); }
};

// Gives each face its own four vertices, 24 in all, because a corner shared by three faces could
// carry only one normal and the edges would be shaded round.
Geometry BoxGeometry(const vokra::Box& box) {
    Geometry g;
    const Vec3 center = FromArray(box.center);
    for (const BoxFace& face : kBoxFaces) {
        const Vec3 normal = Rotated(box.rotation, {face.normal[0], face.normal[1], face.normal[2]});
        // Read before the face's vertices are added, so that it names the first of them.
        const int first = g.VertexCount();
        for (int corner : face.corners) {
            const int* sign = kBoxCorners[corner];
            // Scaled along the box's own axes first, then rotated, then moved to the center;
            // another order would skew or displace the box.
            const Vec3 offset{sign[0] * box.halfExtents[0], sign[1] * box.halfExtents[1], sign[2] * box.halfExtents[2]};
            g.AddVertex(center + Rotated(box.rotation, offset), normal);
        }
        g.AddQuad(first);
    }
    return g;
}

Vec3 Normalized(Vec3 v) { return v * (1.0f / (Length(v) + kSmallestNormal)); }

Geometry PlaneGeometry(const vokra::Plane& plane) {
    const Vec3 n = Normalized(FromArray(plane.normal));
    // The helper axis must not be nearly parallel to n, or the cross product would vanish. Below
    // 0.9 the x axis leaves a length above 0.43; otherwise n.y is at most about 0.44 and the y
    // axis serves.
    const Vec3 u = Normalized(std::fabs(n.x) < 0.9f ? Cross(n, {1, 0, 0}) : Cross(n, {0, 1, 0}));
    // Already of unit length, as n and u are perpendicular unit vectors. For n = (0,0,1), u is
    // (0,1,0) and v is (-1,0,0), and u cross v gives n back, so the quad below faces along n.
    const Vec3 v = Cross(n, u);
    // The point of the plane nearest the origin. The distance is applied along the normalized n,
    // whatever length the given normal has.
    const Vec3 c = n * plane.distance;
    const float h = kPlaneHalfSide;
    Geometry g;
    g.AddVertex(c - u * h - v * h, n);
    g.AddVertex(c + u * h - v * h, n);
    g.AddVertex(c + u * h + v * h, n);
    g.AddVertex(c - u * h + v * h, n);
    g.AddQuad(0);
    return g;
}

// Lays out 17 rows of 33 vertices from pole to pole. The last column repeats the first at a full
// turn, so the triangles need no wrap-around, and the unit direction d serves as the normal.
Geometry SphereGeometry(const vokra::Sphere& sphere) {
    Geometry g;
    const Vec3 center = FromArray(sphere.center);
    for (int i = 0; i <= kSphereRings; ++i) {
        const float theta = static_cast<float>(i) * kPi * 0.0625f;
        for (int j = 0; j <= kSphereColumns; ++j) {
            const float phi = static_cast<float>(j) * kTwoPi * 0.03125f;
            const Vec3 d{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
            g.AddVertex(center + d * sphere.radius, d);
        }
    }
    constexpr int kRow = kSphereColumns + 1;
    for (int i = 0; i < kSphereRings; ++i) {
        for (int j = 0; j < kSphereColumns; ++j) {
            // Vertex b lies one row below a. For i = 1 and j = 2, a is 35 and b is 68, giving the
            // triangles (35,68,36) and (36,68,69), both facing outward.
            const int a = kRow * i + j;
            const int b = a + kRow;
            // At the first row a and a + 1 are both the pole, and at the last b and b + 1 meet at
            // the other pole. The triangle without area is left out there, which leaves 960 in
            // total.
            if (i != 0) g.AddTriangle(a, b, a + 1);
            if (i != kSphereRings - 1) g.AddTriangle(a + 1, b, b + 1);
        }
    }
    return g;
}

// Converts in place, so it must run exactly once, after the last vertex is added.
void ToRenderSpace(Geometry& g, const vokra::CoordinateSpaceConverter& converter) {
    converter.TransformPointsToOutput(vokra::Span<float>(g.positions), vokra::ErrorAssert().Get());
    converter.RotateVectorsToOutput(vokra::Span<float>(g.normals), vokra::ErrorAssert().Get());
}

// Every node becomes a vertex; normals are the angle-weighted sums of the source face normals,
// turned into render space.
Geometry TriangleGeometry(vokra::Span<const Float3> nodes, vokra::Span<const int> triangles,
                          const vokra::CoordinateSpaceConverter& converter) {
    Geometry g;
    g.positions.reserve(3 * nodes.size);
    for (const Float3& p : nodes) g.positions.insert(g.positions.end(), {p[0], p[1], p[2]});
    // Copied before the conversion overwrites g.positions, because the face normals are computed
    // from the source positions.
    std::vector<float> sourcePositions = g.positions;
    converter.TransformPointsToOutput(vokra::Span<float>(g.positions), vokra::ErrorAssert().Get());
    const size_t triangleCount = triangles.size / 3;
    // Nodes without triangles still get one zero normal each, which keeps the arrays the same
    // length.
    if (triangleCount == 0) {
        g.normals.assign(g.positions.size(), 0.0f);
        return g;
    }
    g.indices.assign(triangles.data, triangles.data + 3 * triangleCount);
    std::vector<float> faceNormals;
    ComputeFaceNormals(sourcePositions, g.indices, faceNormals);
    // Rotated before the weighting, since the sums use angles measured on the converted positions
    // and must end up in the same space.
    converter.RotateVectorsToOutput(vokra::Span<float>(faceNormals), vokra::ErrorAssert().Get());
    ComputeVertexNormalsAngleWeighted(g.positions, faceNormals, g.indices, g.normals);
    return g;
}

// Views the flat coordinates as triples without copying, so the mesh must outlive the span. A
// trailing partial node is dropped.
vokra::Span<const Float3> NodesOf(const vokra::MeshData& mesh) {
    return {reinterpret_cast<const Float3*>(mesh.coordinates.data()), mesh.coordinates.size() / 3};
}

std::optional<Geometry> MeshGeometry(const vokra::MeshData& mesh, const vokra::CoordinateSpaceConverter& converter) {
    const vokra::Span<const Float3> nodes = NodesOf(mesh);
    const size_t perElement = static_cast<size_t>(mesh.nodesPerElement);
    if (perElement != 3 && perElement != 4) return std::nullopt;
    // Whole elements only: 10 indices with 4 per element leave 8.
    const size_t used = mesh.connectivity.size() / perElement * perElement;
    // Connectivity comes from files and from callers: an index outside the nodes would be read and
    // written through by the normal and boundary computations below.
    if (!vokra::IndicesInside({mesh.connectivity.data(), used}, nodes.size)) return std::nullopt;
    // The full connectivity can be passed although only the used part was checked, because
    // TriangleGeometry drops the same remainder.
    if (perElement == 3) {
        return TriangleGeometry(nodes, {mesh.connectivity.data(), mesh.connectivity.size()}, converter);
    }
    const vokra::Span<const vokra::NdArray<int, 4>> tetrahedra(
        reinterpret_cast<const vokra::NdArray<int, 4>*>(mesh.connectivity.data()), used / 4);
    // A model that skipped validation may hold a flat tetrahedron, which has no outward faces.
    if (vokra::FindFlatTetrahedron(nodes, tetrahedra) >= 0) return std::nullopt;
    // Declared outside the block so that this pointer keeps the boundary mesh alive once the
    // volume is destroyed.
    std::shared_ptr<const vokra::TriangularMesh> surface;
    {
        const vokra::TetrahedralMesh volume(nodes, tetrahedra);
        surface = volume._boundaryMesh;
    }
    if (surface == nullptr) return std::nullopt;
    // The boundary's indices go with its own coordinates, not with the nodes of the volume.
    return TriangleGeometry({surface->_coordinates.data(), surface->_coordinates.size()},
                            {surface->_connectivity.data(), surface->_connectivity.size()}, converter);
}

// Uses the first shape that is set, in the order box, plane, sphere, and returns nothing when none
// is.
std::optional<Geometry> ShapeGeometry(const vokra::ModelData& model, const vokra::CoordinateSpaceConverter& converter) {
    std::optional<Geometry> g;
    if (model.box) {
        g = BoxGeometry(*model.box);
    } else if (model.plane) {
        g = PlaneGeometry(*model.plane);
    } else if (model.sphere) {
        g = SphereGeometry(*model.sphere);
    }
    if (g) ToRenderSpace(*g, converter);
    return g;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference may be held.
const vokra::CoordinateSpaceConverter& DefaultSourceToRenderConverter() {
    static const vokra::CoordinateSpaceConverter s_converter(vokra::CoordinateSpace(vokra::CoordinateSpaceAxes::FLU, 1.0),
                                                             vokra::CoordinateSpace(vokra::CoordinateSpaceAxes::FUR, 1.0));
    return s_converter;
}

// A mesh takes precedence, and the shapes are not tried when it is refused. A null converter
// selects the default one. The result must be checked: nodes without triangles give false although
// the positions and normals have been filled.
bool BuildVokraModelGeometry(const vokra::ModelData& model, const vokra::CoordinateSpaceConverter* converter,
                             std::vector<float>& positions, std::vector<float>& normals, std::vector<int>& indices) {
    positions.clear();
    normals.clear();
    indices.clear();
    const vokra::CoordinateSpaceConverter& toRender = converter != nullptr ? *converter : DefaultSourceToRenderConverter();
    std::optional<Geometry> g = model.mesh ? MeshGeometry(*model.mesh, toRender) : ShapeGeometry(model, toRender);
    if (!g) return false;
    positions = std::move(g->positions);
    normals = std::move(g->normals);
    indices = std::move(g->indices);
    return !positions.empty() && positions.size() % 3 == 0 && !indices.empty() && normals.size() == positions.size();
}

}  // namespace vokra_renderer

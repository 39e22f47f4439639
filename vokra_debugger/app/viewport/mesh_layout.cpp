#include "viewport/mesh_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vokra::dbg {
namespace {

struct Vec3 {
    float x, y, z;
};

Vec3 Load(Span<const float> positions, int vertex) {
    const float* p = positions.data + 3 * static_cast<size_t>(vertex);
    return {p[0], p[1], p[2]};
}

// Dividing by the length plus the smallest normal float keeps a degenerate triangle's zero.
Vec3 Normalised(Vec3 v) {
    const float d = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) + 1.1754944e-38f;
    return {v.x / d, v.y / d, v.z / d};
}

Vec3 TriangleNormal(Span<const float> positions, const int* corners) {
    const Vec3 p0 = Load(positions, corners[0]), p1 = Load(positions, corners[1]), p2 = Load(positions, corners[2]);
    const Vec3 a = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const Vec3 b = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    return Normalised({a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x});
}

float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void Append(MeshLayout& out, const Vec3& position, const Vec3& normal) {
    for (float v : {position.x, position.y, position.z}) out.positions.push_back(v);
    for (float v : {normal.x, normal.y, normal.z}) out.normals.push_back(v);
}

// Thousandths, halves away from zero; the added constant is the float just below one half, so
// that a value just under a half does not round up through the addition.
int32_t Quantise(float value) {
    const float scaled = 1000.0f * value;
    return static_cast<int32_t>(scaled + std::copysign(0.49999997f, scaled));
}

void ClearLayout(MeshLayout& out) {
    out.positions.clear();
    out.normals.clear();
    out.indices.clear();
}

}  // namespace

void BuildFlatLayout(Span<const float> positions, Span<const int> indices, MeshLayout& out) {
    ClearLayout(out);
    const size_t triangles = indices.size / 3;
    out.positions.reserve(9 * triangles);
    out.normals.reserve(9 * triangles);
    out.indices.reserve(3 * triangles);
    for (size_t t = 0; t < triangles; ++t) {
        const int* corners = indices.data + 3 * t;
        const Vec3 normal = TriangleNormal(positions, corners);
        for (int k = 0; k < 3; ++k) {
            Append(out, Load(positions, corners[k]), normal);
            out.indices.push_back(static_cast<int>(3 * t + k));
        }
    }
}

void BuildSmoothLayout(Span<const float> positions, Span<const int> indices, MeshLayout& out) {
    ClearLayout(out);
    const size_t vertexCount = positions.size / 3;
    const size_t triangles = indices.size / 3;
    DynamicArray<Vec3> faceNormals;
    faceNormals.reserve(triangles);
    for (size_t t = 0; t < triangles; ++t) faceNormals.push_back(TriangleNormal(positions, indices.data + 3 * t));

    // The triangles of each vertex, in triangle order, as one flat list with offsets.
    DynamicArray<uint32_t> offsets;
    offsets.resize(vertexCount + 1);
    for (size_t i = 0; i < 3 * triangles; ++i) ++offsets[static_cast<size_t>(indices[i]) + 1];
    for (size_t v = 0; v < vertexCount; ++v) offsets[v + 1] += offsets[v];
    DynamicArray<uint32_t> vertexTriangles;
    vertexTriangles.resize(3 * triangles);
    DynamicArray<uint32_t> fill;
    fill.resize(vertexCount);
    for (size_t i = 0; i < 3 * triangles; ++i) {
        const size_t v = static_cast<size_t>(indices[i]);
        vertexTriangles[offsets[v] + fill[v]++] = static_cast<uint32_t>(i / 3);
    }

    // The output vertices of each vertex, by quantised normal, in the vertex's own stretch of
    // slots (a vertex has at most as many as it has corners): a few compared in place where an
    // ordered map of all corners cost seconds for a mesh of millions of triangles.
    struct Output {
        int32_t qx, qy, qz;
        int index;
    };
    DynamicArray<Output> outputs;
    outputs.resize(3 * triangles);
    for (uint32_t& used : fill) used = 0;
    out.indices.reserve(3 * triangles);
    const float kCreaseCosine = 0.17364822f;
    for (size_t t = 0; t < triangles; ++t) {
        const Vec3& own = faceNormals[t];
        for (int k = 0; k < 3; ++k) {
            const int v = indices[3 * t + k];
            Vec3 sum = {0.0f, 0.0f, 0.0f};
            for (uint32_t j = offsets[v]; j < offsets[v + 1]; ++j) {
                const uint32_t other = vertexTriangles[j];
                const Vec3& n = faceNormals[other];
                if (other != t && Dot(n, own) < kCreaseCosine) continue;
                sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
            }
            const Vec3 normal = Normalised(sum);
            const int32_t qx = Quantise(normal.x), qy = Quantise(normal.y), qz = Quantise(normal.z);
            Output* first = outputs.data() + offsets[v];
            Output* last = first + fill[v];
            Output* found = std::find_if(first, last, [&](const Output& o) { return o.qx == qx && o.qy == qy && o.qz == qz; });
            if (found == last) {
                *found = {qx, qy, qz, static_cast<int>(out.positions.size() / 3)};
                ++fill[v];
                Append(out, Load(positions, v), normal);
            }
            out.indices.push_back(found->index);
        }
    }
}

// Every edge used by at least two triangles. Edges are sorted as 64-bit keys rather than
// gathered in a map of triangle lists: a mesh of millions of triangles is tested in one pass
// over a flat array.
bool IsClosedSurface(Span<const int> indices) {
    const size_t triangles = indices.size / 3;
    if (triangles == 0) return false;
    std::vector<uint64_t> edges;
    edges.reserve(3 * triangles);
    for (size_t t = 0; t < triangles; ++t) {
        const int* corner = indices.data + 3 * t;
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = static_cast<uint32_t>(corner[k]);
            const uint32_t b = static_cast<uint32_t>(corner[(k + 1) % 3]);
            edges.push_back(static_cast<uint64_t>(std::min(a, b)) << 32 | std::max(a, b));
        }
    }
    std::sort(edges.begin(), edges.end());
    for (size_t i = 0; i < edges.size();) {
        size_t j = i + 1;
        while (j < edges.size() && edges[j] == edges[i]) ++j;
        if (j - i < 2) return false;
        i = j;
    }
    return true;
}

}  // namespace vokra::dbg

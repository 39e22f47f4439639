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

// Where a layout goes: arrays of its own, or room where it is drawn. Vertex returns the number
// of the vertex it adds.
class ArraysSink {
public:
    ArraysSink(MeshLayout& out, size_t triangles, size_t vertices) : _out(out) {
        _out.positions.clear();
        _out.normals.clear();
        _out.indices.clear();
        _out.positions.reserve(3 * vertices);
        _out.normals.reserve(3 * vertices);
        _out.indices.reserve(3 * triangles);
    }
    size_t Vertex(const Vec3& position, const Vec3& normal) {
        for (float v : {position.x, position.y, position.z}) _out.positions.push_back(v);
        for (float v : {normal.x, normal.y, normal.z}) _out.normals.push_back(v);
        return _out.positions.size() / 3 - 1;
    }
    void Index(size_t vertex) { _out.indices.push_back(static_cast<int>(vertex)); }
    size_t VertexCount() const { return _out.positions.size() / 3; }

private:
    MeshLayout& _out;
};

class RoomSink {
public:
    explicit RoomSink(const LayoutRoom& room) : _room(room) {}
    size_t Vertex(const Vec3& position, const Vec3& normal) {
        float* p = _room.positions + 3 * _vertices;
        float* n = _room.normals + 3 * _vertices;
        p[0] = position.x, p[1] = position.y, p[2] = position.z;
        n[0] = normal.x, n[1] = normal.y, n[2] = normal.z;
        return _vertices++;
    }
    void Index(size_t vertex) { _room.indices[_corners++] = _room.first + static_cast<uint32_t>(vertex); }
    size_t VertexCount() const { return _vertices; }

private:
    LayoutRoom _room;
    size_t _vertices = 0;
    size_t _corners = 0;
};

// Thousandths, halves away from zero; the added constant is the float just below one half, so
// that a value just under a half does not round up through the addition.
int32_t Quantise(float value) {
    const float scaled = 1000.0f * value;
    return static_cast<int32_t>(scaled + std::copysign(0.49999997f, scaled));
}

template <typename Sink>
size_t FlatLayout(Span<const float> positions, Span<const int> indices, Sink&& out) {
    const size_t triangles = indices.size / 3;
    for (size_t t = 0; t < triangles; ++t) {
        const int* corners = indices.data + 3 * t;
        const Vec3 normal = TriangleNormal(positions, corners);
        for (int k = 0; k < 3; ++k) out.Index(out.Vertex(Load(positions, corners[k]), normal));
    }
    return out.VertexCount();
}

template <typename Sink>
size_t SmoothLayout(Span<const float> positions, Span<const int> indices, Sink&& out) {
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
                *found = {qx, qy, qz, static_cast<int>(out.Vertex(Load(positions, v), normal))};
                ++fill[v];
            }
            out.Index(static_cast<size_t>(found->index));
        }
    }
    return out.VertexCount();
}

}  // namespace

void BuildFlatLayout(Span<const float> positions, Span<const int> indices, MeshLayout& out) {
    const size_t triangles = indices.size / 3;
    FlatLayout(positions, indices, ArraysSink(out, triangles, 3 * triangles));
}

size_t WriteFlatLayout(Span<const float> positions, Span<const int> indices, const LayoutRoom& room) {
    return FlatLayout(positions, indices, RoomSink(room));
}

void BuildSmoothLayout(Span<const float> positions, Span<const int> indices, MeshLayout& out) {
    SmoothLayout(positions, indices, ArraysSink(out, indices.size / 3, positions.size / 3));
}

size_t WriteSmoothLayout(Span<const float> positions, Span<const int> indices, const LayoutRoom& room) {
    return SmoothLayout(positions, indices, RoomSink(room));
}

namespace {

// Each edge of the triangles, as its lower and higher vertex.
template <typename Fn>
void ForEachEdge(Span<const int> indices, Fn&& fn) {
    const size_t corners = indices.size / 3 * 3;
    for (size_t t = 0; t < corners; t += 3) {
        const int* corner = indices.data + t;
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = static_cast<uint32_t>(corner[k]);
            const uint32_t b = static_cast<uint32_t>(corner[(k + 1) % 3]);
            fn(std::min(a, b), std::max(a, b));
        }
    }
}

// Whether every value in the range comes at least twice; sorts the range.
template <typename T>
bool EveryValueTwice(T* first, T* last) {
    std::sort(first, last);
    for (T* i = first; i != last;) {
        T* j = i + 1;
        while (j != last && *j == *i) ++j;
        if (j - i < 2) return false;
        i = j;
    }
    return true;
}

}  // namespace

// Edges filed under their lower vertex, then each vertex's few edges checked on their own: two
// linear passes and many tiny sorts, where one sort of all edge keys costs a log factor and
// twice the memory on a mesh of millions of triangles.
bool IsClosedSurface(Span<const int> indices) {
    const size_t corners = indices.size / 3 * 3;
    if (corners == 0) return false;
    uint32_t top = 0;
    for (size_t i = 0; i < corners; ++i) top = std::max(top, static_cast<uint32_t>(indices.data[i]));
    // A file per vertex costs no more than the corners only when the indices are that dense.
    if (top >= corners || corners >= UINT32_MAX) return IsClosedSurfaceBySortedEdges(indices);
    // After the fill, end[v] is where vertex v's edges end and the next vertex's begin.
    std::vector<uint32_t> end(static_cast<size_t>(top) + 1, 0);
    ForEachEdge(indices, [&end](uint32_t low, uint32_t) { ++end[low]; });
    uint32_t sum = 0;
    for (uint32_t& e : end) {
        sum += e;
        e = sum - e;
    }
    std::vector<uint32_t> higher(corners);
    ForEachEdge(indices, [&](uint32_t low, uint32_t high) { higher[end[low]++] = high; });
    uint32_t begin = 0;
    for (const uint32_t e : end) {
        if (!EveryValueTwice(higher.data() + begin, higher.data() + e)) return false;
        begin = e;
    }
    return true;
}

bool IsClosedSurfaceBySortedEdges(Span<const int> indices) {
    if (indices.size < 3) return false;
    std::vector<uint64_t> edges;
    edges.reserve(indices.size / 3 * 3);
    ForEachEdge(indices, [&edges](uint32_t low, uint32_t high) {
        edges.push_back(static_cast<uint64_t>(low) << 32 | high);
    });
    return EveryValueTwice(edges.data(), edges.data() + edges.size());
}

}  // namespace vokra::dbg

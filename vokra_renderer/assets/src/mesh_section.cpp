/*
 * Joins mesh sections that share a material, moves sections into another coordinate space, and
 * computes face and vertex normals for triangle lists. The normal functions read their corners
 * through one checked view of the positions and indices, so a bad index costs a triangle rather
 * than a read outside the arrays. Both kinds of vertex normal are weighted sums that are scaled to
 * length one at the end. The angle-weighted kind takes face normals as input, so those must be
 * computed first. Nothing is kept between calls.
 */
#include "vokra_renderer/mesh_section.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <numbers>

#include "vokra_core/utils/coordinate_space_converter.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/vertex_indices.h"

namespace vokra_renderer {

namespace {

struct Vec3 {
    float x, y, z;
};

Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }

// The triangles of a triangle list, for the normal functions. Indices that pass the one check as
// a whole (as they do from every caller that checked them where they came in) are read as they
// are; otherwise each triangle is checked, and one that names a vertex outside is skipped.
class Triangles {
public:
    // Count() drops a trailing partial triangle, so 8 indices give 2 triangles and the last 2 are
    // neither checked nor read. Likewise 10 position floats give 3 vertices, and index 3 counts as
    // outside.
    Triangles(vokra::Span<const float> positions, vokra::Span<const int> indices)
        : _positions(positions),
          _indices(indices),
          _vertexCount(positions.size / 3),
          _allInside(vokra::IndicesInside({indices.data, 3 * Count()}, _vertexCount)) {}

    size_t Count() const { return _indices.size / 3; }

    // The corners of triangle t, or false when it is skipped.
    bool Corners(size_t t, int (&corner)[3], Vec3 (&p)[3]) const {
        // When this returns false, corner and p keep whatever they held, so callers must move on
        // to the next triangle without reading them.
        const int* indices = &_indices[3 * t];
        if (!_allInside && !vokra::IndicesInside({indices, 3}, _vertexCount)) return false;
        for (int k = 0; k < 3; ++k) {
            const float* v = &_positions[3 * static_cast<size_t>(indices[k])];
            corner[k] = indices[k];
            p[k] = {v[0], v[1], v[2]};
        }
        return true;
    }

private:
    // The spans only view the caller's arrays, which must outlive this object. The order of the
    // four members matters: they are initialised as declared, and _allInside is computed from
    // _indices and _vertexCount.
    vokra::Span<const float> _positions;
    vokra::Span<const int> _indices;
    size_t _vertexCount;
    bool _allInside;
};

// The vertex is not checked here: callers pass only corners that Corners() accepted, and normals
// must hold three floats for each vertex.
void AddTo(vokra::Span<float> normals, int vertex, Vec3 n, float weight) {
    float* target = &normals[3 * static_cast<size_t>(vertex)];
    target[0] += n.x * weight;
    target[1] += n.y * weight;
    target[2] += n.z * weight;
}

// A sum no longer than the bound stays as it is, so a vertex that no triangle touched keeps its
// zero normal instead of being divided by zero. A sum of (0, 3, 4) has length 5 and becomes (0,
// 0.6, 0.8).
void NormalizeLongerThan(vokra::Span<float> normals, float bound) {
    for (size_t i = 0; i + 2 < normals.size; i += 3) {
        const float length = Length({normals[i], normals[i + 1], normals[i + 2]});
        if (length > bound) {
            normals[i] /= length;
            normals[i + 1] /= length;
            normals[i + 2] /= length;
        }
    }
}

constexpr float kMinLength = 1e-12f;

// What sections are joined by: the material bit for bit, and whether normals come with it.
using MergeKey = std::array<uint32_t, 7>;

// Copying the bits gives the map a strict order even for NaN, which comparing floats would not. It
// also means that 0.0 and -0.0 count as different materials.
MergeKey MergeKeyOf(const MeshSection& s) {
    const float material[6] = {s.baseColor[0], s.baseColor[1], s.baseColor[2], s.baseColor[3], s.metallic, s.roughness};
    MergeKey key{};
    std::memcpy(key.data(), material, sizeof material);
    key[6] = s.hasNormals ? 1 : 0;
    return key;
}

// Whole vertices and whole triangles, and normals only where they count: one per whole vertex.
void KeepWhole(MeshSection& s) {
    // With 10 position floats, whole is 9, and normals are accepted with either 10 or 9 floats.
    // The normals must be judged before the positions are resized, because the test compares
    // against the original size.
    const size_t whole = s.positions.size() - s.positions.size() % 3;
    s.hasNormals = s.hasNormals && (s.normals.size() == s.positions.size() || s.normals.size() == whole);
    s.positions.resize(whole);
    s.normals.resize(s.hasNormals ? whole : 0);
    s.indices.resize(s.indices.size() - s.indices.size() % 3);
}

void Append(MeshSection& to, const MeshSection& from) {
    // Taken before the positions grow: if the target already holds 4 vertices, index 2 of the
    // added section becomes 6.
    const int offset = static_cast<int>(to.positions.size() / 3);
    to.positions.insert(to.positions.end(), from.positions.begin(), from.positions.end());
    to.normals.insert(to.normals.end(), from.normals.begin(), from.normals.end());
    to.indices.reserve(to.indices.size() + from.indices.size());
    for (const int index : from.indices) to.indices.push_back(index + offset);
}

}  // namespace

// Sections come out in the order in which their keys first appear, apart from extra ones started
// when a merged section is full. Each is trimmed before it is compared, since trimming can turn
// hasNormals off and so change its key, and since Append relies on whole vertices to compute its
// offset.
std::vector<MeshSection> MergeSectionsByMaterial(std::vector<MeshSection> sections) {
    std::vector<MeshSection> merged;
    std::map<MergeKey, size_t> joined;
    for (MeshSection& section : sections) {
        KeepWhole(section);
        const MergeKey key = MergeKeyOf(section);
        const auto found = joined.find(key);
        // Indices are ints, so a merged section may not grow past INT_MAX vertices. A section that
        // would exceed this starts a new one, and the map entry then points there, so later
        // sections with the same key join the new one.
        if (found != joined.end() &&
            merged[found->second].positions.size() / 3 + section.positions.size() / 3 <= static_cast<size_t>(INT_MAX)) {
            Append(merged[found->second], section);
            continue;
        }
        // The size is read before the push, so it is the index that the section is about to get.
        joined[key] = merged.size();
        merged.push_back(std::move(section));
    }
    return merged;
}

// Works in place, so calling it twice converts twice. Indices are not touched, and each triangle
// keeps its corner order.
void ConvertMeshSectionsSpace(std::vector<MeshSection>& sections, const vokra::CoordinateSpaceConverter& converter) {
    for (MeshSection& section : sections) {
        if (!section.positions.empty()) {
            converter.TransformPointsToOutput(vokra::Span<float>(section.positions), vokra::ErrorAssert().Get());
        }
        if (!section.normals.empty()) {
            converter.RotateVectorsToOutput(vokra::Span<float>(section.normals), vokra::ErrorAssert().Get());
        }
    }
}

// Writes one normal per triangle, at the triangle's own position in the list. Skipped triangles
// keep zeros, so the entries after them stay aligned with the indices.
void ComputeFaceNormals(const std::vector<float>& positions, const std::vector<int>& indices,
                        std::vector<float>& faceNormals) {
    const Triangles triangles(positions, indices);
    faceNormals.assign(3 * triangles.Count(), 0.0f);
    for (size_t t = 0; t < triangles.Count(); ++t) {
        int corner[3];
        Vec3 p[3];
        if (!triangles.Corners(t, corner, p)) continue;
        // The normal points to the side from which the corners run counter-clockwise. Corners
        // (0,0,0), (2,0,0), (0,2,0) give a cross product of (0,0,4) and a stored normal of
        // (0,0,1). A triangle without area gives zero and skips the division.
        Vec3 n = Cross(p[1] - p[0], p[2] - p[0]);
        const float squared = Dot(n, n);
        if (squared > 0.0f) {
            const float length = std::sqrt(squared);
            n = {n.x / length, n.y / length, n.z / length};
        }
        faceNormals[3 * t] = n.x;
        faceNormals[3 * t + 1] = n.y;
        faceNormals[3 * t + 2] = n.z;
    }
}

// Weights each face normal by the triangle's angle at the vertex, so the way a flat face is cut
// does not tilt the result: two triangles meeting a cube corner at 45 degrees each add as much as
// one at 90. The normals vector is reset first, so it must not be one of the inputs.
void ComputeVertexNormalsAngleWeighted(const std::vector<float>& positions, const std::vector<float>& faceNormals,
                                       const std::vector<int>& indices, std::vector<float>& normals) {
    normals.assign(3 * (positions.size() / 3), 0.0f);
    const Triangles triangles(positions, indices);
    const size_t triangleCount = std::min(triangles.Count(), faceNormals.size() / 3);
    for (size_t t = 0; t < triangleCount; ++t) {
        int corner[3];
        Vec3 p[3];
        if (!triangles.Corners(t, corner, p)) continue;
        const float l21 = Length(p[2] - p[1]);
        const float l10 = Length(p[1] - p[0]);
        const float l20 = Length(p[2] - p[0]);
        // The edge lengths are divisors below, so a triangle with two coinciding corners is left
        // out.
        if (l21 < kMinLength || l10 < kMinLength || l20 < kMinLength) continue;
        // Rounding can push the cosine slightly past 1 or -1, where acos returns NaN, and one NaN
        // would spoil the whole sum of that vertex.
        const float a0 = std::acos(std::clamp(Dot(p[1] - p[0], p[2] - p[0]) / (l10 * l20), -1.0f, 1.0f));
        const float a1 = std::acos(std::clamp(Dot(p[0] - p[1], p[2] - p[1]) / (l10 * l21), -1.0f, 1.0f));
        const float a2 = std::numbers::pi_v<float> - a0 - a1;
        const Vec3 f = {faceNormals[3 * t], faceNormals[3 * t + 1], faceNormals[3 * t + 2]};
        AddTo(normals, corner[0], f, a0);
        AddTo(normals, corner[1], f, a1);
        AddTo(normals, corner[2], f, a2);
    }
    NormalizeLongerThan(normals, kMinLength);
}

// The cross product is as long as twice the triangle's area, so adding it unscaled weights by
// area. The caller provides room for three floats per whole vertex; anything beyond that is left
// alone.
void ComputeVertexNormalsAreaWeighted(vokra::Span<const float> positions, vokra::Span<const int> indices,
                                      vokra::Span<float> normals, float minLength) {
    const vokra::Span<float> sums(normals.data, 3 * (positions.size / 3));
    std::fill(sums.begin(), sums.end(), 0.0f);
    const Triangles triangles(positions, indices);
    for (size_t t = 0; t < triangles.Count(); ++t) {
        int corner[3];
        Vec3 p[3];
        if (!triangles.Corners(t, corner, p)) continue;
        const Vec3 n = Cross(p[1] - p[0], p[2] - p[0]);
        for (int k = 0; k < 3; ++k) AddTo(sums, corner[k], n, 1.0f);
    }
    NormalizeLongerThan(sums, minLength);
}

void ComputeVertexNormalsAreaWeighted(const std::vector<float>& positions, const std::vector<int>& indices,
                                      std::vector<float>& normals) {
    // Must come before the call, because the span version writes into existing storage and cannot
    // grow it.
    normals.resize(3 * (positions.size() / 3));
    ComputeVertexNormalsAreaWeighted(positions, indices, normals, kMinLength);
}

}  // namespace vokra_renderer

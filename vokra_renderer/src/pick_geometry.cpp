#include "pick_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vokra_core/geometry/bvh_object.h"
#include "vokra_core/geometry/bvh_tree.h"
#include "vokra_core/geometry/triangular_mesh.h"

namespace vokra_renderer {
namespace {

using filament::math::float3;

float3 ToFloat3(const vokra::NdArray<float, 3>& p) { return float3(p[0], p[1], p[2]); }

// Moller-Trumbore, both faces.
std::optional<float> IntersectTriangle(const float3& origin, const float3& direction, const float3& a,
                                       const float3& b, const float3& c) {
    const float3 e1 = b - a;
    const float3 e2 = c - a;
    const float3 p = cross(direction, e2);
    const float det = dot(e1, p);
    if (std::fabs(det) < std::numeric_limits<float>::min()) return std::nullopt;
    const float inv = 1.0f / det;
    const float3 s = origin - a;
    const float u = dot(s, p) * inv;
    if (u < 0.0f || u > 1.0f) return std::nullopt;
    const float3 q = cross(s, e1);
    const float v = dot(direction, q) * inv;
    if (v < 0.0f || u + v > 1.0f) return std::nullopt;
    const float t = dot(e2, q) * inv;
    if (t < 0.0f) return std::nullopt;
    return t;
}

}  // namespace

std::optional<float> IntersectRayBox(const float3& origin, const float3& direction, const float3& min,
                                     const float3& max) {
    float enter = 0.0f;
    float leave = std::numeric_limits<float>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        if (direction[axis] == 0.0f) {
            if (origin[axis] < min[axis] || origin[axis] > max[axis]) return std::nullopt;
            continue;
        }
        float t0 = (min[axis] - origin[axis]) / direction[axis];
        float t1 = (max[axis] - origin[axis]) / direction[axis];
        if (t0 > t1) std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
        if (enter > leave) return std::nullopt;
    }
    return enter;
}

PickGeometry::PickGeometry(vokra::Span<const float> positions, vokra::Span<const int> indices)
    : _positions(positions.begin(), positions.begin() + positions.size / 3 * 3),
      _indices(indices.begin(), indices.begin() + indices.size / 3 * 3) {}

PickGeometry::~PickGeometry() = default;

void PickGeometry::SetPositions(vokra::Span<const float> positions) {
    _positions.assign(positions.begin(), positions.begin() + std::min<size_t>(positions.size, _positions.size()));
    _tree.reset();
    _object.reset();
    _mesh.reset();
}

void PickGeometry::Build() const {
    const vokra::Span<const vokra::NdArray<float, 3>> nodes(
        reinterpret_cast<const vokra::NdArray<float, 3>*>(_positions.data()), _positions.size() / 3);
    const vokra::Span<const vokra::NdArray<int, 3>> triangles(
        reinterpret_cast<const vokra::NdArray<int, 3>*>(_indices.data()), _indices.size() / 3);
    _mesh = std::make_shared<const vokra::TriangularMesh>(nodes, triangles);
    _object = std::make_unique<vokra::TriangularMeshBvhObject>(_mesh, vokra::Span<const vokra::NdArray<float, 3>>());
    _tree = std::make_unique<vokra::BvhTree<vokra::Aabb>>(_object.get(), vokra::BvhTreeParams{});
}

std::optional<float> PickGeometry::Intersect(const float3& origin, const float3& direction) const {
    if (_indices.empty()) return std::nullopt;
    if (_tree == nullptr) Build();
    const auto& coordinates = _mesh->_coordinates;
    const auto& connectivity = _mesh->_connectivity;
    std::optional<float> best;
    std::vector<int> stack = {vokra::BvhTree<vokra::Aabb>::kRootNode};
    while (!stack.empty()) {
        const auto& node = _tree->GetNode(stack.back());
        stack.pop_back();
        const std::optional<float> entry = IntersectRayBox(origin, direction, ToFloat3(node.bv.min), ToFloat3(node.bv.max));
        if (!entry || (best && *entry > *best)) continue;
        if (!node.isLeaf) {
            for (int child : node.children) {
                if (child != vokra::BvhTree<vokra::Aabb>::kInvalidIndex) stack.push_back(child);
            }
            continue;
        }
        for (const int32_t triangle : _tree->GetElements(node)) {
            const int32_t* corner = &connectivity[3 * static_cast<size_t>(triangle)];
            const std::optional<float> t =
                IntersectTriangle(origin, direction, ToFloat3(coordinates[corner[0]]), ToFloat3(coordinates[corner[1]]),
                                  ToFloat3(coordinates[corner[2]]));
            if (t && (!best || *t < *best)) best = t;
        }
    }
    return best;
}

}  // namespace vokra_renderer

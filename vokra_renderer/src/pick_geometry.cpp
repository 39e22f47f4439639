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

// The first count values, kept by their owner, or by a copy when they come without one.
template <typename T>
SharedSpan<T> Held(const SharedSpan<T>& from, size_t count) {
    if (from.owner != nullptr) return {{from.values.data, count}, from.owner};
    auto copy = std::make_shared<std::vector<T>>(from.values.begin(), from.values.begin() + count);
    return {{copy->data(), copy->size()}, copy};
}

// The ray in a frame of its own (after Woop, Benthin and Wald, "Watertight Ray/Triangle
// Intersection"): translated to the origin, sheared and scaled so that it runs along +z. A
// triangle is then hit when the ray's point (0, 0) lies inside its projection on the xy plane.
class RayFrame {
public:
    RayFrame(const float3& origin, const float3& direction) : _origin(origin) {
        const float3 size = abs(direction);
        _kz = size.x > size.y ? (size.x > size.z ? 0 : 2) : (size.y > size.z ? 1 : 2);
        _kx = (_kz + 1) % 3;
        _ky = (_kx + 1) % 3;
        _shearX = direction[_kx] / direction[_kz];
        _shearY = direction[_ky] / direction[_kz];
        _scaleZ = 1.0f / direction[_kz];
    }

    // Every corner goes through this same code, so a corner two triangles share lands on the
    // same point for both, however the compiler contracts the arithmetic.
    float3 Project(const float3& corner) const {
        const float3 p = corner - _origin;
        return {p[_kx] - _shearX * p[_kz], p[_ky] - _shearY * p[_kz], _scaleZ * p[_kz]};
    }

private:
    float3 _origin;
    int _kx = 0, _ky = 1, _kz = 2;
    float _shearX = 0.0f, _shearY = 0.0f, _scaleZ = 1.0f;
};

// Twice the signed area of (0, 0), p, q. Products of two floats are exact in double, so the
// result is rounded once, fused or not, and an edge seen from its other triangle gives exactly
// the negated value: a ray through a shared edge cannot slip between the two triangles, as it
// did when fused multiply-adds turned the exact zero of one single-precision edge into -1e-8.
double EdgeFunction(const float3& p, const float3& q) {
    return static_cast<double>(q.x) * p.y - static_cast<double>(q.y) * p.x;
}

// Both faces; a ray through an edge or a corner hits every triangle that has it.
std::optional<float> IntersectTriangle(const RayFrame& ray, const float3& a, const float3& b, const float3& c) {
    const float3 pa = ray.Project(a), pb = ray.Project(b), pc = ray.Project(c);
    const double u = EdgeFunction(pb, pc), v = EdgeFunction(pc, pa), w = EdgeFunction(pa, pb);
    if ((u < 0.0 || v < 0.0 || w < 0.0) && (u > 0.0 || v > 0.0 || w > 0.0)) return std::nullopt;
    const double det = u + v + w;
    if (det == 0.0) return std::nullopt;  // seen edge-on
    const double t = (u * pa.z + v * pb.z + w * pc.z) / det;
    if (!(t >= 0.0)) return std::nullopt;
    return static_cast<float>(t);
}

}  // namespace

// The exit distances are widened by the most that rounding the three slab distances can take
// off (after Ize, "Robust BVH Ray Traversal"): a ray through the face two boxes share, as where
// the tree splits a mesh along a seam, is then inside at least the box whose triangle it hits,
// where the rounded slabs could otherwise put it in the other box only.
std::optional<float> IntersectRayBox(const float3& origin, const float3& direction, const float3& min,
                                     const float3& max) {
    constexpr float kHalfUlp = std::numeric_limits<float>::epsilon() * 0.5f;
    constexpr float kWiden = 1.0f + 2.0f * (3.0f * kHalfUlp) / (1.0f - 3.0f * kHalfUlp);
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
        leave = std::min(leave, t1 * kWiden);
        if (enter > leave) return std::nullopt;
    }
    return enter;
}

PickGeometry::PickGeometry(vokra::Span<const float> positions, vokra::Span<const int> indices)
    : PickGeometry(SharedSpan<float>{positions, nullptr}, SharedSpan<int>{indices, nullptr}) {}

PickGeometry::PickGeometry(const SharedSpan<float>& positions, const SharedSpan<int>& indices)
    : _positions(Held(positions, positions.values.size / 3 * 3)), _indices(Held(indices, indices.values.size / 3 * 3)) {}

PickGeometry::~PickGeometry() = default;

void PickGeometry::SetPositions(vokra::Span<const float> positions) {
    _positions = Held(SharedSpan<float>{positions, nullptr}, std::min<size_t>(positions.size, _positions.values.size));
    _tree.reset();
    _object.reset();
    _mesh.reset();
}

void PickGeometry::Build() const {
    const vokra::Span<const vokra::NdArray<float, 3>> nodes(
        reinterpret_cast<const vokra::NdArray<float, 3>*>(_positions.values.data), _positions.values.size / 3);
    const vokra::Span<const vokra::NdArray<int, 3>> triangles(
        reinterpret_cast<const vokra::NdArray<int, 3>*>(_indices.values.data), _indices.values.size / 3);
    _mesh = std::make_shared<const vokra::TriangularMesh>(nodes, triangles);
    _object = std::make_unique<vokra::TriangularMeshBvhObject>(_mesh, vokra::Span<const vokra::NdArray<float, 3>>());
    _tree = std::make_unique<vokra::BvhTree<vokra::Aabb>>(_object.get(), vokra::BvhTreeParams{});
}

std::optional<float> PickGeometry::Intersect(const float3& origin, const float3& direction) const {
    if (_indices.values.empty()) return std::nullopt;
    if (_tree == nullptr) Build();
    const auto& coordinates = _mesh->_coordinates;
    const auto& connectivity = _mesh->_connectivity;
    const RayFrame frame(origin, direction);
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
                IntersectTriangle(frame, ToFloat3(coordinates[corner[0]]), ToFloat3(coordinates[corner[1]]),
                                  ToFloat3(coordinates[corner[2]]));
            if (t && (!best || *t < *best)) best = t;
        }
    }
    return best;
}

}  // namespace vokra_renderer

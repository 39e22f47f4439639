#pragma once

#include <math/vec3.h>

#include <memory>
#include <optional>
#include <vector>

#include "vokra_core/utils/span.h"
#include "vokra_renderer/shared_span.h"

namespace vokra {
class TriangularMesh;
class TriangularMeshBvhObject;
struct Aabb;
template <typename Bv>
class BvhTree;
}  // namespace vokra

namespace vokra_renderer {

// An object's triangles on the CPU for picking, this Filament having no GPU picking: a copy, or
// the arrays themselves while their owners are held. The BVH is built on the first ray, so
// objects that are never picked pay only for what is held.
class PickGeometry {
public:
    // x, y, z triples and whole triangles of indices inside the vertices, in the object's own
    // space; copied.
    PickGeometry(vokra::Span<const float> positions, vokra::Span<const int> indices);
    // The same, kept by the owners where they are given.
    PickGeometry(const SharedSpan<float>& positions, const SharedSpan<int>& indices);
    ~PickGeometry();
    PickGeometry(const PickGeometry&) = delete;
    PickGeometry& operator=(const PickGeometry&) = delete;

    // New positions of the same vertices, copied; the BVH is built again on the next ray.
    void SetPositions(vokra::Span<const float> positions);

    // The least t >= 0 at which origin + t direction meets a triangle, from either side.
    std::optional<float> Intersect(const filament::math::float3& origin,
                                   const filament::math::float3& direction) const;

private:
    void Build() const;

    SharedSpan<float> _positions;
    SharedSpan<int> _indices;
    mutable std::shared_ptr<const vokra::TriangularMesh> _mesh;
    mutable std::unique_ptr<vokra::TriangularMeshBvhObject> _object;
    mutable std::unique_ptr<vokra::BvhTree<vokra::Aabb>> _tree;
};

// The distance along the ray to where it enters the box (0 when it starts inside), or empty when
// it misses. The direction need not be of unit length.
std::optional<float> IntersectRayBox(const filament::math::float3& origin, const filament::math::float3& direction,
                                     const filament::math::float3& min, const filament::math::float3& max);

}  // namespace vokra_renderer

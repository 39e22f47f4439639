#pragma once

// Records of the point-contact queries. Header-only so that the geometry layer's colliders (the
// mesh collider and the grid signed-distance field) fill them without linking the contact kernels.

#include <concepts>
#include <cstddef>

#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

struct Plane;
struct Sphere;
struct Obb;
struct Aabb;
struct TransformRT;
template <typename Bounds>
class MeshColliderBvh;
class GridSdf;

struct ContactDetectionParams {
    // A point is a contact when its signed distance is at most this (m); +infinity accepts all.
    float contactMargin = 0.0f;
    // Mesh colliders only: find the closest triangle through the BVH rather than testing all.
    bool useBvh = true;
};

// Per-contact signed distances and normals, index-aligned with a query's index and position
// arrays. Normals are in the collider frame; the grid kind writes gradients, not unit vectors.
struct SdfInfo {
    DynamicArray<float> distances;
    DynamicArray<NdArray<float, 3>> normals;

    void resize(size_t count) {
        distances.resize(count);
        normals.resize(count);
    }

    void append(const SdfInfo& other) {
        distances.reserve(distances.size() + other.distances.size());
        for (float distance : other.distances) distances.push_back(distance);
        normals.reserve(normals.size() + other.normals.size());
        for (const NdArray<float, 3>& normal : other.normals) normals.push_back(normal);
    }
};

template <typename Collider>
concept FindPointContactsCollider =
    std::same_as<Collider, Plane> || std::same_as<Collider, Sphere> || std::same_as<Collider, Obb> ||
    std::same_as<Collider, MeshColliderBvh<Aabb>> || std::same_as<Collider, GridSdf>;

// Finds the points that touch or penetrate the collider placed by `pose` in the points' frame,
// reporting per contact its index, its position in the collider frame, its signed distance and
// normal. The plane, sphere and box kinds replace the outputs; the mesh and grid kinds append.
template <FindPointContactsCollider Collider>
void FindPointContactsT(Span<const NdArray<float, 3>> points, const Collider* collider,
                        const ContactDetectionParams& params, const TransformRT& pose,
                        DynamicArray<int>& contactIndices, DynamicArray<NdArray<float, 3>>& contactPositions,
                        SdfInfo& sdfInfo, bool& normalsAreUnit);

// Each kind is defined beside its collider: the analytic ones with the contact kernels, the mesh
// and grid ones in the geometry layer.
template <>
void FindPointContactsT<Plane>(Span<const NdArray<float, 3>>, const Plane*, const ContactDetectionParams&,
                               const TransformRT&, DynamicArray<int>&, DynamicArray<NdArray<float, 3>>&, SdfInfo&,
                               bool&);
template <>
void FindPointContactsT<Sphere>(Span<const NdArray<float, 3>>, const Sphere*, const ContactDetectionParams&,
                                const TransformRT&, DynamicArray<int>&, DynamicArray<NdArray<float, 3>>&, SdfInfo&,
                                bool&);
template <>
void FindPointContactsT<Obb>(Span<const NdArray<float, 3>>, const Obb*, const ContactDetectionParams&,
                             const TransformRT&, DynamicArray<int>&, DynamicArray<NdArray<float, 3>>&, SdfInfo&,
                             bool&);
template <>
void FindPointContactsT<MeshColliderBvh<Aabb>>(Span<const NdArray<float, 3>>, const MeshColliderBvh<Aabb>*,
                                               const ContactDetectionParams&, const TransformRT&,
                                               DynamicArray<int>&, DynamicArray<NdArray<float, 3>>&, SdfInfo&,
                                               bool&);
template <>
void FindPointContactsT<GridSdf>(Span<const NdArray<float, 3>>, const GridSdf*, const ContactDetectionParams&,
                                 const TransformRT&, DynamicArray<int>&, DynamicArray<NdArray<float, 3>>&, SdfInfo&,
                                 bool&);

}  // namespace vokra

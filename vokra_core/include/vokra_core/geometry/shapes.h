#pragma once

// Bounding and implicit shape records shared by the geometry layer, the contact kernels and the
// model files, and the rigid transform.

#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/quaternion.h"
#include "vokra_core/utils/simd.h"

namespace vokra {

// Axis-aligned box. Each corner fills four floats so that it loads as one four-lane vector; the
// fourth float is 1.0 in every box the library computes. The default box is the zero box.
struct alignas(16) Aabb {
    NdArray<float, 3> min{};
    float minW = 1.0f;
    NdArray<float, 3> max{};
    float maxW = 1.0f;

    Aabb() = default;
    Aabb(const NdArray<float, 3>& minCorner, const NdArray<float, 3>& maxCorner) : min(minCorner), max(maxCorner) {}

    friend bool operator==(const Aabb&, const Aabb&) = default;
};
static_assert(sizeof(Aabb) == 32, "each corner of an Aabb is one four-lane vector");

// A radius of 0 is a point.
struct Sphere {
    NdArray<float, 3> center{};
    float radius = 0.0f;

    friend bool operator==(const Sphere&, const Sphere&) = default;
};

// The set normal . x = distance; its inside is normal . x <= distance. A model file's plane
// without a normal faces +y.
struct Plane {
    NdArray<float, 3> normal{0.0f, 1.0f, 0.0f};
    float distance = 0.0f;

    friend bool operator==(const Plane&, const Plane&) = default;
};

// Oriented box of the model files; a box read without half extents is the cube of side 2.
struct Box {
    NdArray<float, 3> center{};
    NdArray<float, 3> halfExtents{1.0f, 1.0f, 1.0f};
    Quaternion rotation = Quaternion::Identity();

    friend bool operator==(const Box&, const Box&) = default;
};

// Oriented bounding box. The columns of the rotation R (stored as three rows, 0 in the fourth
// lane) are the box's axes; a point p has box coordinates q = R^T (p - center) and lies inside
// when |q_i| <= halfExtents_i. The default is the identity box.
struct alignas(16) Obb {
    NdArray<Simd4f, 3> rotation = {Simd4f{{1, 0, 0, 0}}, Simd4f{{0, 1, 0, 0}}, Simd4f{{0, 0, 1, 0}}};
    Simd4f center{{0, 0, 0, 1}};
    Simd4f halfExtents{{0, 0, 0, 0}};
};

// Rigid transform: p' = rotate(p) + translation, with a unit rotation quaternion.
struct TransformRT {
    Quaternion rotation = Quaternion::Identity();
    NdArray<float, 3> translation{};

    friend bool operator==(const TransformRT&, const TransformRT&) = default;
};

}  // namespace vokra

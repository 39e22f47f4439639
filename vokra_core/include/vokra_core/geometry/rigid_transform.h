#pragma once

// Applying a TransformRT and its inverse to single points. Scalar and inline: the point filters
// and colliders carry one point at a time, and the batched kernels only read the constants.

#include "vokra_core/geometry/shapes.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/quaternion.h"

namespace vokra {

// v + w u + q.xyz x u with u = 2 (q.xyz x v): the rotation of a unit quaternion without
// building its matrix.
inline NdArray<float, 3> Rotate(const Quaternion& q, const NdArray<float, 3>& v) {
    const float ux = 2.0f * (q.y * v[2] - q.z * v[1]);
    const float uy = 2.0f * (q.z * v[0] - q.x * v[2]);
    const float uz = 2.0f * (q.x * v[1] - q.y * v[0]);
    return {v[0] + q.w * ux + (q.y * uz - q.z * uy), v[1] + q.w * uy + (q.z * ux - q.x * uz),
            v[2] + q.w * uz + (q.x * uy - q.y * ux)};
}

inline Quaternion Conjugate(const Quaternion& q) { return {-q.x, -q.y, -q.z, q.w}; }

// R(q)^T v.
inline NdArray<float, 3> InverseRotate(const Quaternion& q, const NdArray<float, 3>& v) {
    return Rotate(Conjugate(q), v);
}

// R y + t.
inline NdArray<float, 3> TransformPoint(const TransformRT& transform, const NdArray<float, 3>& y) {
    const NdArray<float, 3> r = Rotate(transform.rotation, y);
    return {r[0] + transform.translation[0], r[1] + transform.translation[1], r[2] + transform.translation[2]};
}

// R^T (x - t): a point of the transform's target frame carried back into its source frame.
inline NdArray<float, 3> InverseTransformPoint(const TransformRT& transform, const NdArray<float, 3>& x) {
    return InverseRotate(transform.rotation, {x[0] - transform.translation[0], x[1] - transform.translation[1],
                                              x[2] - transform.translation[2]});
}

// The transform whose TransformPoint is this one's InverseTransformPoint.
inline TransformRT Inverse(const TransformRT& transform) {
    const Quaternion conjugate = Conjugate(transform.rotation);
    const NdArray<float, 3> t = Rotate(conjugate, transform.translation);
    return {conjugate, {-t[0], -t[1], -t[2]}};
}

}  // namespace vokra

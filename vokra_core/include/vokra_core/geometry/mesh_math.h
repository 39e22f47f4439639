#pragma once

// Scalar 3-vector arithmetic of the mesh code, on the mesh's own coordinate type.

#include <cmath>

#include "vokra_core/geometry/simd_math.h"
#include "vokra_core/utils/nd_array.h"

namespace vokra::details {

using Vector3 = NdArray<float, 3>;

inline Vector3 Add(const Vector3& a, const Vector3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vector3 Sub(const Vector3& a, const Vector3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vector3 Scale(float s, const Vector3& a) { return {s * a[0], s * a[1], s * a[2]}; }
inline float Dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float Length(const Vector3& a) { return std::sqrt(Dot(a, a)); }
inline Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Divides by the length plus the smallest normal float, so that a zero vector stays zero.
inline Vector3 Normalized(const Vector3& a) { return Scale(1.0f / (Length(a) + kTinyFloat), a); }

}  // namespace vokra::details

#pragma once

// Quaternions and 3 x 3 rotations of the geometry and model code: normalisation with the
// library's tolerances, products, and the rotation hidden in a scaled (possibly mirrored)
// matrix. Matrices are row-major.

#include <cmath>

#include "vokra_core/geometry/mesh_math.h"
#include "vokra_core/geometry/rigid_transform.h"
#include "vokra_core/utils/matrix_utils.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/quaternion.h"

namespace vokra::details {

using Matrix3 = NdArray<float, 3, 3>;

inline float Length(const Quaternion& q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w); }

inline Quaternion Scale(float s, const Quaternion& q) { return {s * q.x, s * q.y, s * q.z, s * q.w}; }

inline Quaternion DivideByLength(const Quaternion& q) { return Scale(1.0f / (Length(q) + kTinyFloat), q); }

// Kept when within 1e-6 of unit length; the half turn written (0, 0, 0, -1) becomes the
// identity. A zero quaternion stays zero.
inline Quaternion NormalizeQuaternion(const Quaternion& q) {
    Quaternion result = std::fabs(1.0f - Length(q)) <= 1e-6f ? q : DivideByLength(q);
    if (result.x == 0.0f && result.y == 0.0f && result.z == 0.0f && result.w == -1.0f) result = Quaternion::Identity();
    return result;
}

inline bool NearQuaternion(const Quaternion& a, const Quaternion& b, float tolerance) {
    for (int k = 0; k < 4; ++k) {
        if (!(std::fabs(a[k] - b[k]) <= tolerance)) return false;
    }
    return true;
}

// The Hamilton product: the rotation b, then a.
inline Quaternion Multiply(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y), a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
            a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x), a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

// R(q): its columns are the rotated unit axes.
inline Matrix3 RotationMatrix(const Quaternion& q) {
    Matrix3 m{};
    for (int c = 0; c < 3; ++c) {
        Vector3 axis{};
        axis[c] = 1.0f;
        const Vector3 rotated = vokra::Rotate(q, axis);
        for (int r = 0; r < 3; ++r) m(r, c) = rotated[r];
    }
    return m;
}

inline Matrix3 Multiply3x3(const Matrix3& a, const Matrix3& b) {
    Matrix3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m(r, c) = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c);
    return m;
}

inline Vector3 MatrixColumn(const Matrix3& m, int c) { return {m(0, c), m(1, c), m(2, c)}; }

// Column lengths, the first negated when the matrix mirrors.
inline Vector3 SignedColumnLengths(const Matrix3& m) {
    const Vector3 c0 = MatrixColumn(m, 0), c1 = MatrixColumn(m, 1), c2 = MatrixColumn(m, 2);
    Vector3 lengths{Length(c0), Length(c1), Length(c2)};
    if (Dot(c0, Cross(c1, c2)) < 0.0f) lengths[0] = -lengths[0];
    return lengths;
}

// (axis·sin(angle/2), cos(angle/2)) of a rotation matrix, the half-angle terms in double.
inline Quaternion QuaternionOfRotation(const Matrix3& rotation) {
    const AxisAngle axisAngle = MatrixToAxisAngleImpl(rotation, 0.001f);
    const Vector3 axis = Normalized(axisAngle.axis);
    const double half = static_cast<double>(axisAngle.angle) / 2.0;
    const double sine = std::sin(half);
    return {static_cast<float>(axis[0] * sine), static_cast<float>(axis[1] * sine), static_cast<float>(axis[2] * sine),
            static_cast<float>(std::cos(half))};
}

// The rotation of a rotation-or-mirror times a diagonal scale: the columns divided by their
// signed lengths (plus the smallest normal float).
inline Quaternion QuaternionOfScaledRotation(const Matrix3& m) {
    const Vector3 lengths = SignedColumnLengths(m);
    Matrix3 rotation{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rotation(r, c) = m(r, c) / (lengths[c] + kTinyFloat);
    return QuaternionOfRotation(rotation);
}

}  // namespace vokra::details

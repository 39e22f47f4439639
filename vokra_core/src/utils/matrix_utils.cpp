/*
 * Turns a rotation matrix into an axis and an angle. The angle comes from the trace and the axis
 * from the antisymmetric part, except near no turn, where a fixed axis is returned, and near a
 * half turn, where AxisOfHalfTurn reads the symmetric part.
 */
#include "vokra_core/utils/matrix_utils.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vokra::details {

namespace {

constexpr float kHalfSqrt2 = 0.70710677f;

// Rotation by pi: R = 2 a a^T - I, so the largest diagonal term gives the best-conditioned axis
// component and the off-diagonal terms the others.
NdArray<float, 3> AxisOfHalfTurn(const NdArray<float, 3, 3>& r, float eps) {
    const float xx = (1.0f + r(0, 0)) / 2.0f;
    const float yy = (1.0f + r(1, 1)) / 2.0f;
    const float zz = (1.0f + r(2, 2)) / 2.0f;
    const float xy = (r(0, 1) + r(1, 0)) / 4.0f;
    const float xz = (r(0, 2) + r(2, 0)) / 4.0f;
    const float yz = (r(1, 2) + r(2, 1)) / 4.0f;
    if (xx > yy && xx > zz) {
        if (xx < eps) return {0.0f, kHalfSqrt2, kHalfSqrt2};
        const float x = std::sqrt(std::clamp(xx, 0.0f, 1.0f));
        return {x, xy / x, xz / x};
    }
    if (yy > zz) {
        if (yy < eps) return {kHalfSqrt2, 0.0f, kHalfSqrt2};
        const float y = std::sqrt(std::clamp(yy, 0.0f, 1.0f));
        return {xy / y, y, yz / y};
    }
    if (zz < eps) return {kHalfSqrt2, kHalfSqrt2, 0.0f};
    const float z = std::sqrt(std::clamp(zz, 0.0f, 1.0f));
    return {xz / z, yz / z, z};
}

}  // namespace

AxisAngle MatrixToAxisAngleImpl(const NdArray<float, 3, 3>& r, float eps) {
    // Rounding can push the value just past 1 or -1, where acos gives NaN.
    const float cosine = std::clamp((r(0, 0) + r(1, 1) + r(2, 2) - 1.0f) * 0.5f, -1.0f, 1.0f);
    const float angle = std::acos(cosine);
    if (angle <= 1e-6f) return {{1.0f, 0.0f, 0.0f}, 0.0f};
    // Close to pi the sine nears zero, so the division stays outside the eps band. For diag(1, -1,
    // -1) the trace is -1, the angle pi and the axis (1, 0, 0).
    if (std::fabs(angle - std::numbers::pi_v<float>) > eps) {
        const float f = 0.5f / std::sin(angle);
        return {{f * (r(2, 1) - r(1, 2)), f * (r(0, 2) - r(2, 0)), f * (r(1, 0) - r(0, 1))}, angle};
    }
    return {AxisOfHalfTurn(r, eps), std::numbers::pi_v<float>};
}

}  // namespace vokra::details

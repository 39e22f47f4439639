/*
 * Checks a coordinate space's axis mapping and scale, and turns the mapping into signed unit
 * vectors. An even code names a direction and the next odd code its opposite, which both the check
 * and the vectors rely on. The getters do not validate first.
 */
#include "vokra_core/utils/coordinate_space.h"

#include <cmath>

namespace vokra {

namespace {

constexpr int kRightCode = 0;
constexpr int kUpCode = 2;
constexpr int kForwardCode = 4;

bool AreAxesValid(CoordinateSpaceAxes axes) {
    if (static_cast<unsigned>(axes) > 511) return false;
    int lines[3];
    for (int axis = 0; axis < 3; ++axis) {
        const int code = details::AxisDirectionCode(axes, axis);
        // Codes 6 and 7 would halve to 3, a line of its own, and could slip past the comparison
        // below.
        if (code > 5) return false;
        // Opposite directions share a line: codes 0, 1 and 4 give 0, 0 and 2, which is refused.
        lines[axis] = code / 2;
    }
    return lines[0] != lines[1] && lines[0] != lines[2] && lines[1] != lines[2];
}

// +1 on the axes that point in the direction, -1 on those that point against it.
NdArray<float, 3> DirectionInSpace(CoordinateSpaceAxes axes, int positiveCode) {
    NdArray<float, 3> direction{};
    for (int axis = 0; axis < 3; ++axis) {
        const int code = details::AxisDirectionCode(axes, axis);
        // For axis codes 4, 3, 0 and positiveCode 2, only the second axis matches, as 2 + 1,
        // giving (0, -1, 0).
        if (code == positiveCode) direction[axis] = 1.0f;
        if (code == positiveCode + 1) direction[axis] = -1.0f;
    }
    return direction;
}

}  // namespace

void CoordinateSpace::Validate(Error& error) const {
    if (!error.IsOK()) return;
    if (!AreAxesValid(axes)) {
        VOKRA_SET_ERROR(error, "CoordinateSpaceAxes must map X, Y, and Z to three different orthogonal directions.");
    }
    // Subnormal scales are accepted: only zero, negatives, infinities and NaN are meaningless.
    if (!(std::isfinite(unitsPerMeter) && unitsPerMeter > 0.0)) {
        VOKRA_SET_ERROR(error, "CoordinateSpace::unitsPerMeter must be finite and greater than zero.");
    }
}

NdArray<float, 3> CoordinateSpace::GetRight() const { return DirectionInSpace(axes, kRightCode); }

NdArray<float, 3> CoordinateSpace::GetUp() const { return DirectionInSpace(axes, kUpCode); }

NdArray<float, 3> CoordinateSpace::GetForward() const { return DirectionInSpace(axes, kForwardCode); }

}  // namespace vokra

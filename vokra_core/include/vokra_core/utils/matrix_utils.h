#pragma once

#include "vokra_core/utils/nd_array.h"

namespace vokra {

// Rotation axis (not normalised further) and angle in radians.
struct AxisAngle {
    NdArray<float, 3> axis;
    float angle;
};

namespace details {

// Angles within eps of pi take the axis from the diagonal, where the general formula divides by
// a sine near zero.
AxisAngle MatrixToAxisAngleImpl(const NdArray<float, 3, 3>& rotation, float eps);

}  // namespace details

// The adjugate of a row-major 4x4 matrix: destination[4i + j] is the (j, i) cofactor of the
// source. Source and destination must not overlap.
template <typename T>
void Cofactor4x4(const T* source, T* destination) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // The 3x3 minor without row j and column i.
            T minor[9];
            int n = 0;
            for (int r = 0; r < 4; ++r) {
                if (r == j) continue;
                for (int c = 0; c < 4; ++c) {
                    if (c != i) minor[n++] = source[4 * r + c];
                }
            }
            const T determinant = minor[0] * (minor[4] * minor[8] - minor[5] * minor[7]) -
                                  minor[1] * (minor[3] * minor[8] - minor[5] * minor[6]) +
                                  minor[2] * (minor[3] * minor[7] - minor[4] * minor[6]);
            destination[4 * i + j] = ((i + j) % 2 == 0) ? determinant : -determinant;
        }
    }
}

// Inverse through the adjugate. A singular source gives non-finite elements: invert only what is
// known to be invertible.
template <typename T>
void InvertRowMajor4x4(const T* source, T* destination) {
    Cofactor4x4(source, destination);
    // Expansion along the source's first row; its cofactors are the adjugate's first column.
    const T determinant = source[0] * destination[0] + source[1] * destination[4] + source[2] * destination[8] +
                          source[3] * destination[12];
    const T inverse = T(1) / determinant;
    for (int k = 0; k < 16; ++k) destination[k] *= inverse;
}

}  // namespace vokra

#pragma once

// Affine transforms kept as four columns of four floats (the linear part's columns, then the
// translation), as the grid SDF stores them, with the few operations its construction and its
// contact query need.

#include <cmath>

#include "vokra_core/geometry/mesh_math.h"
#include "vokra_core/geometry/rotation_math.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/quaternion.h"
#include "vokra_core/utils/simd.h"

namespace vokra::details {

using Columns4 = NdArray<Simd4f, 4>;

inline Simd4f Column(float x, float y, float z, float w) { return Simd4f{{x, y, z, w}}; }
inline Vector3 Xyz(const Simd4f& v) { return {v[0], v[1], v[2]}; }

// Columns of a matrix given as four rows.
inline Columns4 ColumnsOfRows(const Columns4& rows) {
    Columns4 columns;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) columns[c][r] = rows[r][c];
    }
    return columns;
}

inline Vector3 TransformPoint(const Columns4& m, const Vector3& p) {
    Vector3 result = Xyz(m[3]);
    for (int c = 0; c < 3; ++c) result = Add(result, Scale(p[c], Xyz(m[c])));
    return result;
}

inline Vector3 TransformVector(const Columns4& m, const Vector3& v) {
    Vector3 result{};
    for (int c = 0; c < 3; ++c) result = Add(result, Scale(v[c], Xyz(m[c])));
    return result;
}

// m1 · m2, both affine.
inline Columns4 Compose(const Columns4& m1, const Columns4& m2) {
    Columns4 result;
    for (int c = 0; c < 3; ++c) {
        const Vector3 v = TransformVector(m1, Xyz(m2[c]));
        result[c] = Column(v[0], v[1], v[2], 0);
    }
    const Vector3 t = TransformPoint(m1, Xyz(m2[3]));
    result[3] = Column(t[0], t[1], t[2], 1);
    return result;
}

// The inverse of an affine map whose linear part A is a rotation or mirror times a diagonal
// scale: Aᵀ with row c divided by the squared length of column c of A, and the translation
// carried back through it.
inline Columns4 InverseOfScaledRotation(const Columns4& m) {
    Columns4 inverse;
    float inverseLength2[3];
    for (int c = 0; c < 3; ++c) inverseLength2[c] = 1.0f / Dot(Xyz(m[c]), Xyz(m[c]));
    for (int c = 0; c < 3; ++c) {
        // Column c of Aᵀ is row c of A; row r of the result is scaled by 1 / |A column r|².
        inverse[c] = Column(m[0][c] * inverseLength2[0], m[1][c] * inverseLength2[1], m[2][c] * inverseLength2[2], 0);
    }
    const Vector3 t = Scale(-1.0f, TransformVector(inverse, Xyz(m[3])));
    inverse[3] = Column(t[0], t[1], t[2], 1);
    return inverse;
}

// The map p ↦ R(q)ᵀ (p − t): from the frame a pose places into, back to the posed frame.
inline Columns4 InversePose(const Quaternion& rotation, const Vector3& translation) {
    Columns4 m;
    const Matrix3 r = RotationMatrix(rotation);
    // Column c of Rᵀ is row c of R.
    for (int c = 0; c < 3; ++c) m[c] = Column(r(c, 0), r(c, 1), r(c, 2), 0);
    const Vector3 t = Scale(-1.0f, TransformVector(m, translation));
    m[3] = Column(t[0], t[1], t[2], 1);
    return m;
}

}  // namespace vokra::details

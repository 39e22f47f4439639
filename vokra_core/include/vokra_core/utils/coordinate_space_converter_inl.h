/*
 * Builds the change of basis between two coordinate spaces and applies it to 4x4 transforms and to
 * packed xyz floats. The constructor expresses the axes of both spaces in one shared reference
 * frame, and their dot products give the rotation, from which the handedness flag and both
 * matrices follow. Transforms are then multiplied between the two matrices, while float spans are
 * viewed as triples and passed to the array kernels in place.
 */
#pragma once

// Definitions of coordinate_space_converter.h.

#include <cstdint>

#include "vokra_core/utils/array_kernels.h"
#include "vokra_core/utils/coordinate_space_converter.h"
#include "vokra_core/utils/simd.h"

namespace vokra {

namespace details {

// Each direction code in the converter's reference frame: X right, Y up, Z forward.
inline constexpr NdArray<float, 3> kDirectionVectors[6] = {
    {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1},
};

// Signed element count, so that comparing it with an int code mixes no signedness.
template <typename T, size_t N>
constexpr int64_t isize(const T (&)[N]) {
    return static_cast<int64_t>(N);
}

// Three bits can hold 0 to 7 but the table has six entries, so codes 6 and 7 give a zero vector if
// the assertion lets execution continue.
inline NdArray<float, 3> ReferenceDirectionOfAxis(CoordinateSpaceAxes axes, int axis) {
    const int dir = AxisDirectionCode(axes, axis);
    VOKRA_ASSERT(dir >= 0 && dir < isize(kDirectionVectors));
    // An assertion callback may let the program go on: never read past the table.
    if (dir >= isize(kDirectionVectors)) return {};
    return kDirectionVectors[dir];
}

template <typename T>
NdArray<T, 4, 4> Multiply4x4(const NdArray<T, 4, 4>& a, const NdArray<T, 4, 4>& b) {
    NdArray<T, 4, 4> product{};
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            for (size_t k = 0; k < 4; ++k) product(i, j) += a(i, k) * b(k, j);
        }
    }
    return product;
}

template <typename T>
NdArray<T, 4, 4> Cast4x4(const NdArray<float, 4, 4>& m) {
    NdArray<T, 4, 4> result{};
    for (size_t k = 0; k < 16; ++k) result[k] = static_cast<T>(m[k]);
    return result;
}

// Columns of a row-major matrix as the kernels take them.
template <size_t Columns, size_t Rows>
NdArray<Simd4f, Columns> ColumnsOf(const NdArray<float, Rows, Columns>& m) {
    // Lanes without a matrix row stay zero, such as the fourth lane for a 3x3 matrix.
    NdArray<Simd4f, Columns> columns{};
    for (size_t c = 0; c < Columns; ++c) {
        for (size_t r = 0; r < Rows && r < 4; ++r) columns[c][r] = m(r, c);
    }
    return columns;
}

// A span of floats as x, y, z triples, or a report when it does not hold whole triples.
inline bool AsVectors(Span<float> values, Span<NdArray<float, 3>>& vectors, Error& error) {
    if (values.size % 3 != 0) {
        VOKRA_SET_ERROR(error, "Expected 3 values per input vector (XYZ).");
        return false;
    }
    vectors = Span<NdArray<float, 3>>(reinterpret_cast<NdArray<float, 3>*>(values.data), values.size / 3);
    return true;
}

}  // namespace details

inline CoordinateSpaceConverter::CoordinateSpaceConverter(const CoordinateSpace& input,
                                                          const CoordinateSpace& output) {
    // Each temporary ErrorAssert dies at the end of its statement, so a bad input space is
    // reported before the output space is examined.
    input.Validate(ErrorAssert().Get());
    output.Validate(ErrorAssert().Get());
    NdArray<float, 3> out[3];
    NdArray<float, 3> in[3];
    for (int axis = 0; axis < 3; ++axis) out[axis] = details::ReferenceDirectionOfAxis(output.axes, axis);
    for (int axis = 0; axis < 3; ++axis) in[axis] = details::ReferenceDirectionOfAxis(input.axes, axis);
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            // Entry (r, c) is the dot product of output axis r and input axis c. From FLU to RUF
            // the rows are (0, -1, 0), (0, 0, 1), (1, 0, 0), so (1, 2, 3) becomes (-2, 3, 1) and
            // the determinant is -1, a flip.
            rotation(r, c) = out[r][0] * in[c][0] + out[r][1] * in[c][1] + out[r][2] * in[c][2];
        }
    }
    scale = static_cast<float>(output.unitsPerMeter / input.unitsPerMeter);
    const float determinant = rotation(0, 0) * (rotation(1, 1) * rotation(2, 2) - rotation(1, 2) * rotation(2, 1)) -
                              rotation(0, 1) * (rotation(1, 0) * rotation(2, 2) - rotation(1, 2) * rotation(2, 0)) +
                              rotation(0, 2) * (rotation(1, 0) * rotation(2, 1) - rotation(1, 1) * rotation(2, 0));
    flipsHandedness = determinant < 0.0f;
    const float inverseScale = 1.0f / scale;
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            toOutputMatrix(r, c) = scale * rotation(r, c);
            // The rotation is orthonormal, so its transpose is its inverse, even for a reflection.
            toInputMatrix(r, c) = rotation(c, r) * inverseScale;
        }
    }
    toOutputMatrix(3, 3) = 1.0f;
    toInputMatrix(3, 3) = 1.0f;
}

template <typename T>
NdArray<T, 4, 4> CoordinateSpaceConverter::TransformToOutput(const NdArray<T, 4, 4>& transform) const {
    // The scale cancels in the upper 3x3 block but stays on the translation: at scale 100, a
    // translation of length 1 becomes 100.
    return details::Multiply4x4(details::Multiply4x4(details::Cast4x4<T>(toOutputMatrix), transform),
                                details::Cast4x4<T>(toInputMatrix));
}

inline void CoordinateSpaceConverter::TransformPointsToOutput(Span<float> values, Error& error) const {
    Span<NdArray<float, 3>> points;
    if (!details::AsVectors(values, points, error)) return;
    ArrayTransformPoints_MatT(points, points, details::ColumnsOf(toOutputMatrix));
}

inline void CoordinateSpaceConverter::RotateVectorsToOutput(Span<float> values, Error& error) const {
    Span<NdArray<float, 3>> vectors;
    if (!details::AsVectors(values, vectors, error)) return;
    // Uses the unscaled rotation rather than toOutputMatrix, so vectors keep their length.
    ArrayRotateVectors_MatT(vectors, vectors, details::ColumnsOf(rotation));
}

}  // namespace vokra

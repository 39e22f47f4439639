#pragma once

// Bulk kernels that apply a matrix to arrays of 3-vectors, in parallel batches on the current
// task scheduler. The matrix comes as columns: column c of the row-major matrix in the first
// three lanes of columns[c]. Output and input have the same length and may be the same memory.

#include <cstddef>

#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/simd.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// output[i] = c0 x + c1 y + c2 z + c3: the matrix applied to (x, y, z, 1).
void ArrayTransformPoints_MatT(Span<NdArray<float, 3>> output, Span<const NdArray<float, 3>> input,
                               const NdArray<Simd4f, 4>& columns);

// output[i] = c0 x + c1 y + c2 z: a direction, without translation. A fourth column is ignored.
template <size_t ColumnCount>
void ArrayRotateVectors_MatT(Span<NdArray<float, 3>> output, Span<const NdArray<float, 3>> input,
                             const NdArray<Simd4f, ColumnCount>& columns);

extern template void ArrayRotateVectors_MatT<3>(Span<NdArray<float, 3>>, Span<const NdArray<float, 3>>,
                                                const NdArray<Simd4f, 3>&);
extern template void ArrayRotateVectors_MatT<4>(Span<NdArray<float, 3>>, Span<const NdArray<float, 3>>,
                                                const NdArray<Simd4f, 4>&);

// out[k] = a[k] + b[k] for every k below the length of out; a and b are at least as long.
void ArrayAdd(Span<float> out, Span<const float> a, Span<const float> b);

}  // namespace vokra

#pragma once

#include <cstdint>

namespace vokra {

namespace krylov {

// Storage order of a dense matrix.
enum class Direction : int { RowMajor = 0, ColumnMajor = 1 };

// Who owns a matrix's elements. The library takes views over storage owned by the caller.
enum class Ownership : int { View = 1 };

}  // namespace krylov

// Extent of a dimension known only at run time.
inline constexpr int kDynamic = -1;

template <typename T, int Rows, int Columns, krylov::Direction Order, krylov::Ownership Owner, int Options>
struct Matrix;

// Dense view of run-time size over caller-owned elements.
template <typename T, krylov::Direction Order, int Options>
struct Matrix<T, kDynamic, kDynamic, Order, krylov::Ownership::View, Options> {
    int32_t rows = 0;
    int32_t columns = 0;
    T* data = nullptr;

    T& operator()(int32_t row, int32_t column) const {
        if constexpr (Order == krylov::Direction::RowMajor) {
            return data[static_cast<int64_t>(row) * columns + column];
        } else {
            return data[row + static_cast<int64_t>(column) * rows];
        }
    }
};

// Column vector of run-time size over caller-owned elements.
template <typename T, krylov::Direction Order, int Options>
struct Matrix<T, kDynamic, 1, Order, krylov::Ownership::View, Options> {
    int32_t size = 0;
    T* data = nullptr;

    T& operator[](int32_t index) const { return data[index]; }
};

// The dense block added into system matrices, and the dense system matrix itself.
using DenseBlockView = Matrix<const float, kDynamic, kDynamic, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;
using DenseMatrixView = Matrix<float, kDynamic, kDynamic, krylov::Direction::ColumnMajor, krylov::Ownership::View, 0>;
// Read-only vector, e.g. the per-node displacements of a collider's refit (x, y, z per node).
using VectorView = Matrix<const float, kDynamic, 1, krylov::Direction::ColumnMajor, krylov::Ownership::View, 0>;

}  // namespace vokra

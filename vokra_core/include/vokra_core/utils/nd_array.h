#pragma once

#include <cstddef>

namespace vokra {

// Fixed-size array of one or more extents, stored contiguously row after row, nothing else:
// NdArray<float, 3> is a 3-vector, NdArray<float, 4, 4> a row-major 4x4 matrix.
template <typename T, size_t... Extents>
struct NdArray {
    static_assert(sizeof...(Extents) > 0, "an NdArray needs at least one extent");
    static constexpr size_t kSize = (Extents * ...);
    static constexpr size_t kExtents[] = {Extents...};

    T values[kSize];

    constexpr T& operator[](size_t index) { return values[index]; }
    constexpr const T& operator[](size_t index) const { return values[index]; }

    // Row-major element (row, column) of a two-dimensional array.
    constexpr T& operator()(size_t row, size_t column) {
        static_assert(sizeof...(Extents) == 2, "two indices address a matrix");
        return values[row * kExtents[1] + column];
    }
    constexpr const T& operator()(size_t row, size_t column) const {
        static_assert(sizeof...(Extents) == 2, "two indices address a matrix");
        return values[row * kExtents[1] + column];
    }

    static constexpr size_t size() { return kSize; }
    constexpr T* data() { return values; }
    constexpr const T* data() const { return values; }
    constexpr T* begin() { return values; }
    constexpr T* end() { return values + kSize; }
    constexpr const T* begin() const { return values; }
    constexpr const T* end() const { return values + kSize; }

    friend constexpr bool operator==(const NdArray&, const NdArray&) = default;
};

}  // namespace vokra

#pragma once

#include <cstddef>

namespace vokra {

// Tag of the Simd template: one value fills one vector register.
struct SimdConcept {};

template <typename T, size_t N, typename Concept>
struct Simd;

// Four floats aligned to 16 bytes: one SSE register. A column matrix is an NdArray of 3 or 4
// of these, each holding one column in its first three lanes.
template <>
struct alignas(16) Simd<float, 4, SimdConcept> {
    float lanes[4];

    float& operator[](size_t index) { return lanes[index]; }
    const float& operator[](size_t index) const { return lanes[index]; }
    static constexpr size_t size() { return 4; }
};

using Simd4f = Simd<float, 4, SimdConcept>;

}  // namespace vokra

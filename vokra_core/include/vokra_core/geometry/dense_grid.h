#pragma once

// A regular grid of samples over an axis-aligned box, sampled by trilinear interpolation of its
// values and of their gradient. Instantiated for float only.

#include <cstdint>

#include "vokra_core/geometry/shapes.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// What a point outside the grid's box yields.
enum class GridExtrapolation : uint32_t {
    // The caller guarantees that every point lies inside the box; nothing outside is defined.
    Interior = 0,
    // The value at the point clamped into the box plus the distance to the box: for a signed
    // distance field an upper bound of the true distance.
    ClampPlusDistance = 2,
};

template <GridExtrapolation Mode>
struct TrilinearSamplerOptions {};

template <typename T>
class DenseGrid3D {
public:
    // dims[a] >= 2 samples per axis spanning `bounds` corner to corner. The negative-value box is
    // `bounds` clipped to `negativeValueBounds`. Empty `optionalValues` gives a grid of zeros;
    // otherwise it holds exactly dims[0]·dims[1]·dims[2] values, sample (i, j, k) at
    // (i·dims[1] + j)·dims[2] + k, and is moved into the grid.
    DenseGrid3D(NdArray<int, 3> gridDims, const Aabb& bounds, const Aabb& negativeValueBounds,
                DynamicArray<T> optionalValues);

    // One interpolated value per point, points in the frame of GetBounds(); out holds at least as
    // many entries as there are points and exactly that many are written.
    template <GridExtrapolation Mode>
    void TrilinearSample(Span<const NdArray<float, 3>> points, Span<T> out,
                         const TrilinearSamplerOptions<Mode>& options) const;

    // The gradient of the same interpolant, in value units per length unit, not normalised.
    template <GridExtrapolation Mode>
    void TrilinearSampleGradient(Span<const NdArray<float, 3>> points, Span<NdArray<T, 3>> out,
                                 const TrilinearSamplerOptions<Mode>& options) const;

    const NdArray<int, 3>& GetDims() const { return _dims; }
    const DynamicArray<T>& GetValues() const { return _values; }
    // For the maker of a grid that fills it before sharing it read-only.
    DynamicArray<T>& GetMutableValues() { return _values; }
    const Aabb& GetBounds() const { return _bounds; }
    const Aabb& GetNegativeValueBounds() const { return _negativeValueBounds; }
    const NdArray<float, 3>& GetSpacing() const { return _spacing; }
    const NdArray<float, 3>& GetInverseSpacing() const { return _inverseSpacing; }

private:
    Aabb _bounds;
    Aabb _negativeValueBounds;
    NdArray<float, 3> _spacing{};
    NdArray<float, 3> _inverseSpacing{};
    NdArray<int, 3> _dims{};
    DynamicArray<T> _values;
};

extern template class DenseGrid3D<float>;

}  // namespace vokra

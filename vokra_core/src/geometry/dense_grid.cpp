#include "vokra_core/geometry/dense_grid.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "dense_grid_kernel.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra {

namespace {

using details::GridSampling;
using details::Lanes8;

constexpr size_t kGroup = 8;

GridSampling SamplingOf(const Aabb& bounds, const NdArray<float, 3>& inverseSpacing, const NdArray<int, 3>& dims,
                        const float* values) {
    GridSampling grid;
    grid.values = values;
    for (int a = 0; a < 3; ++a) {
        grid.min[a] = bounds.min[a];
        grid.max[a] = bounds.max[a];
        // An axis along which the box is flat has all its samples at one position: every point
        // on it lies at the start of the first cell, where the reciprocal of a zero spacing would
        // make 0 x infinity, a NaN fraction and a cell before the first.
        grid.inverseSpacing[a] = std::isfinite(inverseSpacing[a]) ? inverseSpacing[a] : 0.0f;
        grid.lastCell[a] = dims[a] - 2;
    }
    grid.strideX = dims[1] * dims[2];
    grid.strideY = dims[2];
    return grid;
}

// Eight points as three registers of x, y and z. A full group is gathered from the span; a last,
// shorter group is copied point by point and padded with its first point, so that nothing
// beyond the span is read and every lane samples a point the caller vouched for.
struct PointGroup {
    __m256 p[3];

    PointGroup(Span<const NdArray<float, 3>> points, size_t first, size_t count) {
        if (count == kGroup) {
            const float* base = points[first].data();
            const __m256i stride = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
            for (int a = 0; a < 3; ++a) p[a] = _mm256_i32gather_ps(base + a, stride, 4);
            return;
        }
        alignas(32) float lanes[3][kGroup];
        for (size_t k = 0; k < kGroup; ++k) {
            const NdArray<float, 3>& point = points[first + (k < count ? k : 0)];
            for (int a = 0; a < 3; ++a) lanes[a][k] = point[a];
        }
        for (int a = 0; a < 3; ++a) p[a] = _mm256_load_ps(lanes[a]);
    }
};

// Calls sample(group, first, count) for the points in groups of eight, the last one shorter.
template <typename Sample>
void ForEachGroup(Span<const NdArray<float, 3>> points, const Sample& sample) {
    for (size_t first = 0; first < points.size; first += kGroup) {
        const size_t count = std::min(kGroup, static_cast<size_t>(points.size - first));
        sample(PointGroup(points, first, count), first, count);
    }
}

}  // namespace

template <typename T>
DenseGrid3D<T>::DenseGrid3D(NdArray<int, 3> gridDims, const Aabb& bounds, const Aabb& negativeValueBounds,
                            DynamicArray<T> optionalValues) {
    VOKRA_CHECK((gridDims[0] >= 2) && (gridDims[1] >= 2) && (gridDims[2] >= 2),
                "(gridDims[0] >= 2) && (gridDims[1] >= 2) && (gridDims[2] >= 2)",
                "Invalid grid dimensions. The smallest grid has 8 samples for the corners of one voxel.");
    _bounds = Aabb(bounds.min, bounds.max);
    NdArray<float, 3> lo{}, hi{};
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::max(bounds.min[a], negativeValueBounds.min[a]);
        hi[a] = std::min(bounds.max[a], negativeValueBounds.max[a]);
    }
    _negativeValueBounds = Aabb(lo, hi);
    _dims = gridDims;
    for (int a = 0; a < 3; ++a) {
        const double spacing = static_cast<double>(bounds.max[a] - bounds.min[a]) / static_cast<double>(gridDims[a] - 1);
        _spacing[a] = static_cast<float>(spacing);
        _inverseSpacing[a] = static_cast<float>(1.0 / spacing);
    }
    const uint64_t dataSize = static_cast<uint64_t>(static_cast<int64_t>(gridDims[0])) *
                              static_cast<uint64_t>(static_cast<int64_t>(gridDims[1])) *
                              static_cast<uint64_t>(static_cast<int64_t>(gridDims[2]));
    const bool sizeMatches = optionalValues.size() == dataSize;
    if (!optionalValues.empty()) {
        VOKRA_CHECK(sizeMatches, "optionalValues.size() == dataSize", "Array size mismatch");
    }
    // A grid whose values were refused holds zeros, so that sampling it stays inside its array.
    if (optionalValues.empty() || !sizeMatches) {
        _values.resize(dataSize);
        return;
    }
    _values = std::move(optionalValues);
}

template <typename T>
template <GridExtrapolation Mode>
void DenseGrid3D<T>::TrilinearSample(Span<const NdArray<float, 3>> points, Span<T> out,
                                     const TrilinearSamplerOptions<Mode>&) const {
    const GridSampling grid = SamplingOf(_bounds, _inverseSpacing, _dims, _values.data());
    ForEachGroup(points, [&](const PointGroup& group, size_t first, size_t count) {
        alignas(32) float values[kGroup];
        _mm256_store_ps(values, details::SampleValue<Lanes8, Mode>(grid, group.p));
        std::copy_n(values, count, out.data + first);
    });
}

template <typename T>
template <GridExtrapolation Mode>
void DenseGrid3D<T>::TrilinearSampleGradient(Span<const NdArray<float, 3>> points, Span<NdArray<T, 3>> out,
                                             const TrilinearSamplerOptions<Mode>&) const {
    const GridSampling grid = SamplingOf(_bounds, _inverseSpacing, _dims, _values.data());
    ForEachGroup(points, [&](const PointGroup& group, size_t first, size_t count) {
        __m256 gradient[3];
        details::SampleGradient<Lanes8, Mode>(grid, group.p, gradient);
        alignas(32) float lanes[3][kGroup];
        for (int a = 0; a < 3; ++a) _mm256_store_ps(lanes[a], gradient[a]);
        for (size_t k = 0; k < count; ++k) out[first + k] = {lanes[0][k], lanes[1][k], lanes[2][k]};
    });
}

template class DenseGrid3D<float>;

#define VOKRA_DENSE_GRID_MODE(mode)                                                                                  \
    template void DenseGrid3D<float>::TrilinearSample<mode>(Span<const NdArray<float, 3>>, Span<float>,              \
                                                            const TrilinearSamplerOptions<mode>&) const;             \
    template void DenseGrid3D<float>::TrilinearSampleGradient<mode>(                                                 \
        Span<const NdArray<float, 3>>, Span<NdArray<float, 3>>, const TrilinearSamplerOptions<mode>&) const;
VOKRA_DENSE_GRID_MODE(GridExtrapolation::Interior)
VOKRA_DENSE_GRID_MODE(GridExtrapolation::ClampPlusDistance)
#undef VOKRA_DENSE_GRID_MODE

}  // namespace vokra

#include "vokra_core/geometry/dense_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dense_grid_kernel.h"
#include "support/assertion_recorder.h"

namespace {

using vokra::Aabb;
using vokra::DenseGrid3D;
using vokra::DynamicArray;
using vokra::GridExtrapolation;
using vokra::Span;
using Vec3 = vokra::NdArray<float, 3>;

constexpr GridExtrapolation kInterior = GridExtrapolation::Interior;
constexpr GridExtrapolation kClamp = GridExtrapolation::ClampPlusDistance;

Aabb UnitBox() { return Aabb({0, 0, 0}, {1, 1, 1}); }

// A (2, 2, 2) grid over the unit box whose value is a·i + b·j + c·k at sample (i, j, k): the
// interpolant is the linear function a·x + b·y + c·z and its gradient is (a, b, c).
DenseGrid3D<float> LinearCube(float a, float b, float c) {
    DynamicArray<float> values;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) values.push_back(a * i + b * j + c * k);
    return DenseGrid3D<float>({2, 2, 2}, UnitBox(), UnitBox(), std::move(values));
}

template <GridExtrapolation Mode>
float Value(const DenseGrid3D<float>& grid, const Vec3& p) {
    float out = 0;
    grid.TrilinearSample<Mode>(Span<const Vec3>(&p, 1), Span<float>(&out, 1), {});
    return out;
}

template <GridExtrapolation Mode>
Vec3 Gradient(const DenseGrid3D<float>& grid, const Vec3& p) {
    Vec3 out{};
    grid.TrilinearSampleGradient<Mode>(Span<const Vec3>(&p, 1), Span<Vec3>(&out, 1), {});
    return out;
}

TEST(DenseGrid, TwoByTwoByTwoValuesInLinearOrder) {
    // Values 0..7 in linear order are 4i + 2j + k.
    const DenseGrid3D<float> grid = LinearCube(4, 2, 1);
    struct Case { Vec3 p; float value; };
    const Case cases[] = {{{0.5f, 0.5f, 0.5f}, 3.5f}, {{0, 0, 0}, 0.0f}, {{1, 1, 1}, 7.0f},
                          {{1, 0, 0}, 4.0f},          {{0.25f, 0.5f, 1}, 3.0f}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(Value<kInterior>(grid, c.p), c.value) << c.p[0] << " " << c.p[1] << " " << c.p[2];
        EXPECT_FLOAT_EQ(Value<kClamp>(grid, c.p), c.value) << c.p[0] << " " << c.p[1] << " " << c.p[2];
        for (const Vec3& g : {Gradient<kInterior>(grid, c.p), Gradient<kClamp>(grid, c.p)}) {
            EXPECT_FLOAT_EQ(g[0], 4.0f);
            EXPECT_FLOAT_EQ(g[1], 2.0f);
            EXPECT_FLOAT_EQ(g[2], 1.0f);
        }
    }
}

TEST(DenseGrid, MaximumFaceUsesTheLastCellWithFractionOne) {
    // Three cells along x with a kink at the last sample: only the last cell's slope is 10.
    DynamicArray<float> values;
    const float column[4] = {0, 1, 2, 12};
    for (float v : column)
        for (int jk = 0; jk < 4; ++jk) values.push_back(v);
    const DenseGrid3D<float> grid({4, 2, 2}, Aabb({0, 0, 0}, {3, 1, 1}), Aabb({0, 0, 0}, {3, 1, 1}), std::move(values));
    const Vec3 onFace{3, 0.5f, 0.5f};
    EXPECT_EQ(Value<kInterior>(grid, onFace), 12.0f);
    EXPECT_EQ(Value<kClamp>(grid, onFace), 12.0f);
    EXPECT_EQ(Gradient<kInterior>(grid, onFace)[0], 10.0f);
    EXPECT_EQ(Gradient<kClamp>(grid, onFace)[0], 10.0f);
}

TEST(DenseGrid, ClampPlusDistanceOutsideTheBox) {
    // Value i + j + 0.5k: 1.5 at (1, 0.25, 0.5) on the +x face.
    const DenseGrid3D<float> grid = LinearCube(1, 1, 0.5f);
    struct Case { Vec3 p; float value; Vec3 gradient; };
    const Case cases[] = {
        // 3 beyond the +x face: the face value plus 3; x follows the distance, y and z the cell.
        {{4, 0.25f, 0.5f}, 4.5f, {1, 1, 0.5f}},
        // Beyond on x by 3 and on y by 4: plus 5, gradient (3, 4) / 5 on those axes.
        {{4, 5, 0.5f}, 2.25f + 5.0f, {0.6f, 0.8f, 0.5f}},
        // Below on z by 2: the clamped value at z = 0 plus 2; dz is -1.
        {{0.5f, 0.5f, -2}, 1.0f + 2.0f, {1, 1, -1}},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(Value<kClamp>(grid, c.p), c.value) << c.p[0] << " " << c.p[1] << " " << c.p[2];
        const Vec3 g = Gradient<kClamp>(grid, c.p);
        for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(g[a], c.gradient[a]) << "axis " << a;
    }
}

TEST(DenseGrid, AGridFlatAlongOneAxisSamplesItsFirstLayer) {
    // The box has no extent along z: both z-samples sit at z = 0. Values i + 2j on the first layer,
    // 100 on the second, which no point may see (sampling it would mean a fraction past zero).
    DynamicArray<float> values;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) values.push_back(k == 0 ? float(i + 2 * j) : 100.0f);
    const Aabb flat({0, 0, 0}, {1, 1, 0});
    const DenseGrid3D<float> grid({2, 2, 2}, flat, flat, std::move(values));
    struct Case { Vec3 p; float value; };
    const Case cases[] = {{{0.5f, 0.5f, 0}, 1.5f}, {{0, 0, 0}, 0.0f}, {{1, 1, 0}, 3.0f}, {{0.25f, 1, 0}, 2.25f}};
    for (const Case& c : cases) {
        EXPECT_EQ(Value<kInterior>(grid, c.p), c.value) << c.p[0] << " " << c.p[1];
        EXPECT_EQ(Value<kClamp>(grid, c.p), c.value) << c.p[0] << " " << c.p[1];
        for (const Vec3& g : {Gradient<kInterior>(grid, c.p), Gradient<kClamp>(grid, c.p)}) {
            EXPECT_EQ(g, (Vec3{1, 2, 0})) << c.p[0] << " " << c.p[1];
        }
    }
    // Off the flat box the distance to it is added, and it alone varies along z.
    EXPECT_EQ(Value<kClamp>(grid, {0.5f, 0.5f, 2}), 3.5f);
    EXPECT_EQ(Gradient<kClamp>(grid, {0.5f, 0.5f, -2}), (Vec3{1, 2, -1}));
}

TEST(DenseGrid, ConstructionStoresBoxesSpacingAndValues) {
    const DenseGrid3D<float> grid({3, 5, 2}, Aabb({0, -1, 0}, {1, 1, 3}), Aabb({-5, 0, 1}, {0.5f, 9, 2}), DynamicArray<float>());
    EXPECT_EQ(grid.GetValues().size(), 30u);
    for (float v : grid.GetValues()) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(grid.GetSpacing(), (Vec3{0.5f, 0.5f, 3.0f}));
    EXPECT_EQ(grid.GetInverseSpacing(), (Vec3{2.0f, 2.0f, 1.0f / 3.0f}));
    // The second box is clipped to the bounds where it reaches beyond them.
    EXPECT_EQ(grid.GetNegativeValueBounds().min, (Vec3{0, 0, 1}));
    EXPECT_EQ(grid.GetNegativeValueBounds().max, (Vec3{0.5f, 1, 2}));
    EXPECT_EQ(grid.GetNegativeValueBounds().minW, 1.0f);
    EXPECT_EQ(grid.GetNegativeValueBounds().maxW, 1.0f);
    EXPECT_EQ(grid.GetDims(), (vokra::NdArray<int, 3>{3, 5, 2}));
}

TEST(DenseGrid, BrokenPreconditionsAreReported) {
    struct Case { vokra::NdArray<int, 3> dims; size_t valueCount; const char* expression; const char* message; };
    const Case cases[] = {
        {{2, 2, 2}, 3, "optionalValues.size() == dataSize", "Array size mismatch"},
        {{1, 4, 4}, 0, "(gridDims[0] >= 2) && (gridDims[1] >= 2) && (gridDims[2] >= 2)",
         "Invalid grid dimensions. The smallest grid has 8 samples for the corners of one voxel."},
        {{4, 4, 0}, 0, "(gridDims[0] >= 2) && (gridDims[1] >= 2) && (gridDims[2] >= 2)",
         "Invalid grid dimensions. The smallest grid has 8 samples for the corners of one voxel."},
    };
    for (const Case& c : cases) {
        vokra::test::AssertionRecorder recorder;
        DynamicArray<float> values;
        values.resize(c.valueCount);
        const DenseGrid3D<float> grid(c.dims, UnitBox(), UnitBox(), std::move(values));
        ASSERT_EQ(recorder.Records().size(), 1u) << c.message;
        EXPECT_EQ(recorder.Records()[0].expression, c.expression);
        EXPECT_EQ(recorder.Records()[0].message, c.message);
    }
}

// A grid of random values and random points, sampled by the eight-wide routines and one point at
// a time by the scalar form of the same interpolant.
class DenseGridLanes : public ::testing::Test {
protected:
    DenseGridLanes()
        : _grid({5, 4, 7}, Aabb({-1, 0, 2}, {3, 1.5f, 5}), Aabb({-1, 0, 2}, {3, 1.5f, 5}), RandomValues(5 * 4 * 7)) {}

    DynamicArray<float> RandomValues(size_t count) {
        DynamicArray<float> values;
        std::uniform_real_distribution<float> value(-3.0f, 3.0f);
        for (size_t i = 0; i < count; ++i) values.push_back(value(_random));
        return values;
    }

    // Points of the box (with its upper faces) or, with `beyond`, a wider region around it, and
    // a NaN among the latter.
    std::vector<Vec3> RandomPoints(size_t count, bool beyond) {
        const Aabb& box = _grid.GetBounds();
        std::vector<Vec3> points(count);
        for (size_t n = 0; n < count; ++n) {
            for (int a = 0; a < 3; ++a) {
                const float extent = box.max[a] - box.min[a];
                const float margin = beyond ? extent : 0.0f;
                std::uniform_real_distribution<float> coordinate(box.min[a] - margin, box.max[a] + margin);
                points[n][a] = n % 11 == 3 ? box.max[a] : coordinate(_random);
            }
        }
        if (beyond && count > 1) points[1][1] = std::nanf("");
        return points;
    }

    vokra::details::GridSampling Sampling() const {
        vokra::details::GridSampling s;
        s.values = _grid.GetValues().data();
        for (int a = 0; a < 3; ++a) {
            s.min[a] = _grid.GetBounds().min[a];
            s.max[a] = _grid.GetBounds().max[a];
            s.inverseSpacing[a] = _grid.GetInverseSpacing()[a];
            s.lastCell[a] = _grid.GetDims()[a] - 2;
        }
        s.strideX = _grid.GetDims()[1] * _grid.GetDims()[2];
        s.strideY = _grid.GetDims()[2];
        return s;
    }

    template <GridExtrapolation Mode>
    void ExpectLanesEqualScalar(const std::vector<Vec3>& points) {
        std::vector<float> values(points.size());
        std::vector<Vec3> gradients(points.size());
        _grid.TrilinearSample<Mode>(Span<const Vec3>(points), Span<float>(values), {});
        _grid.TrilinearSampleGradient<Mode>(Span<const Vec3>(points), Span<Vec3>(gradients), {});
        const vokra::details::GridSampling sampling = Sampling();
        for (size_t n = 0; n < points.size(); ++n) {
            const float p[3] = {points[n][0], points[n][1], points[n][2]};
            const float value = vokra::details::SampleValue<vokra::details::Lanes1, Mode>(sampling, p);
            float gradient[3];
            vokra::details::SampleGradient<vokra::details::Lanes1, Mode>(sampling, p, gradient);
            EXPECT_EQ(std::memcmp(&value, &values[n], sizeof(float)), 0) << "point " << n;
            EXPECT_EQ(std::memcmp(gradient, gradients[n].data(), sizeof(gradient)), 0) << "point " << n;
        }
    }

    std::mt19937 _random{20261215};
    DenseGrid3D<float> _grid;
};

TEST_F(DenseGridLanes, EightWideEqualsScalarBitForBitTailIncluded) {
    for (size_t count : {1u, 7u, 8u, 29u, 64u}) {
        ExpectLanesEqualScalar<kInterior>(RandomPoints(count, false));
        ExpectLanesEqualScalar<kClamp>(RandomPoints(count, true));
    }
}

TEST_F(DenseGridLanes, WritesExactlyOneOutputPerPoint) {
    const std::vector<Vec3> points = RandomPoints(13, false);
    std::vector<float> values(16, -99.0f);
    _grid.TrilinearSample<kInterior>(Span<const Vec3>(points), Span<float>(values), {});
    for (size_t n = 13; n < values.size(); ++n) EXPECT_EQ(values[n], -99.0f);
}

// Trilinear interpolation by its definition, the weighted sum of the eight corners, in double.
double WeightedCornerSum(const DenseGrid3D<float>& grid, const Vec3& p) {
    const auto& dims = grid.GetDims();
    int cell[3];
    double t[3];
    for (int a = 0; a < 3; ++a) {
        const double u = (double(p[a]) - grid.GetBounds().min[a]) / grid.GetSpacing()[a];
        cell[a] = std::min(static_cast<int>(std::floor(u)), dims[a] - 2);
        t[a] = u - cell[a];
    }
    double sum = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const int d[3] = {corner >> 2, (corner >> 1) & 1, corner & 1};
        double weight = 1;
        for (int a = 0; a < 3; ++a) weight *= d[a] ? t[a] : 1 - t[a];
        const size_t index = (size_t(cell[0] + d[0]) * dims[1] + cell[1] + d[1]) * dims[2] + cell[2] + d[2];
        sum += weight * grid.GetValues()[index];
    }
    return sum;
}

TEST_F(DenseGridLanes, ValuesMatchTheWeightedCornerSumAndGradientsFiniteDifferences) {
    const std::vector<Vec3> points = RandomPoints(40, false);
    for (const Vec3& p : points) {
        EXPECT_NEAR(Value<kInterior>(_grid, p), WeightedCornerSum(_grid, p), 2e-5);
        // Inside one cell the interpolant is smooth along each axis: a central difference small
        // enough not to cross a sample plane is exact up to rounding.
        const Vec3 g = Gradient<kInterior>(_grid, p);
        for (int a = 0; a < 3; ++a) {
            const double u = (p[a] - _grid.GetBounds().min[a]) / _grid.GetSpacing()[a];
            const double frac = u - std::floor(u);
            if (frac < 0.05 || frac > 0.95) continue;
            const double h = 0.01 * _grid.GetSpacing()[a];
            Vec3 lo = p, hi = p;
            lo[a] -= float(h);
            hi[a] += float(h);
            const double difference = (WeightedCornerSum(_grid, hi) - WeightedCornerSum(_grid, lo)) / (hi[a] - lo[a]);
            EXPECT_NEAR(g[a], difference, 1e-3 * (1 + std::abs(difference))) << "axis " << a;
        }
    }
}

}  // namespace

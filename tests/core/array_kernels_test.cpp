/*
 * Runs the matrix kernels and the element-wise add on arrays and checks the results. RunKernel
 * applies the chosen kernel and guards the end of the output. Its result is then compared with a
 * double-precision scalar computation, or with another run that must agree exactly. Inputs come
 * from a fixed seed, so two runs of the same length see the same data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "vokra_core/utils/array_kernels.h"
#include "vokra_core/utils/task_scheduler.h"

namespace {

using Vector3 = vokra::NdArray<float, 3>;
using Columns4 = vokra::NdArray<vokra::Simd4f, 4>;
using Columns3 = vokra::NdArray<vokra::Simd4f, 3>;

// Row-major 3x4 matrix: rotation, scale and shear with a translation in the last column.
constexpr float kMatrix[3][4] = {{0.8f, -1.5f, 0.25f, 10.0f}, {2.0f, 0.5f, -0.75f, -20.0f}, {-0.3f, 1.25f, 3.0f, 0.5f}};

// Turns the rows into SIMD columns, so the last one becomes {10, -20, 0.5, 99}. The fourth lane
// gets a conspicuous value: a kernel that let it leak into a result would miss the reference.
Columns4 ColumnsOfMatrix() {
    Columns4 columns{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) columns[c][r] = kMatrix[r][c];
        columns[c][3] = 99.0f;  // not used for any result
    }
    return columns;
}

Columns3 FirstThree(const Columns4& columns) { return {columns[0], columns[1], columns[2]}; }

std::vector<Vector3> RandomVectors(size_t count) {
    std::mt19937 random(42);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    std::vector<Vector3> vectors(count);
    for (Vector3& v : vectors) v = {value(random), value(random), value(random)};
    return vectors;
}

enum class Kind { Points, Vectors3, Vectors4 };

// Runs a kernel into an output one element longer than the input, the extra one a sentinel.
std::vector<Vector3> RunKernel(Kind kind, const std::vector<Vector3>& input) {
    const Vector3 sentinel = {-7.0f, -7.0f, -7.0f};
    std::vector<Vector3> output(input.size() + 1, sentinel);
    // The span leaves out the sentinel, so the kernel is given the true length and a write to the
    // extra element shows up below.
    const vokra::Span<Vector3> out(output.data(), input.size());
    const vokra::Span<const Vector3> in(input.data(), input.size());
    const Columns4 columns = ColumnsOfMatrix();
    if (kind == Kind::Points) vokra::ArrayTransformPoints_MatT(out, in, columns);
    if (kind == Kind::Vectors3) vokra::ArrayRotateVectors_MatT(out, in, FirstThree(columns));
    if (kind == Kind::Vectors4) vokra::ArrayRotateVectors_MatT(out, in, columns);
    EXPECT_EQ(output.back(), sentinel) << "written past the end, length " << input.size();
    output.pop_back();
    return output;
}

void ExpectMatchesReference(Kind kind, const std::vector<Vector3>& input, const std::vector<Vector3>& output) {
    ASSERT_EQ(input.size(), output.size());
    const bool translate = kind == Kind::Points;
    for (size_t i = 0; i < input.size(); ++i) {
        for (int r = 0; r < 3; ++r) {
            double expected = translate ? kMatrix[r][3] : 0.0;
            // Sums the absolute terms, because rounding error grows with them and not with a
            // result in which they may cancel. For the point (100, 100, 100), row 0 gives 80 - 150
            // + 25 + 10 = -35 with magnitude 265, so the tolerance is about 2.66e-4.
            double magnitude = std::fabs(expected);
            for (int c = 0; c < 3; ++c) {
                expected += double(kMatrix[r][c]) * input[i][c];
                magnitude += std::fabs(double(kMatrix[r][c]) * input[i][c]);
            }
            ASSERT_NEAR(output[i][r], expected, 1e-6 * magnitude + 1e-6)
                << "length " << input.size() << " element " << i << " row " << r;
        }
    }
}

const Kind kKinds[] = {Kind::Points, Kind::Vectors3, Kind::Vectors4};

TEST(ArrayKernels, EveryTailLengthMatchesTheScalarReference) {
    for (Kind kind : kKinds) {
        for (size_t length = 0; length <= 20; ++length) {
            const auto input = RandomVectors(length);
            ExpectMatchesReference(kind, input, RunKernel(kind, input));
        }
    }
}

TEST(ArrayKernels, VectorLoopAndTailAgreeBitForBit) {
    const auto input = RandomVectors(13);
    for (Kind kind : kKinds) {
        const auto whole = RunKernel(kind, input);
        for (size_t i = 0; i < input.size(); ++i) {
            const auto single = RunKernel(kind, {input[i]});
            // Compares bytes, which is stricter than float equality: 0 and -0 are equal as floats
            // but differ here.
            EXPECT_EQ(std::memcmp(single[0].data(), whole[i].data(), sizeof(Vector3)), 0) << i;
        }
    }
}

TEST(ArrayKernels, InPlaceGivesTheSameResult) {
    const auto input = RandomVectors(37);
    const auto expected = RunKernel(Kind::Points, input);
    std::vector<Vector3> data = input;
    const vokra::Span<Vector3> span(data.data(), data.size());
    // Output and input share one buffer, so a kernel that stored part of a vector before loading
    // all of it would differ from the two-buffer run.
    vokra::ArrayTransformPoints_MatT(span, vokra::Span<const Vector3>(span), ColumnsOfMatrix());
    EXPECT_EQ(data, expected);
}

TEST(ArrayKernels, LongArrayMatchesWithAndWithoutWorkers) {
    // Above the minimum batch, so the workers take batches of their own.
    const auto input = RandomVectors(50003);
    for (Kind kind : kKinds) {
        const auto serial = RunKernel(kind, input);
        ExpectMatchesReference(kind, input, serial);
        // The scheduler is not passed to the kernel; its being alive is all that differs from the
        // serial run. It is destroyed at the end of each pass, so the next kind's serial run again
        // starts without it.
        vokra::TaskScheduler scheduler(3);
        EXPECT_EQ(RunKernel(kind, input), serial);
    }
}

}  // namespace

namespace {

// Only the length of out counts: the longer inputs' tail is never read into out, and the
// entries beyond out stay as they were.
TEST(ArrayAdd, AddsOverTheOutputLength) {
    const float a[] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    const float b[] = {0.5f, -2.0f, 10.0f, 1e30f, 7.0f};
    // The span covers three of these four, so a write over the input length would replace the last
    // 9 with about 1e30.
    float out[4] = {9, 9, 9, 9};
    vokra::ArrayAdd(vokra::Span<float>(out, 3), a, b);
    EXPECT_EQ(out[0], 1.5f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 13.0f);
    EXPECT_EQ(out[3], 9.0f);
    vokra::ArrayAdd(vokra::Span<float>(), a, b);  // nothing to write
}

}  // namespace

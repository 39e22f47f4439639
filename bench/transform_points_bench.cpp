// Point transformation throughput: the vectorised kernel alone and on a scheduler, against a
// plain scalar loop and Eigen's product of a mapped 3xN matrix.

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <algorithm>
#include <random>
#include <vector>

#include "vokra_core/utils/array_kernels.h"
#include "vokra_core/utils/task_scheduler.h"

namespace {

using Vector3 = vokra::NdArray<float, 3>;

// Applies one fixed affine transform to the same random points in four ways and reports points per
// second. The first three columns are the linear part and the fourth the translation, so (1, 0, 0)
// becomes (10.8, -18, 0.2). Each benchmark fills its arrays before the timed loop, rewrites the
// whole output in each iteration and ends in Finish.
constexpr float kMatrix[3][4] = {{0.8f, -1.5f, 0.25f, 10.0f}, {2.0f, 0.5f, -0.75f, -20.0f}, {-0.3f, 1.25f, 3.0f, 0.5f}};

struct Points {
    std::vector<Vector3> input;
    std::vector<Vector3> output;
};

Points MakePoints(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    Points points{std::vector<Vector3>(count), std::vector<Vector3>(count)};
    // The fixed seed gives every variant the same points for a given count.
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    for (Vector3& p : points.input) p = {value(random), value(random), value(random)};
    return points;
}

void Finish(benchmark::State& state, const Points& points) {
    benchmark::DoNotOptimize(points.output.data());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void RunKernel(benchmark::State& state) {
    Points points = MakePoints(state);
    vokra::NdArray<vokra::Simd4f, 4> columns{};
    for (int c = 0; c < 4; ++c) {
        // Turns the rows of kMatrix into the columns the kernel takes; columns[3] starts with 10,
        // -20, 0.5. The fourth lane keeps its zero from the initialiser.
        for (int r = 0; r < 3; ++r) columns[c][r] = kMatrix[r][c];
    }
    const vokra::Span<Vector3> out(points.output.data(), points.output.size());
    const vokra::Span<const Vector3> in(points.input.data(), points.input.size());
    for (auto _ : state) {
        vokra::ArrayTransformPoints_MatT(out, in, columns);
        // Makes the compiler treat the output as read, so the writes of an iteration can't be
        // dropped.
        benchmark::ClobberMemory();
    }
    Finish(state, points);
}

void BM_Kernel(benchmark::State& state) { RunKernel(state); }

void BM_KernelOnScheduler(benchmark::State& state) {
    // The caller takes part: one worker fewer than processors keeps every thread on a core.
    vokra::TaskScheduler scheduler(std::max(1, vokra::TaskScheduler::GetNumSupportedLogicalProcessors() - 1));
    // The scheduler is not passed on: it only has to be alive while the same kernel call runs.
    RunKernel(state);
}

void BM_ScalarLoop(benchmark::State& state) {
    Points points = MakePoints(state);
    for (auto _ : state) {
        const size_t count = points.input.size();
        for (size_t i = 0; i < count; ++i) {
            const Vector3& p = points.input[i];
            Vector3& q = points.output[i];
            for (int r = 0; r < 3; ++r) {
                q[r] = kMatrix[r][0] * p[0] + kMatrix[r][1] * p[1] + kMatrix[r][2] * p[2] + kMatrix[r][3];
            }
        }
        benchmark::ClobberMemory();
    }
    Finish(state, points);
}

void BM_EigenMapped(benchmark::State& state) {
    Points points = MakePoints(state);
    Eigen::Matrix3f linear;
    Eigen::Vector3f translation;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) linear(r, c) = kMatrix[r][c];
        translation(r) = kMatrix[r][3];
    }
    const auto count = static_cast<Eigen::Index>(points.input.size());
    // Views the points as a column-major 3xN matrix without copying, which relies on each Vector3
    // being exactly three packed floats.
    const Eigen::Map<const Eigen::Matrix3Xf> in(points.input.data()->data(), 3, count);
    Eigen::Map<Eigen::Matrix3Xf> out(points.output.data()->data(), 3, count);
    for (auto _ : state) {
        // Input and output are separate arrays, so noalias can skip the temporary.
        out.noalias() = linear * in;
        out.colwise() += translation;
        benchmark::ClobberMemory();
    }
    Finish(state, points);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
    // At 12 bytes a point, each array grows from 12 KB to 120 MB, from cache out to main memory.
    benchmark->Arg(1000)->Arg(100000)->Arg(10000000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ScalarLoop)->Apply(Sizes);
BENCHMARK(BM_EigenMapped)->Apply(Sizes);
BENCHMARK(BM_Kernel)->Apply(Sizes);
// Wall time, because the main thread's CPU time would leave out the workers' share.
BENCHMARK(BM_KernelOnScheduler)->Apply(Sizes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// ParallelForRange on four threads beside OpenMP's parallel for on four threads (built with
// -fopenmp for this benchmark only), over a light loop body of 1e5 and 1e7 items.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "vokra_core/utils/parallel_for.h"
#include "vokra_core/utils/task_scheduler.h"

namespace {

constexpr int kThreads = 4;

// A few flops per item, so that the loop's own cost shows beside the work.
inline void Work(const float* in, float* out, int first, int last) {
    for (int i = first; i < last; ++i) out[i] = std::sqrt(in[i] * 1.5f + 2.0f);
}

struct Data {
    explicit Data(int count) : in(static_cast<size_t>(count)), out(static_cast<size_t>(count)) {
        for (int i = 0; i < count; ++i) in[static_cast<size_t>(i)] = static_cast<float>(i);
    }
    std::vector<float> in;
    std::vector<float> out;
};

void BM_ParallelForRange(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    Data data(count);
    // The caller runs chunks too: it and three workers make the four threads.
    vokra::TaskScheduler scheduler(kThreads - 1);
    for (auto _ : state) {
        vokra::ParallelForRange("bench", 0, count, 1024, vokra::kMaxParallelBatch,
                                [&](int first, int last) { Work(data.in.data(), data.out.data(), first, last); });
        benchmark::DoNotOptimize(data.out.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ParallelForRange)->Arg(100000)->Arg(10000000)->UseRealTime();

void BM_OpenMpParallelFor(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    Data data(count);
    const float* in = data.in.data();
    float* out = data.out.data();
    for (auto _ : state) {
#pragma omp parallel for num_threads(kThreads) schedule(static)
        for (int i = 0; i < count; ++i) Work(in, out, i, i + 1);
        benchmark::DoNotOptimize(data.out.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_OpenMpParallelFor)->Arg(100000)->Arg(10000000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

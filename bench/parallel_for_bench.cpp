// ParallelForRange beside OpenMP's parallel for (built with -fopenmp for this benchmark only) on
// 2, 4 and 8 threads, and beside the plain serial loop, over a light loop body of 1e3 to 1e7
// items; the OneItemBatch form asks for batches of a single item, as fine-grained callers do.
// The "AfterIdle" forms sleep 5 ms between loops, long enough for every worker to go to sleep,
// which is what a loop meets after the program did something else. OpenMP's threads may not
// be: libgomp spins 300,000 pauses by default, about 6 ms at the 21 ns a pause takes here.
//
// For medians that both sides measured under the same load:
//   parallel_for_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

#include "peer_ratio.h"
#include "vokra_core/utils/parallel_for.h"
#include "vokra_core/utils/task_scheduler.h"

namespace {

constexpr std::chrono::milliseconds kIdle{5};

// A few flops per item, so that the loop's own cost shows beside the work.
inline void Work(const float* in, float* out, int first, int last) {
    for (int i = first; i < last; ++i) out[i] = std::sqrt(in[i] * 1.5f + 2.0f);
}

// The serial loop and ParallelForRange's pieces run this one copy of the work: inlined into each,
// the two were compiled apart, and after idle the serial copy took 26 to 28 us for 10^4 items
// where the same work out of line took 18 to 23 us, which flattered the parallel loop.
[[gnu::noinline]] void WorkOutOfLine(const float* in, float* out, int first, int last) { Work(in, out, first, last); }

struct Data {
    explicit Data(int count) : in(static_cast<size_t>(count)), out(static_cast<size_t>(count)) {
        for (int i = 0; i < count; ++i) in[static_cast<size_t>(i)] = static_cast<float>(i);
    }
    std::vector<float> in;
    std::vector<float> out;
};

std::chrono::nanoseconds IdleFor(bool idle) { return idle ? std::chrono::nanoseconds(kIdle) : std::chrono::nanoseconds(0); }

// Arguments: thread count (the caller counts as one), item count.
void RunParallelForRange(benchmark::State& state, bool idle, int minBatch = 1024) {
    const auto threads = static_cast<int>(state.range(0));
    const auto count = static_cast<int>(state.range(1));
    Data data(count);
    vokra::TaskScheduler scheduler(threads - 1);
    bench::TimeIterations(
        state,
        [&] {
            vokra::ParallelForRange("bench", 0, count, minBatch, vokra::kMaxParallelBatch,
                                    [&](int first, int last) { WorkOutOfLine(data.in.data(), data.out.data(), first, last); });
            benchmark::DoNotOptimize(data.out.data());
            return true;
        },
        IdleFor(idle));
    state.SetItemsProcessed(state.iterations() * count);
}

#if VOKRA_PEER_OPENMP
void RunOpenMp(benchmark::State& state, bool idle) {
    const auto threads = static_cast<int>(state.range(0));
    const auto count = static_cast<int>(state.range(1));
    Data data(count);
    const float* in = data.in.data();
    float* out = data.out.data();
    bench::TimeIterations(
        state,
        [&] {
#pragma omp parallel for num_threads(threads) schedule(static)
            for (int i = 0; i < count; ++i) Work(in, out, i, i + 1);
            benchmark::DoNotOptimize(data.out.data());
            return true;
        },
        IdleFor(idle));
    state.SetItemsProcessed(state.iterations() * count);
}
#endif

void RunSerial(benchmark::State& state, bool idle) {
    const auto count = static_cast<int>(state.range(1));
    Data data(count);
    bench::TimeIterations(
        state,
        [&] {
            WorkOutOfLine(data.in.data(), data.out.data(), 0, count);
            benchmark::DoNotOptimize(data.out.data());
            return true;
        },
        IdleFor(idle));
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_ParallelForRange(benchmark::State& state) { RunParallelForRange(state, false); }
// The thread count is unused; it keeps the names in step with the parallel forms.
void BM_SerialFor(benchmark::State& state) { RunSerial(state, false); }
void BM_ParallelForRangeAfterIdle(benchmark::State& state) { RunParallelForRange(state, true); }
void BM_ParallelForRangeOneItemBatch(benchmark::State& state) { RunParallelForRange(state, false, 1); }
void BM_SerialForAfterIdle(benchmark::State& state) { RunSerial(state, true); }
#if VOKRA_PEER_OPENMP
void BM_OpenMpParallelFor(benchmark::State& state) { RunOpenMp(state, false); }
void BM_OpenMpParallelForAfterIdle(benchmark::State& state) { RunOpenMp(state, true); }
#endif

void Sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"threads", "items"})
        ->ArgsProduct({{2, 4, 8}, {1000, 10000, 100000, 1000000, 10000000}})
        ->UseRealTime();
}

// Every iteration sleeps first: a fixed count keeps the small loops from sleeping for minutes.
void IdleSizes(benchmark::internal::Benchmark* benchmark) {
    Sizes(benchmark);
    benchmark->Iterations(100);
}

void SmallSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"threads", "items"})->ArgsProduct({{2, 4, 8}, {1000, 10000}})->UseRealTime();
}

BENCHMARK(BM_ParallelForRange)->Apply(Sizes);
#if VOKRA_PEER_OPENMP
BENCHMARK(BM_OpenMpParallelFor)->Apply(Sizes);
#endif
BENCHMARK(BM_SerialFor)->Apply(Sizes);
BENCHMARK(BM_ParallelForRangeAfterIdle)->Apply(IdleSizes);
#if VOKRA_PEER_OPENMP
BENCHMARK(BM_OpenMpParallelForAfterIdle)->Apply(IdleSizes);
#endif
BENCHMARK(BM_SerialForAfterIdle)->Apply(IdleSizes);
BENCHMARK(BM_ParallelForRangeOneItemBatch)->Apply(SmallSizes);

}  // namespace

int main(int argc, char** argv) {
    return bench::RunBenchmarksWithRatios(argc, argv,
                                          {{"BM_ParallelForRange/", "BM_OpenMpParallelFor/", "median_us"},
                                           {"BM_ParallelForRange/", "BM_SerialFor/", "median_us"},
                                           {"BM_ParallelForRangeAfterIdle/", "BM_OpenMpParallelForAfterIdle/", "median_us"},
                                           {"BM_ParallelForRangeAfterIdle/", "BM_SerialForAfterIdle/", "median_us"},
                                           {"BM_ParallelForRangeOneItemBatch/", "BM_SerialFor/", "median_us"}});
}

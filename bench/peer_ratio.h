#pragma once

// A benchmark main that, after Google Benchmark's own table, prints for each pair of
// benchmarks (ours beside a peer, matched by the rest of the name after the two prefixes) the
// median of their times and how they compare. On a shared machine the two are only comparable
// when measured in the same run, best with --benchmark_repetitions=N and
// --benchmark_enable_random_interleaving=true, so that both see the same load.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct PeerPair {
    std::string ours;  // name prefix of our benchmark, e.g. "BM_ParallelForRange"
    std::string peer;  // name prefix of the peer's, e.g. "BM_OpenMpParallelFor"
    // A counter holding the time to compare (such as a median latency) instead of the mean
    // real time of an iteration.
    std::string counter;
};

// Runs once() per iteration, after a sleep of idle (untimed) when it is positive, and reports
// the median and the 99th percentile of the calls' durations in the counters median_us and
// p99_us: unlike the mean, the median is not moved by the rare long stalls of a shared or
// virtual machine. once returns false when the work failed.
template <typename Once>
void TimeIterations(benchmark::State& state, Once once, std::chrono::nanoseconds idle = {}) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> nanoseconds;
    for (auto _ : state) {
        if (idle.count() > 0) {
            state.PauseTiming();
            std::this_thread::sleep_for(idle);
            state.ResumeTiming();
        }
        const Clock::time_point start = Clock::now();
        if (!once()) {
            state.SkipWithError("the work failed");
            return;
        }
        nanoseconds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    if (nanoseconds.empty()) return;
    std::sort(nanoseconds.begin(), nanoseconds.end());
    state.counters["median_us"] = nanoseconds[nanoseconds.size() / 2] / 1000.0;
    state.counters["p99_us"] = nanoseconds[nanoseconds.size() * 99 / 100] / 1000.0;
}

namespace detail {

// Seconds per iteration, or the counter, of every repetition of every benchmark.
class SampleReporter : public benchmark::ConsoleReporter {
public:
    explicit SampleReporter(const std::vector<PeerPair>& pairs) : _pairs(pairs) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            const std::string name = run.run_name.str();
            for (const PeerPair& pair : _pairs) {
                if (!name.starts_with(pair.ours) && !name.starts_with(pair.peer)) continue;
                double value = run.real_accumulated_time / static_cast<double>(run.iterations);
                if (!pair.counter.empty()) {
                    const auto counter = run.counters.find(pair.counter);
                    if (counter == run.counters.end()) continue;
                    value = counter->second.value;
                }
                _samples[name].push_back(value);
                const auto tail = run.counters.find("p99_us");
                if (tail != run.counters.end()) _tails[name].push_back(tail->second.value);
                break;
            }
        }
    }

    void PrintRatios() const {
        std::printf("\nOurs beside the peer, medians of each benchmark's repetitions in this run:\n");
        for (const PeerPair& pair : _pairs) {
            for (const auto& [name, ours] : _samples) {
                if (!name.starts_with(pair.ours)) continue;
                const std::string rest = name.substr(pair.ours.size());
                const auto peer = _samples.find(pair.peer + rest);
                if (peer == _samples.end()) continue;
                const double ourMedian = Median(ours);
                const double peerMedian = Median(peer->second);
                const char* unit = pair.counter.empty() ? "us" : pair.counter.c_str();
                const double scale = pair.counter.empty() ? 1e6 : 1.0;
                std::printf("  %s vs %s: ours %.3f %s, peer %.3f %s; ours takes %.3f x the peer's time "
                            "(speed %.3f x the peer's",
                            name.c_str(), (pair.peer + rest).c_str(), ourMedian * scale, unit, peerMedian * scale,
                            unit, ourMedian / peerMedian, peerMedian / ourMedian);
                PrintSpeedRange(ours, peer->second);
                std::printf(")");
                PrintTails(name, pair.peer + rest);
                std::printf("\n");
            }
        }
    }

private:
    // The repetitions ran interleaved, the i-th of each side under about the same load: the
    // spread of their ratios says how far one run's figure can be trusted.
    static void PrintSpeedRange(const std::vector<double>& ours, const std::vector<double>& peer) {
        const size_t count = std::min(ours.size(), peer.size());
        if (count < 2) return;
        std::vector<double> speeds;
        for (size_t i = 0; i < count; ++i) speeds.push_back(peer[i] / ours[i]);
        const auto [low, high] = std::minmax_element(speeds.begin(), speeds.end());
        std::printf(", per repetition %.3f to %.3f", *low, *high);
    }

    void PrintTails(const std::string& ours, const std::string& peer) const {
        const auto ourTails = _tails.find(ours);
        const auto peerTails = _tails.find(peer);
        if (ourTails == _tails.end() || peerTails == _tails.end()) return;
        std::printf("; p99 ours %.3f us, peer %.3f us", Median(ourTails->second), Median(peerTails->second));
    }

    static double Median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
    }

    std::vector<PeerPair> _pairs;
    std::map<std::string, std::vector<double>> _samples;
    std::map<std::string, std::vector<double>> _tails;  // p99_us of each repetition, where reported
};

}  // namespace detail

inline int RunBenchmarksWithRatios(int argc, char** argv, const std::vector<PeerPair>& pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    detail::SampleReporter reporter(pairs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench

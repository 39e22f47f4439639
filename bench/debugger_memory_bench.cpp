// What the debugger keeps resident once the scene it shows shrinks, beside a fresh program showing
// the scene it shrank to, in the same run. Both are the debugger program under the sandbox's
// display, each connected to a server in this process (loopback TCP) that serves the test
// server's crowd scenario: the fresh one the crowd of one actor with a mesh of its own, the
// other 100,000 actors with a mesh each, which on the same connection become that one actor
// alone. Resident memory is VmRSS of /proc/PID/status, sampled every quarter of a second; Mesa's
// software driver keeps its buffers in the process, so what the GPU holds counts too. A scene is
// complete once the largest resident size has not grown by a percent for ten seconds. Counters:
//   fresh_mb      the fresh program with the one actor, once complete
//   peak_mb       the shrinking program with 100,000 actors, at its largest
//   after_mb      the shrinking program 30 s after its server sent the one actor alone
//   ratio         after_mb / fresh_mb; goal: at most 1.3
//   returned_s    when after the shrink it first held at most 1.3 x fresh_mb (-1: never in 30 s)
//   load_before, load_after: /proc/loadavg's one-minute load around the run (8 cores here)
// The crowd moves once a second: at the test server's ten replies a second a loaded machine
// falls behind on 100,000 poses and the server drops the connection, which would start the scene
// over rather than shrink it. A run whose connection dropped is reported as an error.
// With --baseline=PATH another build's program (its bin/vokra_debugger) shrinks the same scene
// too, after ours.
//
// BM_PageReturnBesideAllocations: handing free pages back walks every free block while holding
// each arena; how long that takes for a heap of the shape a shrunk scene leaves (a million
// blocks of 32 to 512 bytes, every 64th kept), and the longest a thread that allocates and frees
// blocks meanwhile, as the frame loop does, waited for one pair (longest_pair_ms), beside
// the same thread's longest pair without a return running (its peer, BM_AllocationsAlone).
// Needs a display and a network of its own: run inside scripts/sandbox.sh.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program_bench_start.h"
#include "support/crowd_scenario.h"
#include "support/private_network.h"
#include "support/program_process.h"
#include "support/scripted_server.h"
#include "support/temp_folder.h"

namespace {

using vokra::dbg::test::ScriptedServer;
using vokra::test::ProgramProcess;
using Clock = std::chrono::steady_clock;
using Scenario = std::function<void(ScriptedServer& server, uint64_t tick)>;

constexpr size_t kLargeCrowd = 100000;
constexpr auto kTick = std::chrono::seconds(1);
constexpr auto kSample = std::chrono::milliseconds(250);
constexpr auto kSettled = std::chrono::seconds(10);
constexpr auto kCompleteTimeout = std::chrono::minutes(5);
constexpr auto kAfterShrink = std::chrono::seconds(30);
constexpr double kGoalRatio = 1.3;
constexpr double kMiB = 1024.0 * 1024.0;

std::string s_baseline;

double LoadAverage() {
    std::ifstream file("/proc/loadavg");
    double load = -1.0;
    file >> load;
    return load;
}

// VmRSS of /proc/PID/status in bytes; nothing once the process is gone.
std::optional<double> ResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    }
    return std::nullopt;
}

// A server in this process that ticks a scenario, which another may take the place of at any
// tick. Ticks count from 0 with every client that arrives, as in the test server program.
class TickingServer {
public:
    explicit TickingServer(Scenario scenario) : _scenario(std::move(scenario)) {}
    ~TickingServer() {
        _stop = true;
        if (_thread.joinable()) _thread.join();
        _server.Stop();
    }

    bool Start() {
        if (!_server.Start(0)) return false;
        _thread = std::thread([this] { Run(); });
        return true;
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(_server.GetPort()); }
    uint64_t Arrivals() const { return _server.GetClientArrivals(); }
    void Replace(Scenario scenario) {
        std::lock_guard<std::mutex> lock(_mutex);
        _scenario = std::move(scenario);
    }

private:
    void Run() {
        uint64_t tick = 0, arrivals = 0;
        while (!_stop) {
            if (const uint64_t now = _server.GetClientArrivals(); now != arrivals) {
                arrivals = now;
                tick = 0;
            }
            if (_server.WaitForClient(0)) {
                std::lock_guard<std::mutex> lock(_mutex);
                _scenario(_server, tick++);
            } else {
                tick = 0;
            }
            std::this_thread::sleep_for(kTick);
        }
    }

    ScriptedServer _server;
    std::mutex _mutex;
    Scenario _scenario;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

Scenario Crowd(size_t actors) {
    vokra::dbg::test::CrowdOptions options;
    options.actors = actors;
    options.distinct = true;
    return vokra::dbg::test::MakeCrowdScenario(options);
}

// The debugger connected to the server, and its resident memory as it goes.
class Watched {
public:
    bool Start(const std::string& program, const TickingServer& server) {
        return _process.Start(program, {"--connect", server.Address()}, _folder.Text(), "debugger");
    }
    // Samples until the largest resident size has not grown by a percent for kSettled; the
    // largest, or nothing when the program ended or the scene never settled.
    std::optional<double> UntilComplete() {
        double largest = 0.0;
        Clock::time_point grown = Clock::now();
        for (const Clock::time_point start = Clock::now(); Clock::now() - start < kCompleteTimeout;) {
            const std::optional<double> now = ResidentBytes(_process.GetPid());
            if (!now || !_process.IsRunning()) return std::nullopt;
            if (*now > largest * 1.01) grown = Clock::now();
            largest = std::max(largest, *now);
            if (Clock::now() - grown >= kSettled) return largest;
            std::this_thread::sleep_for(kSample);
        }
        return std::nullopt;
    }
    // The resident sizes over the time, each with the time it was taken at, from now on.
    std::vector<std::pair<double, double>> Over(Clock::duration time) {
        std::vector<std::pair<double, double>> samples;
        const Clock::time_point start = Clock::now();
        while (Clock::now() - start < time) {
            const std::optional<double> now = ResidentBytes(_process.GetPid());
            if (!now) break;
            samples.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(), *now);
            std::this_thread::sleep_for(kSample);
        }
        return samples;
    }
    bool IsRunning() { return _process.IsRunning(); }

private:
    vokra::test::TempFolder _folder{"memory_bench"};
    ProgramProcess _process;
};

// The fresh program's resident size with the one actor, measured once per run.
std::optional<double> FreshResident(const std::string& program) {
    TickingServer server(Crowd(1));
    Watched fresh;
    if (!server.Start() || !fresh.Start(program, server)) return std::nullopt;
    return fresh.UntilComplete();
}

void BM_ShrunkSceneBesideFresh(benchmark::State& state, std::string program) {
    const double loadBefore = LoadAverage();
    for (auto _ : state) {
        const std::optional<double> fresh = FreshResident(program);
        if (!fresh) {
            state.SkipWithError("the fresh program did not show its scene");
            return;
        }
        TickingServer server(Crowd(kLargeCrowd));
        Watched shrinking;
        if (!server.Start() || !shrinking.Start(program, server)) {
            state.SkipWithError("the program or its server did not start");
            return;
        }
        const std::optional<double> peak = shrinking.UntilComplete();
        if (!peak) {
            state.SkipWithError("the large scene never settled");
            return;
        }
        server.Replace(Crowd(1));
        const std::vector<std::pair<double, double>> samples = shrinking.Over(kAfterShrink);
        if (!shrinking.IsRunning() || samples.empty()) {
            state.SkipWithError("the program ended");
            return;
        }
        if (server.Arrivals() != 1) {
            state.SkipWithError("the connection dropped: the scene started over instead of shrinking");
            return;
        }
        double returned = -1.0;
        for (const auto& [seconds, bytes] : samples) {
            if (bytes <= kGoalRatio * *fresh) {
                returned = seconds;
                break;
            }
        }
        const double after = samples.back().second;
        state.counters["fresh_mb"] = *fresh / kMiB;
        state.counters["peak_mb"] = *peak / kMiB;
        state.counters["after_mb"] = after / kMiB;
        state.counters["ratio"] = after / *fresh;
        state.counters["returned_s"] = returned;
    }
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = LoadAverage();
}

// A heap of many small blocks of which few stay, scattered.
struct ScatteredHeap {
    static constexpr size_t kBlocks = 1000000;
    static constexpr size_t kKeepEvery = 64;
    std::vector<void*> kept;

    ScatteredHeap() {
        std::vector<void*> blocks(kBlocks);
        for (size_t i = 0; i < kBlocks; ++i) {
            const size_t bytes = 32 + (i * 2654435761u) % 481;
            blocks[i] = std::malloc(bytes);
            static_cast<char*>(blocks[i])[0] = 1;
        }
        for (size_t i = 0; i < kBlocks; ++i) {
            if (i % kKeepEvery == 0) {
                kept.push_back(blocks[i]);
            } else {
                std::free(blocks[i]);
            }
        }
    }
    ~ScatteredHeap() {
        for (void* block : kept) std::free(block);
    }
};

// The longest malloc and free of a block in a loop until stop, in milliseconds. The sizes reach
// past the thread's own cache of small blocks (1 KiB), so that some take the arena's lock, as
// the frame loop's larger arrays do.
double LongestPair(const std::atomic<bool>& stop) {
    double longest = 0.0;
    for (size_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        const Clock::time_point start = Clock::now();
        void* block = std::malloc(64 + (i * 2654435761u) % 16384);
        static_cast<char*>(block)[0] = 1;
        std::free(block);
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return longest;
}

// The pages go back on another thread while this one allocates, as the viewport does.
void BM_PageReturnBesideAllocations(benchmark::State& state) {
    const double load = LoadAverage();
    double trimMs = 0.0, longest = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        const ScatteredHeap heap;
        std::atomic<bool> stop{false};
        state.ResumeTiming();
        std::thread returner([&] {
            const Clock::time_point start = Clock::now();
            malloc_trim(0);
            trimMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            stop = true;
        });
        longest = std::max(longest, LongestPair(stop));
        returner.join();
    }
    state.counters["trim_ms"] = benchmark::Counter(trimMs, benchmark::Counter::kAvgIterations);
    state.counters["longest_pair_ms"] = longest;
    state.counters["load_before"] = load;
}

// The same heap and the same loop for as long, without a return: the loop's own longest pair on
// this machine now.
void BM_AllocationsAlone(benchmark::State& state) {
    const double load = LoadAverage();
    double longest = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        const ScatteredHeap heap;
        std::atomic<bool> stop{false};
        state.ResumeTiming();
        std::thread timer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
        longest = std::max(longest, LongestPair(stop));
        timer.join();
    }
    state.counters["longest_pair_ms"] = longest;
    state.counters["load_before"] = load;
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::StartProgramBenchmark(argc, argv, s_baseline)) return 1;
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "needs a display: run inside scripts/sandbox.sh\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_ShrunkSceneBesideFresh", BM_ShrunkSceneBesideFresh, std::string(VOKRA_DEBUGGER))
        ->Unit(benchmark::kSecond)
        ->Iterations(1);
    if (!s_baseline.empty()) {
        benchmark::RegisterBenchmark("BM_ShrunkSceneBesideFresh/baseline", BM_ShrunkSceneBesideFresh, s_baseline)
            ->Unit(benchmark::kSecond)
            ->Iterations(1);
    }
    benchmark::RegisterBenchmark("BM_PageReturnBesideAllocations", BM_PageReturnBesideAllocations)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("BM_AllocationsAlone", BM_AllocationsAlone)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The debugger's CPU use as a person meets it, over 10 s under an Xvfb screen of 1280 x 720, in
// three states: not connected (the Connect dialog open, as the program starts without an
// address); connected to the test server's `actors` scenario, paused, with nothing changing; and
// that scenario playing (Play pressed in the Viewport panel). Goal: the two idle states at most
// 10 % of one core.
//
// With --baseline=PATH the same states run with that program too, each baseline run beside ours
// in the same run, so a loaded machine weighs on both alike: build today's main in a folder of its
// own and give its bin/vokra_debugger. Frames are counted from outside by a small library
// preloaded into each program, which sees its calls of GLFW's event poll (one a frame) and buffer
// swap. Counters, per run:
//   cpu_percent     the program's user and system time over the 10 s, in % of one core
//   frames_per_s    passes through the frame loop per second; frame_ms is their mean length
//   frame_p95_ms    the 95th percentile of the frames' lengths, frame_max_ms the longest
//   swaps_per_s     frames that reached the screen
// Goal for playing: frame_ms and frame_p95_ms no worse than the baseline's.
// Needs root for a network of its own (run inside scripts/sandbox.sh), Xvfb and xdotool.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_counter_shim.h"
#include "program_window.h"
#include "support/private_network.h"
#include "support/program_process.h"
#include "support/temp_folder.h"

namespace {

using vokra::bench::FrameCounters;
using vokra::test::ProgramProcess;
using Clock = std::chrono::steady_clock;

constexpr int kMeasureSeconds = 10;
constexpr int kSettleSeconds = 3;

enum class State { NotConnected, ConnectedPaused, Playing };

std::string s_baseline;
std::optional<vokra::test::StepControlPoints> s_controls;

// The program's user and system time so far, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A file of FrameCounters that the preloaded counter maps, mapped here too.
class CounterFile {
public:
    CounterFile() {
        const int fd = open(_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return;
        if (ftruncate(fd, sizeof(FrameCounters)) == 0) {
            void* memory = mmap(nullptr, sizeof(FrameCounters), PROT_READ, MAP_SHARED, fd, 0);
            if (memory != MAP_FAILED) _counters = static_cast<const FrameCounters*>(memory);
        }
        close(fd);
    }
    ~CounterFile() {
        if (_counters != nullptr) munmap(const_cast<FrameCounters*>(_counters), sizeof(FrameCounters));
    }
    const std::string& Path() const { return _path; }
    const FrameCounters* Get() const { return _counters; }

private:
    const vokra::test::TempFolder _folder{"cpu_bench"};
    const std::string _path = _folder.Path("frames").string();
    const FrameCounters* _counters = nullptr;
};

// Waits for a line of the program's output holding the part, and gives that line from the part on.
bool WaitForOutput(const ProgramProcess& program, const std::string& part, std::string* line = nullptr) {
    if (!program.WaitForOutput(part, 30000)) return false;
    const std::string out = program.ReadOutput();
    const size_t at = out.find(part);
    if (line != nullptr) *line = out.substr(at, out.find('\n', at) - at);
    return true;
}

// An Xvfb screen of 1280 x 720 for the whole run, on the first free display from :70.
class Screen {
public:
    bool Start() {
        for (int display = 70; display < 100; ++display) {
            const std::string number = std::to_string(display);
            const std::filesystem::path socket = std::filesystem::path("/tmp/.X11-unix") / ("X" + number);
            const std::string name = ":" + number;
            if (std::filesystem::exists(socket)) continue;
            if (!_xvfb.Start("/usr/bin/Xvfb", {name, "-screen", "0", "1280x720x24", "-nolisten", "tcp"}, _dir, "xvfb")) continue;
            for (int i = 0; i < 100 && _xvfb.IsRunning(); ++i) {
                if (std::filesystem::exists(socket)) {
                    setenv("DISPLAY", name.c_str(), 1);
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            _xvfb.Kill();
        }
        return false;
    }

private:
    const vokra::test::TempFolder _folder{"cpu_bench_screen"};
    const std::string _dir = _folder.Text();
    ProgramProcess _xvfb;
};

struct Window {
    size_t passes = 0;
    uint64_t swaps = 0;
    std::vector<double> frameMs;
};

void SetCounters(benchmark::State& bench, double cpuSeconds, double seconds, const Window& window) {
    std::vector<double> frames = window.frameMs;
    std::sort(frames.begin(), frames.end());
    double sum = 0.0;
    for (const double ms : frames) sum += ms;
    bench.counters["cpu_percent"] = 100.0 * cpuSeconds / seconds;
    bench.counters["frames_per_s"] = static_cast<double>(window.passes) / seconds;
    bench.counters["swaps_per_s"] = static_cast<double>(window.swaps) / seconds;
    if (frames.empty()) return;
    bench.counters["frame_ms"] = sum / static_cast<double>(frames.size());
    bench.counters["frame_p95_ms"] = frames[std::min(frames.size() - 1, frames.size() * 95 / 100)];
    bench.counters["frame_max_ms"] = frames.back();
}

// The frames of the window between two looks at the counters.
Window FramesBetween(const FrameCounters& before, const FrameCounters& after) {
    Window window;
    window.passes = after.passes - before.passes;
    window.swaps = after.swaps - before.swaps;
    const uint64_t first = after.passes > vokra::bench::kPassRing ? std::max(before.passes + 1, after.passes - vokra::bench::kPassRing + 1)
                                                                   : before.passes + 1;
    for (uint64_t pass = first; pass <= after.passes; ++pass) {
        window.frameMs.push_back(static_cast<double>(after.passIntervalNs[pass % vokra::bench::kPassRing]) / 1e6);
    }
    return window;
}

void BM_DebuggerCpu(benchmark::State& bench, State state, std::string program) {
    const vokra::test::TempFolder folder("cpu_bench_run");
    const std::string workDir = folder.Text();
    ProgramProcess server;
    std::vector<std::string> args;
    std::string address;
    if (state != State::NotConnected) {
        std::string line;
        if (!server.Start(VOKRA_TEST_SERVER, {"actors", "0", "120"}, workDir, "server") ||
            !WaitForOutput(server, "Serving scenario actors on ", &line)) {
            bench.SkipWithError("the test server did not start");
            return;
        }
        address = line.substr(line.rfind(' ') + 1);
        args = {"--connect", address};
    }
    const CounterFile counters;
    if (counters.Get() == nullptr) {
        bench.SkipWithError("no counter file");
        return;
    }
    ProgramProcess debugger;
    setenv("LD_PRELOAD", VOKRA_FRAME_COUNTER_SHIM, 1);
    setenv(vokra::bench::kFrameCounterFileVariable, counters.Path().c_str(), 1);
    const bool started = debugger.Start(program, args, workDir, "debugger");
    unsetenv("LD_PRELOAD");
    unsetenv(vokra::bench::kFrameCounterFileVariable);
    const std::string title = state == State::NotConnected ? "Vokra Debugger - No Connection"
                                                           : "Vokra Debugger - Connected to " + address;
    const vokra::test::ProgramWindow window(started ? vokra::test::WaitForWindow(debugger, title) : "", workDir);
    if (window.Id().empty()) {
        bench.SkipWithError(("no window titled " + title).c_str());
        return;
    }
    if (state == State::Playing) {
        if (!s_controls || !s_controls->play || !window.Click(*s_controls->play, "play") ||
            !WaitForOutput(server, "request: step 1 mode=Play")) {
            bench.SkipWithError("Play could not be pressed");
            return;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));

    for (auto _ : bench) {
        const FrameCounters before = *counters.Get();
        const double cpuBefore = CpuSeconds(debugger.GetPid());
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
        const double cpu = CpuSeconds(debugger.GetPid()) - cpuBefore;
        const FrameCounters after = *counters.Get();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        bench.SetIterationTime(seconds);
        SetCounters(bench, cpu, seconds, FramesBetween(before, after));
    }
    debugger.Kill();
    server.Kill();
}

// Today's build first, then ours, state by state.
void RegisterRuns() {
    const std::pair<State, const char*> states[] = {{State::NotConnected, "not_connected"},
                                                    {State::ConnectedPaused, "connected_paused"},
                                                    {State::Playing, "playing"}};
    for (const auto& [state, name] : states) {
        std::vector<std::pair<std::string, std::string>> programs;
        if (!s_baseline.empty()) programs.push_back({"today", s_baseline});
        programs.push_back({"ours", VOKRA_DEBUGGER});
        for (const auto& [label, program] : programs) {
            benchmark::RegisterBenchmark(("DebuggerCpu/" + std::string(name) + "/" + label).c_str(), BM_DebuggerCpu, state,
                                         program)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--baseline=", 0) == 0) {
            s_baseline = argument.substr(11);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (!vokra::test::EnterPrivateNetwork()) {
        std::fprintf(stderr, "needs a network of its own: run inside scripts/sandbox.sh\n");
        return 1;
    }
    Screen screen;
    if (!screen.Start()) {
        std::fprintf(stderr, "Xvfb could not start\n");
        return 1;
    }
    // The Play button of the default layout at the program's window size, as the GUI lays it out.
    s_controls = vokra::test::ProbeStepControlPoints();
    RegisterRuns();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

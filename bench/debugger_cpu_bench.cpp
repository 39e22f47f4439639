// The debugger's CPU use as a person meets it, over 10 s under an Xvfb screen of the window's
// own 1920 x 1080, in four states at rest and one at work: not connected (the Connect dialog
// open, as the program starts without an address); connected to the test server's `actors`
// scenario, paused, with nothing changing; the same with the Terminal's command line holding the
// keyboard (as it does after every command), measured once its caret has stopped blinking; waiting for a server that is
// not up yet (`--connect` to a port where nothing listens: the retry indicator moves); and the
// scenario playing (Play pressed in the Viewport panel). A state at rest is measured once the
// program's frame loop spends most of its time waiting for input. Goal: each state at rest at
// most 5 % of one core.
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
//
// PushToPixels: how long a change the server sends takes to reach the screen, with 1 actor and
// with 20,000. A server in this process (over loopback TCP) moves one actor of its scene into the
// Viewport's middle and out of it again, 20 times, each after the window has been still for long
// enough to wait for input; a few of the screen's pixels where the actor shows are read straight
// from the X server until they change. Beside it in the same run, the protocol's ping over the
// same loopback to the same server (loopback_rtt_*), the floor for anything the server sends, and
// the part that the idle wait takes: from the sending to the start of the frame that takes it
// (wake_*). The counter sees which frame put the change on the screen: late_frames counts the
// changes that a later frame than the one that took them showed, which is every change whose 3D
// frame takes longer than the pass that started it: the GUI goes on meanwhile and shows the
// frame once it is complete. Goal: p50 and p90 within one 3D frame (as BM_ViewportRender of
// debugger_frame_bench measures it) plus one frame of the display (16.7 ms at 60 Hz) plus that
// floor.
//
// Responsiveness: how the window answers while a heavy scene streams in, whatever its 3D frame
// costs: the test server's `crowd` of 20,000 moving actors, and one actor with 100,000 debug
// lines that change in each of its 20 replies a second. Counters: pass_p50_ms, pass_p90_ms and
// pass_max_ms, the gaps between the frame loop's passes over 10 s; command_p50_ms and
// command_p90_ms, from the Enter of a typed `ping` to the server's receipt of it, over 10
// commands a second apart (a command the program lost counts as 10 s). Goals: with the crowd,
// passes at p50 <= 100 ms and commands at p50 <= 500 ms; with the debug lines, passes at p50 <=
// 250 ms. The same test server serves both programs.
//
// ForwardedFlood and SlowPings: whether the window keeps answering while it is given a flood of
// 30,000 forwarded `--connect` command lines, and while the six answers of a `ping` typed into
// its Terminal each come 2.9 s after their request; the gaps between the main loop's passes are
// counted (see each). Goal: no gap over 0.5 s.
// DiscoveryFlood: the debugger's CPU while 20,000 discovery answers a second, each naming
// another server, come to the socket of its Connect dialog's probe, as anyone on the network can
// send them: with the dialog open (as the program starts without an address), and after the
// dialog was cancelled with Escape. A peer in this process takes the probe on the discovery port
// and floods its sender over loopback. Counters: cpu_percent as above, discovery_thread_percent
// (the part of the threads named "Vokra Net Discovery"), answers_per_s (sent), frames_per_s and
// swaps_per_s. Goals: at most 5 % of one core with the dialog closed, 20 % with it open.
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
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_bench_start.h"
#include "frame_counter_shim.h"
#include "program_window.h"
#include "screen_pixels.h"
#include "support/command_line_forwarder.h"
#include "support/discovery_peer.h"
#include "support/private_network.h"
#include "support/program_process.h"
#include "support/protocol_fixtures.h"
#include "support/scripted_server.h"
#include "support/small_meshes.h"
#include "support/temp_folder.h"
#include "support/whole_file.h"
#include "vokra_core/net/message_client.h"
#include "vokra_core/net/server_discovery.h"

namespace {

using vokra::bench::FrameCounters;
using vokra::test::ProgramProcess;
using vokra::test::ShowsConnectDialog;
using Clock = std::chrono::steady_clock;

constexpr int kMeasureSeconds = 10;
constexpr int kSettleSeconds = 3;
// At rest is once the frame loop has spent most of a while waiting for input: on a loaded machine
// the program's first frames (the renderer's start, the first scene) can run past the settling
// time, and counting them would weigh its start as rest.
constexpr auto kRestWindow = std::chrono::seconds(2);
constexpr double kRestWaitShare = 0.5;
constexpr auto kRestTimeout = std::chrono::seconds(60);

enum class State { NotConnected, ConnectedPaused, CommandLineFocused, WaitingForServer, Playing };

// Nothing listens there: the debugger keeps waiting for a server.
const char* const kAbsentServer = "127.0.0.1:9";

std::string s_baseline;
std::optional<vokra::test::StepControlPoints> s_controls;
std::optional<ImVec2> s_commandLine;
std::optional<vokra::test::MenuPoints> s_menu;

// The user and system time so far of a process or of one of its threads, in seconds, from its
// stat file; its command name (a thread's name) when asked.
double StatCpuSeconds(const std::string& statPath, std::string* name = nullptr) {
    const std::string text = vokra::test::ReadWholeFile(statPath);
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return 0.0;
    if (name != nullptr) *name = text.substr(open + 1, close - open - 1);
    // The fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The program's user and system time so far, in seconds.
double CpuSeconds(pid_t pid) { return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

// The same, of the program's threads of that name that run now.
double ThreadCpuSeconds(pid_t pid, const std::string& threadName) {
    double seconds = 0.0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string name;
        const double taskSeconds = StatCpuSeconds((task.path() / "stat").string(), &name);
        // The kernel keeps the first 15 bytes of a thread's name.
        if (name == threadName.substr(0, 15)) seconds += taskSeconds;
    }
    return seconds;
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

// Starts the program with the frame counter preloaded into it, counting into the file.
bool StartCounted(ProgramProcess& process, const std::string& program, const std::vector<std::string>& args,
                  const std::string& workDir, const CounterFile& counters) {
    setenv("LD_PRELOAD", VOKRA_FRAME_COUNTER_SHIM, 1);
    setenv(vokra::bench::kFrameCounterFileVariable, counters.Path().c_str(), 1);
    const bool started = process.Start(program, args, workDir, "debugger");
    unsetenv("LD_PRELOAD");
    unsetenv(vokra::bench::kFrameCounterFileVariable);
    return started;
}

// Waits for a line of the program's output holding the part, and gives that line from the part on.
bool WaitForOutput(const ProgramProcess& program, const std::string& part, std::string* line = nullptr) {
    if (!program.WaitForOutput(part, 30000)) return false;
    const std::string out = program.ReadOutput();
    const size_t at = out.find(part);
    if (line != nullptr) *line = out.substr(at, out.find('\n', at) - at);
    return true;
}

// An Xvfb screen of 1920 x 1080 for the whole run, on the first free display from :70.
class Screen {
public:
    bool Start() {
        for (int display = 70; display < 100; ++display) {
            const std::string number = std::to_string(display);
            const std::filesystem::path socket = std::filesystem::path("/tmp/.X11-unix") / ("X" + number);
            const std::string name = ":" + number;
            if (std::filesystem::exists(socket)) continue;
            if (!_xvfb.Start("/usr/bin/Xvfb", {name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, _dir, "xvfb")) continue;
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

uint64_t NowNs(Clock::time_point t) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// The share of the window of time up to now that the frame loop spent waiting for input, read
// from the passes' start times (walked back from the last one) and the moments their waits
// ended. A loop at rest is inside a wait most of the time, and that wait's end is not written
// yet (its slot holds a pass of an earlier lap): it counts as waiting until now. Read only from
// the passes that were over, a program at rest looked busy unless a look fell into the short
// work of one of its frames.
double WaitShare(const FrameCounters& counters, uint64_t nowNs, uint64_t windowNs) {
    if (counters.passes < 2) return 0.0;
    uint64_t start = counters.lastPassNs;
    if (nowNs < start) return 0.0;
    uint64_t waited = 0;
    const uint64_t oldest = counters.passes > vokra::bench::kPassRing ? counters.passes - vokra::bench::kPassRing + 2 : 2;
    for (uint64_t pass = counters.passes; pass >= oldest && nowNs - start < windowNs; --pass) {
        const uint64_t taken = counters.eventsTakenNs[pass % vokra::bench::kPassRing];
        if (taken >= start) {
            waited += taken - start;
        } else if (pass == counters.passes) {
            waited += nowNs - start;
        }
        start -= counters.passIntervalNs[pass % vokra::bench::kPassRing];
    }
    return nowNs - start < windowNs ? 0.0 : static_cast<double>(waited) / static_cast<double>(nowNs - start);
}

// Waits for the settling time and then until the program is at rest; false if it never was.
bool SettleToRest(const CounterFile& counters, std::chrono::milliseconds settle) {
    std::this_thread::sleep_for(settle);
    const auto windowNs = static_cast<uint64_t>(std::chrono::nanoseconds(kRestWindow).count());
    for (const Clock::time_point start = Clock::now(); Clock::now() - start < kRestTimeout;) {
        const FrameCounters snapshot = *counters.Get();
        if (WaitShare(snapshot, NowNs(Clock::now()), windowNs) >= kRestWaitShare) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// A click into the Terminal's command line and `ping` run there, as a person does: the line
// keeps the keyboard for the next one. A click that a slow frame let slip is given again; pinged
// says whether the server got the ping.
bool PingFromCommandLine(const vokra::test::ProgramWindow& window, const std::function<bool()>& pinged) {
    if (!s_commandLine) return false;
    const std::string id = window.Id();
    for (int round = 0; round < 3; ++round) {
        if (!imguios_test::RunCommand("xdotool mousemove --window " + id + " " + vokra::test::Point(*s_commandLine) +
                                      " sleep 0.5 click --window " + id + " 1 sleep 0.5")) {
            return false;
        }
        if (!window.Key("ctrl+a BackSpace") || !window.Type("ping") || !window.Key("Return")) return false;
        if (pinged()) return true;
    }
    return false;
}

void BM_DebuggerCpu(benchmark::State& bench, State state, std::string program) {
    const vokra::test::TempFolder folder("cpu_bench_run");
    const std::string workDir = folder.Text();
    ProgramProcess server;
    std::vector<std::string> args;
    std::string address;
    if (state == State::WaitingForServer) {
        address = kAbsentServer;
        args = {"--connect", address};
    } else if (state != State::NotConnected) {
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
    const bool started = StartCounted(debugger, program, args, workDir, counters);
    const std::string title = state == State::NotConnected       ? "Vokra Debugger - No Connection"
                              : state == State::WaitingForServer ? "Vokra Debugger - Waiting for " + address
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
    if (state == State::CommandLineFocused &&
        !PingFromCommandLine(window, [&] { return server.WaitForOutput("request: ping", 5000); })) {
        bench.SkipWithError("the command line did not run a command");
        return;
    }
    // At rest with the command line focused is once its caret has stopped blinking, as it does
    // ten seconds after the last key.
    const std::chrono::seconds settle(kSettleSeconds + (state == State::CommandLineFocused ? 8 : 0));
    if (state == State::Playing) {
        std::this_thread::sleep_for(settle);
    } else if (!SettleToRest(counters, settle)) {
        bench.SkipWithError("the program never came to rest");
        return;
    }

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

namespace protocol = vokra::dbg::protocol;

constexpr uint64_t kPushScene = 1;
constexpr uint64_t kProbeHandle = 100;
constexpr int kPushChanges = 20;
// Longer than the shell's half second of frames after the last change, and then until the
// program is at rest: each change meets a window that waits for input.
constexpr auto kStill = std::chrono::milliseconds(900);

// The scene: the probe, a cube of 0.4 units, at the point the camera starts looking at or far
// off to the side, and the rest of the crowd as cubes of 0.024 units on a floor in view below
// and behind it, apart from one another as the bodies of a pile are. The meshes' data goes with
// the first reply only; later ones carry empty ranges of the same mesh version and every actor's
// pose, as a running simulation sends.
protocol::SceneSyncReply ActorReply(bool inView, bool withMesh, int actors) {
    protocol::SceneSyncReply reply = vokra::dbg::test::MakeActorsReply(kPushScene);
    const vokra::test::small_mesh::IndexedMesh probe = vokra::test::small_mesh::Cube(0.2f);
    const vokra::test::small_mesh::IndexedMesh body = vokra::test::small_mesh::Cube(0.012f);
    std::vector<float> coordinates = probe.positions;
    coordinates.insert(coordinates.end(), body.positions.begin(), body.positions.end());
    std::vector<int32_t> connectivity = probe.indices;
    connectivity.insert(connectivity.end(), body.indices.begin(), body.indices.end());
    vokra::dbg::test::SetMeshData(reply, coordinates, connectivity, 1);
    const auto ranges = [&](size_t first, size_t end) {
        return withMesh ? vokra::dbg::test::RangePair{static_cast<int32_t>(first), static_cast<int32_t>(end)}
                        : vokra::dbg::test::RangePair{0, 0};
    };
    vokra::dbg::test::AddActorWithRanges(reply, kProbeHandle, ranges(0, probe.positions.size()),
                                         ranges(0, probe.indices.size()));
    reply.actors->back().position = {inView ? 0.0f : 500.0f, 0.25f, 0.0f};
    constexpr int kRow = 142;
    constexpr float kSpacing = 0.04f;
    for (int i = 1; i < actors; ++i) {
        vokra::dbg::test::AddActorWithRanges(reply, kProbeHandle + static_cast<uint64_t>(i),
                                             ranges(probe.positions.size(), coordinates.size()),
                                             ranges(probe.indices.size(), connectivity.size()));
        reply.actors->back().position = {0.5f + kSpacing * static_cast<float>(i / kRow),
                                         kSpacing * static_cast<float>(i % kRow - kRow / 2), -0.3f};
    }
    return reply;
}

// Where the actor shows: the middle of the Viewport's pixels that differ between the screen with
// it and without it (the cube is convex, so its middle is on it), as the top left corner of a
// 5 x 5 square.
struct Probe {
    int x = 0, y = 0;
};
std::optional<Probe> FindChange(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width,
                                const ImRect& area) {
    long long sumX = 0, sumY = 0, count = 0;
    for (int y = static_cast<int>(area.Min.y); y < static_cast<int>(area.Max.y); ++y) {
        for (int x = static_cast<int>(area.Min.x); x < static_cast<int>(area.Max.x); ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            if (a[i] == b[i]) continue;
            sumX += x;
            sumY += y;
            ++count;
        }
    }
    if (count < 100) return std::nullopt;
    return Probe{static_cast<int>(sumX / count) - 2, static_cast<int>(sumY / count) - 2};
}

// The protocol's ping to the server, answered on its delivering thread: the loopback floor.
std::vector<double> PingRoundTrips(uint16_t port, int count) {
    vokra::net::MessageClient client;
    client.Register<protocol::LogMessage>({});
    client.Register<protocol::PingReply>({});
    client.Register<protocol::PingRequest>({});
    client.Register<protocol::SceneAddRemove>({});
    client.Register<protocol::SceneStepReply>({});
    client.Register<protocol::SceneStepRequest>({});
    client.Register<protocol::SceneSyncReply>({});
    client.Register<protocol::SceneSyncRequest>({});
    client.Register<protocol::WelcomeMessage>({});
    client.SetVersion(client.ComputeProtocolHash());
    client.Connect("127.0.0.1", port);
    std::vector<double> microseconds;
    for (int i = 0; i < 200 && client.GetStatus() != vokra::net::SocketStatus::Connected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < count; ++i) {
        vokra::Error error;
        protocol::PingRequest request;
        const Clock::time_point start = Clock::now();
        client.SendRequest<protocol::PingRequest, protocol::PingReply>(request, error, 3.0);
        if (!error.IsOK()) break;
        microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    client.Disconnect();
    return microseconds;
}

// The pass that takes the change: the first whose window events were taken after the program's
// first wake since the sending (after the sending itself for a program that does not wake).
std::optional<uint64_t> TakingPass(const FrameCounters& counters, uint64_t passBefore, uint64_t wakesBefore,
                                   Clock::time_point sent) {
    uint64_t after = NowNs(sent);
    if (counters.wakes > wakesBefore) after = std::max(after, counters.wakeNs[(wakesBefore + 1) % vokra::bench::kPassRing]);
    for (uint64_t pass = passBefore; pass <= counters.passes; ++pass) {
        if (counters.eventsTakenNs[pass % vokra::bench::kPassRing] >= after) return pass;
    }
    return std::nullopt;
}

// The last present that was over when the screen was seen to show the change: its pass and when
// it returned.
struct Present {
    uint64_t pass = 0;
    uint64_t ns = 0;
};
std::optional<Present> ShowingPresent(const FrameCounters& counters, uint64_t swapsBefore, Clock::time_point seen) {
    std::optional<Present> present;
    for (uint64_t swap = swapsBefore + 1; swap <= counters.swaps; ++swap) {
        const uint64_t ns = counters.presentNs[swap % vokra::bench::kPassRing];
        if (ns > NowNs(seen)) break;
        present = Present{counters.presentPass[swap % vokra::bench::kPassRing], ns};
    }
    return present;
}

double Percentile(std::vector<double> values, int percent) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<size_t>(percent) / 100)];
}

// Where the probe shows once the scene has come: the screen at rest with the probe out of view,
// then in view, as soon as its pixels differ and the program is at rest again. A loaded machine
// takes seconds over the first frames of a large scene.
std::optional<Probe> FindProbe(vokra::dbg::test::ScriptedServer& server, const vokra::bench::ScreenPixels& screen,
                               const CounterFile& counters, int actors) {
    constexpr int kWidth = 1920, kHeight = 1080;
    if (!s_menu) return std::nullopt;
    server.Send(ActorReply(false, true, actors));
    if (!SettleToRest(counters, std::chrono::seconds(1))) return std::nullopt;
    const std::vector<uint32_t> without = screen.Read(0, 0, kWidth, kHeight);
    server.Send(ActorReply(true, false, actors));
    std::optional<Probe> probe;
    for (const Clock::time_point start = Clock::now(); !probe && Clock::now() - start < kRestTimeout;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        probe = FindChange(without, screen.Read(0, 0, kWidth, kHeight), kWidth, s_menu->viewport);
    }
    if (!probe || !SettleToRest(counters, std::chrono::seconds(0))) return std::nullopt;
    // The probe's middle, once every frame of the change is over.
    return FindChange(without, screen.Read(0, 0, kWidth, kHeight), kWidth, s_menu->viewport);
}

// Counters, besides push_*: posted_* from the sending to the first wake the program posts to its
// frame loop (the network thread's part); wake_* from the sending to the start of the frame that
// takes the change (the idle wait's part); frame_* from there to the present that showed it (that frame's
// own work, when it is the same frame); late_frames, of the 20 changes, those whose pixels came with a
// later frame than the one that took them, and extra_frames_max, by how many frames at most.
void BM_PushToPixels(benchmark::State& bench, std::string program, int actors) {
    const vokra::test::TempFolder folder("push_bench_run");
    vokra::dbg::test::ScriptedServer server;
    const vokra::bench::ScreenPixels screen;
    if (!server.Start(0) || !screen.Valid()) {
        bench.SkipWithError("no server or no screen to read");
        return;
    }
    const std::string address = "127.0.0.1:" + std::to_string(server.GetPort());
    const CounterFile counters;
    if (counters.Get() == nullptr) {
        bench.SkipWithError("no counter file");
        return;
    }
    ProgramProcess debugger;
    const bool started = StartCounted(debugger, program, {"--connect", address}, folder.Text(), counters);
    if (!started || !server.WaitForClient(30000)) {
        bench.SkipWithError("the debugger did not connect");
        return;
    }
    server.SendWelcome(vokra::dbg::test::MakeWelcome({{kPushScene, "main"}}));
    const vokra::test::ProgramWindow window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - Connected to " + address),
                                            folder.Text());
    if (window.Id().empty()) {
        bench.SkipWithError("no connected window");
        return;
    }
    const std::optional<Probe> probe = FindProbe(server, screen, counters, actors);
    if (!probe) {
        bench.SkipWithError("the actor never showed");
        return;
    }
    // Built before the clock starts: a reply of 20,000 actors takes a while to make.
    const protocol::SceneSyncReply replies[2] = {ActorReply(false, false, actors), ActorReply(true, false, actors)};
    std::vector<double> pushMs, postedMs, wakeMs, frameMs;
    int late = 0;
    uint64_t extraMax = 0;
    bool inView = true;
    for (auto _ : bench) {
        for (int change = 0; change < kPushChanges; ++change) {
            if (!SettleToRest(counters, kStill)) {
                bench.SkipWithError("the program never came to rest between changes");
                return;
            }
            const std::vector<uint32_t> before = screen.Read(probe->x, probe->y, 5, 5);
            inView = !inView;
            const FrameCounters& live = *counters.Get();
            const uint64_t passBefore = live.passes, swapsBefore = live.swaps, wakesBefore = live.wakes;
            const Clock::time_point sent = Clock::now();
            server.Send(replies[inView ? 1 : 0]);
            // A look every millisecond: looks back to back would keep the X server from the
            // program's own presents.
            while (screen.Read(probe->x, probe->y, 5, 5) == before && Clock::now() - sent < std::chrono::seconds(10)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const Clock::time_point seen = Clock::now();
            pushMs.push_back(std::chrono::duration<double, std::milli>(seen - sent).count());
            const std::optional<uint64_t> taking = TakingPass(live, passBefore, wakesBefore, sent);
            const std::optional<Present> showing = ShowingPresent(live, swapsBefore, seen);
            if (live.wakes > wakesBefore) {
                postedMs.push_back(static_cast<double>(live.wakeNs[(wakesBefore + 1) % vokra::bench::kPassRing] - NowNs(sent)) / 1e6);
            }
            if (!taking) continue;
            const uint64_t takenNs = live.eventsTakenNs[*taking % vokra::bench::kPassRing];
            wakeMs.push_back(static_cast<double>(takenNs - NowNs(sent)) / 1e6);
            if (!showing) continue;
            if (showing->ns > takenNs) frameMs.push_back(static_cast<double>(showing->ns - takenNs) / 1e6);
            if (showing->pass > *taking) {
                ++late;
                extraMax = std::max(extraMax, showing->pass - *taking);
            }
        }
        bench.SetIterationTime(1.0);
    }
    const std::vector<double> rtt = PingRoundTrips(server.GetPort(), 200);
    bench.counters["actors"] = actors;
    bench.counters["push_p50_ms"] = Percentile(pushMs, 50);
    bench.counters["push_p90_ms"] = Percentile(pushMs, 90);
    bench.counters["push_max_ms"] = Percentile(pushMs, 100);
    bench.counters["posted_p50_ms"] = Percentile(postedMs, 50);
    bench.counters["posted_p90_ms"] = Percentile(postedMs, 90);
    bench.counters["wake_p50_ms"] = Percentile(wakeMs, 50);
    bench.counters["wake_p90_ms"] = Percentile(wakeMs, 90);
    bench.counters["frame_p50_ms"] = Percentile(frameMs, 50);
    bench.counters["frame_p90_ms"] = Percentile(frameMs, 90);
    bench.counters["late_frames"] = late;
    bench.counters["extra_frames_max"] = static_cast<double>(extraMax);
    bench.counters["loopback_rtt_p50_us"] = Percentile(rtt, 50);
    bench.counters["loopback_rtt_p90_us"] = Percentile(rtt, 90);
    debugger.Kill();
}

constexpr int kCommands = 10;
constexpr auto kCommandTimeout = std::chrono::seconds(10);

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Milliseconds from each Enter to the server's receipt of the ping it ran.
std::vector<double> CommandTimes(const vokra::test::ProgramWindow& window, const ProgramProcess& server) {
    std::vector<double> ms;
    for (int command = 0; command < kCommands; ++command) {
        const size_t before = CountOf(server.ReadOutput(), "request: ping");
        if (!window.Type("ping")) break;
        const Clock::time_point enter = Clock::now();
        if (!window.Key("Return")) break;
        while (CountOf(server.ReadOutput(), "request: ping") == before && Clock::now() - enter < kCommandTimeout) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - enter).count());
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return ms;
}

void BM_Responsiveness(benchmark::State& bench, std::string program, std::vector<std::string> crowd) {
    const vokra::test::TempFolder folder("responsiveness_run");
    const std::string workDir = folder.Text();
    ProgramProcess server;
    std::vector<std::string> serverArgs = {"crowd", "0", "600"};
    serverArgs.insert(serverArgs.end(), crowd.begin(), crowd.end());
    std::string line;
    if (!server.Start(VOKRA_TEST_SERVER, serverArgs, workDir, "server") ||
        !WaitForOutput(server, "Serving scenario crowd on ", &line)) {
        bench.SkipWithError("the test server did not start");
        return;
    }
    const std::string address = line.substr(line.rfind(' ') + 1);
    const CounterFile counters;
    ProgramProcess debugger;
    const bool started = counters.Get() != nullptr && StartCounted(debugger, program, {"--connect", address}, workDir, counters);
    const vokra::test::ProgramWindow window(
        started ? vokra::test::WaitForWindow(debugger, "Vokra Debugger - Connected to " + address) : "", workDir);
    if (window.Id().empty() ||
        !PingFromCommandLine(window, [&] { return server.WaitForOutput("request: ping", 5000); })) {
        bench.SkipWithError("no connected window whose command line runs commands");
        return;
    }
    // The scene's first replies and the frames that take them in.
    std::this_thread::sleep_for(std::chrono::seconds(15));
    for (auto _ : bench) {
        const FrameCounters before = *counters.Get();
        std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
        const Window passes = FramesBetween(before, *counters.Get());
        const std::vector<double> commands = CommandTimes(window, server);
        bench.SetIterationTime(1.0);
        bench.counters["pass_p50_ms"] = Percentile(passes.frameMs, 50);
        bench.counters["pass_p90_ms"] = Percentile(passes.frameMs, 90);
        bench.counters["pass_max_ms"] = Percentile(passes.frameMs, 100);
        bench.counters["passes"] = static_cast<double>(passes.passes);
        bench.counters["command_p50_ms"] = Percentile(commands, 50);
        bench.counters["command_p90_ms"] = Percentile(commands, 90);
        bench.counters["commands"] = static_cast<double>(commands.size());
    }
    debugger.Kill();
    server.Kill();
}

// The gaps between the main loop's passes from one look at the counters to another, with the
// pass under way at the second look counted as a gap up to then.
struct PassGaps {
    size_t passes = 0;
    double p50Ms = 0.0;
    double maxMs = 0.0;
    int overHalfSecond = 0;
};
PassGaps GapsBetween(const FrameCounters& before, const FrameCounters& after, Clock::time_point lookedAt) {
    std::vector<double> gaps = FramesBetween(before, after).frameMs;
    if (after.lastPassNs != 0 && NowNs(lookedAt) > after.lastPassNs) {
        gaps.push_back(static_cast<double>(NowNs(lookedAt) - after.lastPassNs) / 1e6);
    }
    PassGaps result;
    result.passes = after.passes - before.passes;
    result.p50Ms = Percentile(gaps, 50);
    result.maxMs = Percentile(gaps, 100);
    for (const double ms : gaps) result.overHalfSecond += ms > 500.0 ? 1 : 0;
    return result;
}

void SetGapCounters(benchmark::State& bench, const PassGaps& gaps) {
    bench.counters["passes"] = static_cast<double>(gaps.passes);
    bench.counters["pass_gap_p50_ms"] = gaps.p50Ms;
    bench.counters["pass_gap_max_ms"] = gaps.maxMs;
    bench.counters["gaps_over_500ms"] = gaps.overHalfSecond;
}

// Ends a watch of the passes that began at start: a second more of them, then the gaps since
// before. False, the run skipped with the failure, when what was watched for never happened.
bool EndWatch(benchmark::State& bench, const CounterFile& counters, const FrameCounters& before,
              Clock::time_point start, bool happened, const char* failure) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Clock::time_point end = Clock::now();
    const FrameCounters after = *counters.Get();
    if (!happened) {
        bench.SkipWithError(failure);
        return false;
    }
    bench.SetIterationTime(std::chrono::duration<double>(end - start).count());
    SetGapCounters(bench, GapsBetween(before, after, end));
    return true;
}

bool WaitForTitle(const vokra::test::ProgramWindow& window, const std::string& title, std::chrono::seconds timeout) {
    for (const Clock::time_point start = Clock::now(); Clock::now() - start < timeout;) {
        if (vokra::test::RunAndRead("xdotool getwindowname " + window.Id()) == title) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

constexpr int kFloodLines = 30000;
constexpr int kFloodFirstPort = 10000;

// ForwardedFlood: a local process forwards 30,000 `--connect` command lines to the running
// debugger's single-instance port as fast as it can, each to another port where nothing
// listens; the main loop's passes are watched from the flood's start until the window's title
// names the newest address, and a second after. Counters: flood_ms, how long sending took;
// newest_ms, from the flood's start until the title named the newest address; and the gaps
// between passes (pass_gap_*, gaps_over_500ms). Goal: no gap over 0.5 s.
void BM_ForwardedFlood(benchmark::State& bench, std::string program) {
    const vokra::test::TempFolder folder("flood_bench_run");
    const CounterFile counters;
    ProgramProcess debugger;
    if (counters.Get() == nullptr || !StartCounted(debugger, program, {}, folder.Text(), counters)) {
        bench.SkipWithError("the debugger did not start");
        return;
    }
    const vokra::test::ProgramWindow window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - No Connection"),
                                            folder.Text());
    if (window.Id().empty() || !SettleToRest(counters, std::chrono::seconds(kSettleSeconds))) {
        bench.SkipWithError("no window at rest");
        return;
    }
    vokra::dbg::test::CommandLineForwarder forwarder;
    if (!forwarder.IsConnected()) {
        bench.SkipWithError("the single-instance port does not answer");
        return;
    }
    const std::string newest = "127.0.0.1:" + std::to_string(kFloodFirstPort + kFloodLines - 1);
    for (auto _ : bench) {
        const FrameCounters before = *counters.Get();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kFloodLines; ++i) {
            const std::vector<std::string> args = {"--connect", "127.0.0.1:" + std::to_string(kFloodFirstPort + i)};
            // A sender whose queue is full is let drain.
            for (int attempt = 0; attempt < 1000 && !forwarder.Post(args); ++attempt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        const Clock::time_point sent = Clock::now();
        const bool taken = WaitForTitle(window, "Vokra Debugger - Waiting for " + newest, std::chrono::seconds(300));
        const Clock::time_point newestShown = Clock::now();
        if (!EndWatch(bench, counters, before, start, taken, "the newest address was never connected to")) return;
        bench.counters["lines"] = kFloodLines;
        bench.counters["flood_ms"] = std::chrono::duration<double, std::milli>(sent - start).count();
        bench.counters["newest_ms"] = std::chrono::duration<double, std::milli>(newestShown - start).count();
    }
    debugger.Kill();
}

constexpr int kSlowPings = 6;
constexpr auto kSlowPingDelay = std::chrono::milliseconds(2900);

// SlowPings: `ping` typed into the Terminal of a debugger connected to a server in this process
// that answers each of the six pings 2.9 s after it came. The main loop's passes are watched from
// the first ping until a second after the last answer. Counters: pass_gap_* and gaps_over_500ms.
// Goal: the window keeps answering, no gap over 0.5 s.
void BM_SlowPings(benchmark::State& bench, std::string program) {
    const vokra::test::TempFolder folder("pings_bench_run");
    vokra::dbg::test::ScriptedServer server;
    if (!server.Start(0)) {
        bench.SkipWithError("no server");
        return;
    }
    const std::string address = "127.0.0.1:" + std::to_string(server.GetPort());
    const CounterFile counters;
    ProgramProcess debugger;
    if (counters.Get() == nullptr || !StartCounted(debugger, program, {"--connect", address}, folder.Text(), counters) ||
        !server.WaitForClient(30000)) {
        bench.SkipWithError("the debugger did not connect");
        return;
    }
    server.SendWelcome(vokra::dbg::test::MakeWelcome({{kPushScene, "main"}}));
    const vokra::test::ProgramWindow window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - Connected to " + address),
                                            folder.Text());
    if (window.Id().empty() || !SettleToRest(counters, std::chrono::seconds(kSettleSeconds))) {
        bench.SkipWithError("no connected window at rest");
        return;
    }
    server.HoldAnswers();
    for (auto _ : bench) {
        const FrameCounters before = *counters.Get();
        const Clock::time_point start = Clock::now();
        if (!PingFromCommandLine(window, [&] { return server.WaitForRequests(1, 5000); })) {
            bench.SkipWithError("the command line did not ping");
            return;
        }
        bool answered = true;
        for (int ping = 1; ping <= kSlowPings && answered; ++ping) {
            answered = server.WaitForRequests(static_cast<size_t>(ping), 10000);
            std::this_thread::sleep_for(kSlowPingDelay);
            server.ReleaseAnswers(1);
        }
        if (!EndWatch(bench, counters, before, start, answered, "a ping did not come")) return;
    }
    server.StopHoldingAnswers();
    debugger.Kill();
}

constexpr int kFloodAnswersPerSecond = 20000;
constexpr auto kFloodWarmUp = std::chrono::seconds(2);

void BM_DiscoveryFlood(benchmark::State& bench, bool dialogOpen, std::string program) {
    const vokra::test::TempFolder folder("discovery_flood_run");
    vokra::test::DiscoveryPeer peer(vokra::net::kDiscoveryPort);
    const CounterFile counters;
    ProgramProcess debugger;
    if (!peer.IsOpen() || counters.Get() == nullptr || !StartCounted(debugger, program, {}, folder.Text(), counters)) {
        bench.SkipWithError("the debugger or the discovery peer did not start");
        return;
    }
    const vokra::test::ProgramWindow window(vokra::test::WaitForWindow(debugger, "Vokra Debugger - No Connection"),
                                            folder.Text());
    if (window.Id().empty() || !peer.TakeProbe(30000)) {
        bench.SkipWithError("no window whose Connect dialog probes");
        return;
    }
    if (!dialogOpen) {
        const auto closed = [](const imguios_test::Image& shot) { return shot.Valid() && !ShowsConnectDialog(shot); };
        if (!ShowsConnectDialog(window.ScreenshotWhen("dialog", ShowsConnectDialog)) || !window.Key("Escape") ||
            !closed(window.ScreenshotWhen("closed", closed))) {
            bench.SkipWithError("the Connect dialog did not close");
            return;
        }
    }
    if (!SettleToRest(counters, std::chrono::seconds(kSettleSeconds))) {
        bench.SkipWithError("the program never came to rest");
        return;
    }
    const vokra::test::DiscoveryFlood flood(peer.Prober(), kFloodAnswersPerSecond);
    std::this_thread::sleep_for(kFloodWarmUp);
    const pid_t pid = debugger.GetPid();
    for (auto _ : bench) {
        const FrameCounters before = *counters.Get();
        const double cpuBefore = CpuSeconds(pid);
        const double discoveryBefore = ThreadCpuSeconds(pid, "Vokra Net Discovery");
        const uint64_t sentBefore = flood.Sent();
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
        const double cpu = CpuSeconds(pid) - cpuBefore;
        const double discovery = ThreadCpuSeconds(pid, "Vokra Net Discovery") - discoveryBefore;
        const uint64_t sent = flood.Sent() - sentBefore;
        const FrameCounters after = *counters.Get();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        bench.SetIterationTime(seconds);
        SetCounters(bench, cpu, seconds, FramesBetween(before, after));
        bench.counters["discovery_thread_percent"] = 100.0 * std::max(0.0, discovery) / seconds;
        bench.counters["answers_per_s"] = static_cast<double>(sent) / seconds;
    }
    debugger.Kill();
}

// Today's build first, then ours, each run beside the other.
std::vector<std::pair<std::string, std::string>> Programs() {
    std::vector<std::pair<std::string, std::string>> programs;
    if (!s_baseline.empty()) programs.push_back({"today", s_baseline});
    programs.push_back({"ours", VOKRA_DEBUGGER});
    return programs;
}

// Today's build first, then ours, state by state.
void RegisterRuns() {
    const std::pair<State, const char*> states[] = {{State::NotConnected, "not_connected"},
                                                    {State::ConnectedPaused, "connected_paused"},
                                                    {State::CommandLineFocused, "command_line_focused"},
                                                    {State::WaitingForServer, "waiting_for_server"},
                                                    {State::Playing, "playing"}};
    for (const auto& [state, name] : states) {
        for (const auto& [label, program] : Programs()) {
            benchmark::RegisterBenchmark(("DebuggerCpu/" + std::string(name) + "/" + label).c_str(), BM_DebuggerCpu, state,
                                         program)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        }
    }
    const std::pair<const char*, std::vector<std::string>> loads[] = {
        {"crowd_20000", {"--actors", "20000"}}, {"debug_lines_100000", {"--actors", "1", "--debug-lines", "100000"}}};
    for (const auto& [name, crowd] : loads) {
        for (const auto& [label, program] : Programs()) {
            benchmark::RegisterBenchmark(("Responsiveness/" + std::string(name) + "/" + label).c_str(), BM_Responsiveness,
                                         program, crowd)
                ->Iterations(1)
                ->UseManualTime();
        }
    }
    for (const int actors : {1, 20000}) {
        for (const auto& [label, program] : Programs()) {
            benchmark::RegisterBenchmark(("PushToPixels/actors:" + std::to_string(actors) + "/" + label).c_str(),
                                         BM_PushToPixels, program, actors)
                ->Iterations(1)
                ->UseManualTime();
        }
    }
    for (const auto& [label, program] : Programs()) {
        benchmark::RegisterBenchmark(("ForwardedFlood/lines:" + std::to_string(kFloodLines) + "/" + label).c_str(),
                                     BM_ForwardedFlood, program)
            ->Iterations(1)
            ->UseManualTime();
    }
    for (const auto& [name, dialogOpen] : {std::pair<const char*, bool>{"dialog_open", true}, {"dialog_closed", false}}) {
        for (const auto& [label, program] : Programs()) {
            benchmark::RegisterBenchmark(("DiscoveryFlood/" + std::string(name) + "/" + label).c_str(), BM_DiscoveryFlood,
                                         dialogOpen, program)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        }
    }
    for (const auto& [label, program] : Programs()) {
        benchmark::RegisterBenchmark(("SlowPings/replies:" + std::to_string(kSlowPings) + "/" + label).c_str(),
                                     BM_SlowPings, program)
            ->Iterations(1)
            ->UseManualTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::StartProgramBenchmark(argc, argv, s_baseline)) return 1;
    Screen screen;
    if (!screen.Start()) {
        std::fprintf(stderr, "Xvfb could not start\n");
        return 1;
    }
    // The Play button of the default layout at the program's window size, as the GUI lays it out.
    s_controls = vokra::test::ProbeStepControlPoints();
    s_commandLine = vokra::test::ProbeCommandLinePoint();
    s_menu = vokra::test::ProbeMenuPoints();
    RegisterRuns();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

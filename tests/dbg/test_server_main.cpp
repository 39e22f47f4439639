// A simulation server stand-in for trying the debugger by hand:
//
//     vokra_test_server [--discovery] <actors|crowd|drop|logs|scenes|session> [port] [seconds]
//                       [--actors N] [--distinct] [--triangles T] [--debug-lines L]
//
// serves one scenario on the loopback address (port 7333 unless given; 0 lets the system
// choose) until interrupted or, with seconds, for that long, and prints every request it gets.
// With --discovery it also answers discovery probes on the standard port 7330, so the connect
// dialog and the terminal's servers command list it. The crowd scenario sends N moving actors
// (20,000 unless given) drawn from a handful of shared box and sphere meshes or, with
// --distinct, each with a mesh of its own; with --triangles every actor is instead a ball of
// about T triangles (a few actors of millions of triangles: --actors 4 --triangles 2500000).
// With --debug-lines every reply also carries L debug lines that move on from one reply to the
// next, twenty replies a second.
// Connect with: vokra_debugger --connect 127.0.0.1:<port>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/crowd_scenario.h"
#include "support/protocol_fixtures.h"
#include "support/scripted_server.h"
#include "vokra_core/net/server_discovery.h"
#include "vokra_debugger/address.h"

namespace {

namespace protocol = vokra::dbg::protocol;
using vokra::dbg::StepMode;
using vokra::dbg::test::ScriptedServer;
using Clock = std::chrono::steady_clock;

std::atomic<bool> s_stop{false};

void OnSignal(int) { s_stop = true; }

constexpr auto kTick = std::chrono::milliseconds(100);

// What a scenario does once per tick; ticks count from 0 after the first client arrived.
using Scenario = std::function<void(ScriptedServer& server, uint64_t tick)>;

void WelcomeOnFirstTick(ScriptedServer& server, uint64_t tick, const protocol::WelcomeMessage& welcome) {
    if (tick == 0) server.SendWelcome(welcome);
}

// The boxes circle the point the viewport's starting camera looks at, a quarter metre above the
// origin, on a ring small enough to stand whole in its view from 1.27 m away in any image at
// least as wide as it is high.
constexpr float kRingRadius = 0.25f;
constexpr float kRingHeight = 0.25f;
constexpr float kBoxSize = 0.12f;
constexpr float kTurnPerStep = 0.05f;
// Each box's velocity is drawn as a line this long from its centre.
constexpr float kVelocityLineLength = 0.15f;

// A cube of kBoxSize: 8 vertices, 12 triangles, shared by every actor through one range.
void SetBoxMesh(protocol::SceneSyncReply& reply, uint64_t meshVersion) {
    std::vector<float> coordinates;
    const float half = 0.5f * kBoxSize;
    for (int i = 0; i < 8; ++i) {
        coordinates.push_back((i & 1) ? half : -half);
        coordinates.push_back((i & 2) ? half : -half);
        coordinates.push_back((i & 4) ? half : -half);
    }
    const std::vector<int32_t> triangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                            2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    vokra::dbg::test::SetMeshData(reply, coordinates, triangles, meshVersion);
}

constexpr int kActors = 8;
constexpr uint64_t kActorsScene = 1;

float BoxAngle(uint64_t steps, int box) {
    return static_cast<float>(steps) * kTurnPerStep + static_cast<float>(box) * 6.2831853f / kActors;
}

std::array<float, 3> RingPoint(float angle) {
    return {kRingRadius * std::cos(angle), kRingRadius * std::sin(angle), kRingHeight};
}

// The actors circling the origin after the given number of simulated steps, without meshes.
void AddCirclingActors(protocol::SceneSyncReply& reply, uint64_t steps, bool withMesh) {
    for (int i = 0; i < kActors; ++i) {
        vokra::dbg::test::AddActorWithRanges(reply, 100 + i, {0, withMesh ? 24 : 0}, {0, withMesh ? 36 : 0});
        protocol::ActorSyncData& actor = reply.actors->back();
        const std::array<float, 3> centre = RingPoint(BoxAngle(steps, i));
        actor.position = {centre[0], centre[1], centre[2]};
        actor.name = ("box " + std::to_string(i)).c_str();
        actor.isStatic = i == 0;
    }
}

// Each box's velocity as a line along its way round, and a sphere around the point they
// circle, in colours that show on the viewport's dark background.
protocol::DbgDrawData MakeVelocityDraw(uint64_t steps) {
    protocol::DbgDrawData draw = vokra::dbg::test::MakeDebugDraw(kActors, 1);
    const uint8_t colours[][4] = {{255, 200, 40, 255}, {80, 220, 255, 255}, {255, 90, 200, 255}, {140, 255, 120, 255}};
    float* p = draw.lineVertices.positions.data();
    for (int i = 0; i < kActors; ++i) {
        const float angle = BoxAngle(steps, i);
        const std::array<float, 3> centre = RingPoint(angle);
        const float along[3] = {-kVelocityLineLength * std::sin(angle), kVelocityLineLength * std::cos(angle), 0.0f};
        for (const float v : centre) *p++ = v;
        for (int k = 0; k < 3; ++k) *p++ = centre[k] + along[k];
    }
    for (size_t vertex = 0; 4 * vertex + 3 < draw.lineVertices.colors.size(); ++vertex) {
        for (int channel = 0; channel < 4; ++channel) draw.lineVertices.colors[4 * vertex + channel] = colours[vertex / 2 % 4][channel];
    }
    draw.spheres.positions[0] = 0.0f;
    draw.spheres.positions[1] = 0.0f;
    draw.spheres.positions[2] = kRingHeight;
    draw.spheres.radii[0] = 0.03f;
    for (int channel = 0; channel < 4; ++channel) draw.spheres.colors[channel] = colours[0][channel];
    return draw;
}

// The simulation moves only while its scene plays (or by a single step), as a real one does: a
// paused scene keeps its actors where they are, and a restore puts them back where they started.
uint64_t AdvanceSteps(ScriptedServer& server, uint64_t steps) {
    const ScriptedServer::SteppingAsked asked = server.TakeStepping(kActorsScene);
    if (asked.restored) steps = 0;
    steps += asked.singleSteps;
    const StepMode mode = server.GetStepMode(kActorsScene);
    if (mode == StepMode::Play) ++steps;
    if (mode == StepMode::FastForward) steps += 4;
    return steps;
}

// Actors circling the origin; the mesh goes out once per connection, then only empty ranges.
// The terminal's ls gets the same actors, without meshes.
void PushActors(ScriptedServer& server, uint64_t steps, bool& meshSent) {
    protocol::SceneSyncReply listing = vokra::dbg::test::MakeActorsReply(kActorsScene);
    AddCirclingActors(listing, steps, false);
    listing.meshData.reset();
    listing.actorMeshRanges.reset();
    server.SetRequestedSyncReply(listing);
    const uint64_t scene = server.GetAutoSyncScene();
    if (scene == 0) {
        meshSent = false;
        return;
    }
    const protocol::SceneSyncRequest settings = server.GetLastSyncRequest();
    protocol::SceneSyncReply reply = vokra::dbg::test::MakeActorsReply(scene);
    if (settings.syncMeshes) SetBoxMesh(reply, 1);
    AddCirclingActors(reply, steps, settings.syncMeshes && !meshSent);
    meshSent = meshSent || settings.syncMeshes;
    if (!settings.syncMeshes) {
        reply.meshData.reset();
        reply.actorMeshRanges.reset();
    }
    if (!settings.syncActors) reply.actors.reset();
    if (settings.syncDebugDraw) reply.debugDraw = MakeVelocityDraw(steps);
    server.Send(reply);
}

std::map<std::string, Scenario> MakeScenarios(const vokra::dbg::test::CrowdOptions& crowd) {
    std::map<std::string, Scenario> scenarios;
    scenarios["crowd"] = vokra::dbg::test::MakeCrowdScenario(crowd);
    scenarios["scenes"] = [](ScriptedServer& server, uint64_t tick) {
        WelcomeOnFirstTick(server, tick, vokra::dbg::test::MakeWelcome({{1, "main"}, {2, "_debug"}, {3, "other"}}));
        // Every two seconds scene 4 comes or goes.
        if (tick % 20 == 10) server.AddScene(4, "late");
        if (tick % 20 == 0 && tick > 0) server.RemoveScene(4);
    };
    scenarios["actors"] = [meshSent = false, steps = uint64_t(0)](ScriptedServer& server, uint64_t tick) mutable {
        if (tick == 0) {
            meshSent = false;
            steps = 0;
        }
        WelcomeOnFirstTick(server, tick, vokra::dbg::test::MakeWelcome({{kActorsScene, "main"}}));
        steps = AdvanceSteps(server, steps);
        if (tick > 0) PushActors(server, steps, meshSent);
        if (tick % 50 == 25) server.SendLog(vokra::LogChannel::Info, "still simulating\n", "sim/main.cpp", 12);
    };
    scenarios["drop"] = [](ScriptedServer& server, uint64_t tick) {
        WelcomeOnFirstTick(server, tick, vokra::dbg::test::MakeWelcome({{1, "main"}}));
        if (tick == 30) {
            std::printf("Dropping the connection\n");
            const uint16_t port = server.GetPort();
            server.Stop();
            server.Start(port);
        }
    };
    scenarios["logs"] = [](ScriptedServer& server, uint64_t tick) {
        WelcomeOnFirstTick(server, tick, vokra::dbg::test::MakeWelcome({}));
        if (tick % 10 != 5) return;
        server.SendLog(vokra::LogChannel::Verbose, "verbose line\n", "sim/log.cpp", 1);
        server.SendLog(vokra::LogChannel::Info, "info line\n", "sim/log.cpp", 2);
        server.SendLog(vokra::LogChannel::Warning, "warning line\n", "sim/log.cpp", 3);
        server.SendLog(vokra::LogChannel::Error, "error line\n", "sim/log.cpp", 4);
        server.SendLog(static_cast<vokra::LogChannel>(17), "line on an unknown channel\n", "sim/log.cpp", 5);
    };
    // Scenes for the terminal's ls and, once a second, an error line for its log.
    scenarios["session"] = [](ScriptedServer& server, uint64_t tick) {
        WelcomeOnFirstTick(server, tick, vokra::dbg::test::MakeWelcome({{1, "main"}, {2, "other"}}));
        if (tick % 10 == 5) server.SendLog(vokra::LogChannel::Error, "server error line\n", "sim/session.cpp", 7);
    };
    return scenarios;
}

int Usage(const std::map<std::string, Scenario>& scenarios) {
    std::string names;
    for (const auto& [name, scenario] : scenarios) names += (names.empty() ? "" : "|") + name;
    std::fprintf(stderr,
                 "Usage: vokra_test_server [--discovery] <%s> [port] [seconds] [--actors N] [--distinct]\n"
                 "                         [--triangles T] [--debug-lines L]\n"
                 "  --actors N (1 to %zu), --distinct, --triangles T and --debug-lines L (1 to %zu)\n"
                 "  belong to the crowd scenario; one reply carries at most %zu triangles (distinct\n"
                 "  balls each count)\n",
                 names.c_str(), vokra::dbg::test::kMaxCrowdActors, vokra::dbg::test::kMaxCrowdDebugLines,
                 vokra::dbg::test::kMaxCrowdTriangles);
    return 1;
}

// Options stand anywhere; the scenario, port and seconds follow one another in that order.
struct Arguments {
    bool answerDiscovery = false;
    vokra::dbg::test::CrowdOptions crowd;
    bool crowdOptionsGiven = false;
    std::vector<std::string> positional;
};

bool ParseCount(const char* text, size_t largest, size_t& count) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value == 0 || value > largest) return false;
    count = static_cast<size_t>(value);
    return true;
}

std::optional<Arguments> ParseArguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--discovery") {
            arguments.answerDiscovery = true;
        } else if (argument == "--distinct") {
            arguments.crowd.distinct = true;
            arguments.crowdOptionsGiven = true;
        } else if (argument == "--actors") {
            if (++i == argc || !ParseCount(argv[i], vokra::dbg::test::kMaxCrowdActors, arguments.crowd.actors)) {
                return std::nullopt;
            }
            arguments.crowdOptionsGiven = true;
        } else if (argument == "--debug-lines") {
            if (++i == argc || !ParseCount(argv[i], vokra::dbg::test::kMaxCrowdDebugLines, arguments.crowd.debugLines)) {
                return std::nullopt;
            }
            arguments.crowdOptionsGiven = true;
        } else if (argument == "--triangles") {
            if (++i == argc || !ParseCount(argv[i], vokra::dbg::test::kMaxCrowdTriangles, arguments.crowd.triangles)) {
                return std::nullopt;
            }
            arguments.crowdOptionsGiven = true;
        } else {
            arguments.positional.push_back(argument);
        }
    }
    if (arguments.positional.empty() || arguments.positional.size() > 3) return std::nullopt;
    if (arguments.crowdOptionsGiven && arguments.positional[0] != "crowd") return std::nullopt;
    if (!vokra::dbg::test::CrowdFitsOneReply(arguments.crowd)) return std::nullopt;
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> arguments = ParseArguments(argc, argv);
    const std::map<std::string, Scenario> scenarios = MakeScenarios(arguments ? arguments->crowd : vokra::dbg::test::CrowdOptions());
    if (!arguments || scenarios.count(arguments->positional[0]) == 0) return Usage(scenarios);
    const std::vector<std::string>& positional = arguments->positional;
    const std::string& name = positional[0];
    Scenario scenario = scenarios.at(name);
    vokra::Error error;
    const uint16_t port = positional.size() > 1 ? vokra::dbg::ParsePort(positional[1], error) : vokra::dbg::kDefaultPort;
    const double seconds = positional.size() > 2 ? std::atof(positional[2].c_str()) : 0.0;
    if (!error.IsOK()) return Usage(scenarios);

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    ScriptedServer server;
    if (arguments->answerDiscovery) server.SetDiscoveryPort(vokra::net::kDiscoveryPort);
    if (!server.Start(port)) {
        std::fprintf(stderr, "Could not start on port %u\n", static_cast<unsigned>(port));
        return 1;
    }
    std::printf("Serving scenario %s on 127.0.0.1:%u\n", name.c_str(), static_cast<unsigned>(server.GetPort()));
    std::fflush(stdout);

    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // The script starts over with every connection: a client that reconnects is welcomed again,
    // also one that takes another's place between two ticks.
    uint64_t tick = 0;
    uint64_t arrivals = 0;
    const auto tickLength = arguments->crowd.debugLines > 0
                                ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                      1.0 / vokra::dbg::test::kCrowdDebugRepliesPerSecond))
                                : std::chrono::duration_cast<Clock::duration>(kTick);
    size_t printed = 0;
    while (!s_stop && (seconds <= 0.0 || Clock::now() < end)) {
        if (const uint64_t now = server.GetClientArrivals(); now != arrivals) {
            arrivals = now;
            tick = 0;
            // A client that comes again (a dropped connection that reconnected) shows here.
            std::printf("client arrived (%llu so far)\n", static_cast<unsigned long long>(arrivals));
        }
        if (server.WaitForClient(0)) {
            scenario(server, tick++);
        } else {
            tick = 0;
        }
        const std::vector<std::string> requests = server.Requests();
        for (; printed < requests.size(); ++printed) std::printf("request: %s\n", requests[printed].c_str());
        std::fflush(stdout);
        std::this_thread::sleep_for(tickLength);
    }
    server.Stop();
    return 0;
}

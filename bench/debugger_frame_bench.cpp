// The whole debugger frame with 1,000 to 20,000 moving actors: the program's application object
// in a real window of the program's size, its panels, the viewport's render scene through
// Filament, and a server in this process on loopback TCP that pushes every actor's pose at the
// client's sync interval. One iteration is one pass of the shell's frame loop, from buffer swap to buffer swap.
// The counters split the frame by its own phases (milliseconds per frame, and shares of it):
//   sync:      the client's scene list and scene data into the UI and the render scene
//   render:    the viewport's next frame handed to Filament (its threads draw it meanwhile)
//   gui:       gui_build (the menus and panels, ImGui's render into draw lists) and gui_draw (the
//              GUI's OpenGL draw, the viewport's texture included, and the buffer swap)
//   other:     window events and the backends' new frame, which the shell does in one stretch,
//              the step's remaining phases (actions, connection, title), and the shell's wait
//              that keeps the loop to the display's rate
// A frame whose GUI is the one already on the screen is not drawn: its gui_draw is only the
// shell's look at whether it changed.
// What the debugger's own work costs as the scene grows: the main thread's CPU time in sync
// (sync_cpu_ms) and render (render_cpu_ms) for each new scene version (a frame without one
// renders nothing), and both per drawn actor (cpu_us_per_actor, with drawn_actors beside it);
// the main thread's waits for the client's mutex and for Filament's threads are not in it.
//
// BM_ViewportRender puts the frame's render beside the limit of this engine, in the same run:
// the viewport's render scene with the actors of a crowd (each a mesh of its own, in its own
// colour, drawn in batches) against the same triangles, placed on the CPU, drawn by Filament as
// one mesh with one material in the same scene, view and target (mode 1). render_ms is the wall
// time of one Render and the wait for its frame to be drawn; render_cpu_ms the main thread's CPU
// time in it. Mode 2 is the crowd see-through, whose batches order their parts along the view;
// the third argument turns the camera by a degree a frame instead of a hair, so that those
// orders change, against the same turn of the opaque crowd. A fourth argument of 1 draws four
// balls of one mesh of 2.5 million triangles each instead of the crowd (10^7 triangles, each
// ball a batch of its own from one copy of the mesh), against the same as one mesh.
// Needs an X display and a network of its own: run inside scripts/sandbox.sh.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "debugger_app.h"
#include "frame_step_times.h"
#include "imguios/window.h"
#include "support/program_process.h"
#include "support/protocol_fixtures.h"
#include "support/scripted_server.h"
#include "support/small_meshes.h"
#include "support/temp_folder.h"
#include "viewport/mesh_layout.h"
#include "viewport/render_scene.h"
#include "viewport/scene_sync.h"
#include "viewport/viewport_camera.h"
#include "viewport/viewport_gl.h"
#include "vokra_debugger/single_instance_helper.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/renderer.h"
#include "vokra_renderer/resource_manager.h"
#include "vokra_renderer/scene.h"

namespace {

namespace protocol = vokra::dbg::protocol;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kScene = 1;
// The client asks for a reply every 10 ms; the server keeps to that.
constexpr auto kPushInterval = std::chrono::milliseconds(10);
// Frames before the timing starts once the scene is complete, so that the panels have their
// layout and the render target its size.
constexpr int kSettleFrames = 30;
constexpr double kWarmUpSeconds = 60.0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A stand-in simulation: actors on a square grid, each a small cube bobbing and turning about
// the up axis. The cube goes out in the first reply of a connection, then only empty ranges, as
// a running simulation with unchanged meshes sends.
class MovingActorsServer {
public:
    explicit MovingActorsServer(size_t actorCount) : _actorCount(actorCount) {}
    ~MovingActorsServer() {
        _stop = true;
        if (_thread.joinable()) _thread.join();
    }

    bool Start() {
        if (!_server.Start(0)) return false;
        _thread = std::thread([this] { Run(); });
        return true;
    }
    uint16_t GetPort() const { return _server.GetPort(); }

private:
    void Run() {
        bool welcomed = false;
        bool meshSent = false;
        uint64_t tick = 0;
        while (!_stop) {
            if (!_server.WaitForClient(0)) {
                welcomed = meshSent = false;
            } else if (!welcomed) {
                _server.SendWelcome(vokra::dbg::test::MakeWelcome({{kScene, "main"}}));
                welcomed = true;
            } else if (const uint64_t scene = _server.GetAutoSyncScene(); scene != 0) {
                _server.Send(MakeReply(scene, tick++, !meshSent));
                meshSent = true;
            }
            std::this_thread::sleep_for(kPushInterval);
        }
    }

    protocol::SceneSyncReply MakeReply(uint64_t scene, uint64_t tick, bool withMesh) const {
        protocol::SceneSyncReply reply = vokra::dbg::test::MakeActorsReply(scene);
        const vokra::test::small_mesh::IndexedMesh cube = vokra::test::small_mesh::Cube(0.15f);
        vokra::dbg::test::SetMeshData(reply, withMesh ? cube.positions : std::vector<float>(),
                                      withMesh ? cube.indices : std::vector<int32_t>(), 1);
        const auto side = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(_actorCount))));
        const int32_t coordinatesEnd = withMesh ? static_cast<int32_t>(cube.positions.size()) : 0;
        const int32_t connectivityEnd = withMesh ? static_cast<int32_t>(cube.indices.size()) : 0;
        const float t = static_cast<float>(tick) * 0.01f;
        reply.actors->reserve(_actorCount);
        for (size_t i = 0; i < _actorCount; ++i) {
            vokra::dbg::test::AddActorWithRanges(reply, 100 + i, {0, coordinatesEnd}, {0, connectivityEnd});
            protocol::ActorSyncData& actor = reply.actors->back();
            const float phase = t + 0.1f * static_cast<float>(i);
            actor.position = {0.5f * static_cast<float>(i % side), 0.5f * static_cast<float>(i / side),
                              0.3f + 0.2f * std::sin(phase)};
            actor.rotation = {0.0f, 0.0f, std::sin(phase / 2.0f), std::cos(phase / 2.0f)};
            actor.name = "box";
        }
        return reply;
    }

    const size_t _actorCount;
    vokra::dbg::test::ScriptedServer _server;
    std::thread _thread;
    std::atomic<bool> _stop{false};
};

// Seconds of each phase summed over the timed frames.
struct PhaseSums {
    double sync = 0.0, render = 0.0, guiBuild = 0.0, guiDraw = 0.0, other = 0.0;
    // The main thread's CPU seconds in sync and render.
    double syncCpu = 0.0, renderCpu = 0.0;
    int64_t syncedFrames = 0;
};

// The debugger with the shell's hooks as frame boundaries: the frame's start is the previous
// frame's end (after the swap); the step's own clock gives its phases; OnClear comes right after
// ImGui's render, before the GUI's OpenGL draw and the swap.
class TimedDebugger : public vokra::dbg::VokraDebuggerApp {
public:
    TimedDebugger(benchmark::State& bench, const vokra::dbg::CommandLine& commandLine, size_t actorCount)
        : VokraDebuggerApp(std::make_unique<ImGuios::Window>(1920, 1080, "Vokra Debugger",
                                                             ImGuios::WindowFlags::Multisample4x),
                           commandLine,
                           std::make_unique<vokra::dbg::SingleInstanceHelper>(commandLine,
                                                                              vokra::Span<const std::string>())),
          _bench(bench),
          _actorCount(actorCount) {}

    const PhaseSums& GetSums() const { return _sums; }
    size_t GetDrawnActors() const { return _drawnActors; }
    const char* GetFailure() const { return _failure; }

protected:
    void OnUpdate() override {
        _stepStart = Clock::now();
        const uint64_t versionBefore = GetUi()._scenePanel.dataVersion;
        VokraDebuggerApp::OnUpdate();
        _stepEnd = Clock::now();
        // OnClear runs only for a frame that is drawn.
        _clearStart = _stepEnd;
        _synced = GetUi()._scenePanel.dataVersion != versionBefore;
    }

    void OnClear() override {
        _clearStart = Clock::now();
        VokraDebuggerApp::OnClear();
    }

    void OnPostFrame() override {
        const Clock::time_point frameEnd = Clock::now();
        if (_timing) {
            Record(frameEnd);
        } else if (!WarmUp()) {
            return;
        }
        _frameStart = frameEnd;
        _timing = true;
        if (!_bench.KeepRunning()) RequestStop();
    }

private:
    // True once the scene is complete and the settling frames have passed.
    bool WarmUp() {
        if (_warmUpStart == Clock::time_point()) _warmUpStart = Clock::now();
        if (Seconds(Clock::now() - _warmUpStart) > kWarmUpSeconds) {
            _failure = "the actors did not arrive: is the server reachable (scripts/sandbox.sh)?";
            RequestStop();
            return false;
        }
        const vokra::dbg::RenderScene* scene = GetRenderScene();
        const vokra::dbg::ScenePanelState& panel = GetUi()._scenePanel;
        if (scene == nullptr || !panel.hasDataVersion || panel.actors.size() != _actorCount ||
            scene->GetObjectCount() != _actorCount) {
            return false;
        }
        if (_settled == 0) FocusOnTheScene();
        return ++_settled > kSettleFrames;
    }

    // What a person does first: press the viewport's Focus, so every actor is in view.
    void FocusOnTheScene() {
        vokra::dbg::DebuggerUi& ui = GetUi();
        const int32_t height = ui._viewportSize[1];
        const float aspect = height > 0 ? static_cast<float>(ui._viewportSize[0]) / static_cast<float>(height) : 1.0f;
        ui._camera.Focus(aspect, ui._sceneBounds[0], ui._sceneBounds[1], 0.5f);
    }

    void Record(Clock::time_point frameEnd) {
        const vokra::dbg::RenderScene& scene = *GetRenderScene();
        _drawnActors = scene.GetObjectCount() - scene.NotDrawnObjectCount();
        const vokra::dbg::FrameStepTimes& step = GetFrameStepTimes();
        _sums.sync += step.sync;
        _sums.render += step.render;
        _sums.guiBuild += step.ui + Seconds(_clearStart - _stepEnd);
        _sums.guiDraw += Seconds(frameEnd - _clearStart);
        _sums.other += Seconds(_stepStart - _frameStart) + (step.total - step.sync - step.ui - step.render);
        _sums.syncCpu += step.syncCpu;
        _sums.renderCpu += step.renderCpu;
        _sums.syncedFrames += _synced ? 1 : 0;
    }

    benchmark::State& _bench;
    const size_t _actorCount;
    size_t _drawnActors = 0;
    PhaseSums _sums;
    const char* _failure = nullptr;
    bool _timing = false;
    bool _synced = false;
    int _settled = 0;
    Clock::time_point _warmUpStart, _frameStart, _stepStart, _stepEnd, _clearStart;
};

void SetCounters(benchmark::State& bench, const PhaseSums& sums, size_t actorCount, size_t drawnActors) {
    const auto frames = static_cast<double>(bench.iterations());
    if (frames == 0) return;
    const double total = sums.sync + sums.render + sums.guiBuild + sums.guiDraw + sums.other;
    auto perFrameMs = [&](double seconds) { return benchmark::Counter(1000.0 * seconds / frames); };
    auto share = [&](double seconds) { return benchmark::Counter(total > 0.0 ? seconds / total : 0.0); };
    bench.counters["sync_ms"] = perFrameMs(sums.sync);
    bench.counters["render_ms"] = perFrameMs(sums.render);
    bench.counters["gui_ms"] = perFrameMs(sums.guiBuild + sums.guiDraw);
    bench.counters["gui_build_ms"] = perFrameMs(sums.guiBuild);
    bench.counters["gui_draw_ms"] = perFrameMs(sums.guiDraw);
    bench.counters["other_ms"] = perFrameMs(sums.other);
    bench.counters["sync_share"] = share(sums.sync);
    bench.counters["render_share"] = share(sums.render);
    bench.counters["gui_share"] = share(sums.guiBuild + sums.guiDraw);
    // Frames in which a new scene version arrived and was converted.
    bench.counters["synced_frames"] = benchmark::Counter(static_cast<double>(sums.syncedFrames) / frames);
    if (sums.syncedFrames == 0) return;
    const auto versions = static_cast<double>(sums.syncedFrames);
    bench.counters["sync_cpu_ms"] = benchmark::Counter(1000.0 * sums.syncCpu / versions);
    bench.counters["render_cpu_ms"] = benchmark::Counter(1000.0 * sums.renderCpu / versions);
    bench.counters["drawn_actors"] = benchmark::Counter(static_cast<double>(drawnActors));
    if (actorCount == 0 || drawnActors == 0) return;
    bench.counters["cpu_us_per_actor"] =
        benchmark::Counter(1e6 * (sums.syncCpu + sums.renderCpu) / versions / static_cast<double>(drawnActors));
}

// The layout file goes into the working directory: a fresh one for each run, removed after it.
class FreshWorkingDirectory {
public:
    FreshWorkingDirectory() : _previous(std::filesystem::current_path()) {
        _entered = chdir(_folder.Text().c_str()) == 0;
    }
    ~FreshWorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(_previous, ignored);
    }
    bool Entered() const { return _entered; }

private:
    std::filesystem::path _previous;
    const vokra::test::TempFolder _folder{"frame_bench"};
    bool _entered = false;
};

void BM_DebuggerFrame(benchmark::State& bench) {
    const auto actorCount = static_cast<size_t>(bench.range(0));
    const FreshWorkingDirectory workingDirectory;
    if (!workingDirectory.Entered()) {
        bench.SkipWithError("no temporary directory");
        return;
    }
    MovingActorsServer server(actorCount);
    if (!server.Start()) {
        bench.SkipWithError("the server could not start");
        return;
    }
    vokra::dbg::CommandLine commandLine;
    commandLine.address = "127.0.0.1";
    commandLine.port = server.GetPort();
    // The program's own setting for Mesa's software rasteriser, before the first GL context.
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_EXT_shader_framebuffer_fetch", 1);
    std::unique_ptr<TimedDebugger> app;
    try {
        app = std::make_unique<TimedDebugger>(bench, commandLine, actorCount);
    } catch (const std::runtime_error& error) {
        bench.SkipWithError(error.what());
        return;
    }
    if (!app->GetWindow().HasGui()) {
        bench.SkipWithError("no window: run inside scripts/sandbox.sh");
        return;
    }
    app->Run();
    if (app->GetFailure() != nullptr) {
        bench.SkipWithError(app->GetFailure());
        return;
    }
    SetCounters(bench, app->GetSums(), actorCount, app->GetDrawnActors());
    bench.SetItemsProcessed(bench.iterations() * static_cast<int64_t>(actorCount));
}
// Each run builds the whole program, renderer included: a fixed count of frames, no search for
// one. The run with no actors is the frame's fixed cost beside them.
BENCHMARK(BM_DebuggerFrame)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(100000)
    ->Iterations(60)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The crowd of BM_ViewportRender: boxes and balls on a cubic grid, each scaled a little
// differently (a mesh of its own), turned about the up axis by its index.
struct CrowdActor {
    vokra::test::small_mesh::IndexedMesh mesh;
    vokra::dbg::ObjectTransform pose;
};

// Four balls of 2.5 million triangles each, side by side: the triangles of a large crowd in a
// few meshes too large to pack, each a batch of its own.
std::vector<CrowdActor> MakeLargeBalls() {
    std::vector<CrowdActor> balls(4);
    balls[0].mesh = vokra::test::small_mesh::UvSphere(0.5f, 1118, 1118);
    for (size_t i = 0; i < balls.size(); ++i) {
        if (i > 0) balls[i].mesh = balls[0].mesh;
        balls[i].pose.position = {1.2f * static_cast<float>(i % 2), 1.2f * static_cast<float>(i / 2), 0.0f};
    }
    return balls;
}

std::vector<CrowdActor> MakeCrowd(size_t count) {
    std::vector<CrowdActor> crowd(count);
    const auto side = static_cast<size_t>(std::ceil(std::cbrt(static_cast<double>(count))));
    for (size_t i = 0; i < count; ++i) {
        const float scale = 1.0f + 2e-6f * static_cast<float>(i);
        crowd[i].mesh = i % 2 == 0 ? vokra::test::small_mesh::Cube(0.05f * scale)
                                   : vokra::test::small_mesh::UvSphere(0.05f * scale, 4, 8);
        const float angle = 0.1f * static_cast<float>(i);
        crowd[i].pose.rotation = {0.0f, 0.0f, std::sin(angle / 2.0f), std::cos(angle / 2.0f)};
        crowd[i].pose.position = {0.15f * static_cast<float>(i % side), 0.15f * static_cast<float>(i / side % side),
                                  0.15f * static_cast<float>(i / (side * side))};
    }
    return crowd;
}

// The baseline: every actor's smooth layout placed by its pose, all in one mesh.
std::unique_ptr<vokra_renderer::Mesh> MakeOneMesh(filament::Engine* engine, const std::vector<CrowdActor>& crowd,
                                                  std::shared_ptr<vokra_renderer::MaterialInstance> material) {
    std::vector<float> positions, normals;
    std::vector<int> indices;
    for (const CrowdActor& actor : crowd) {
        vokra::dbg::MeshLayout layout;
        vokra::dbg::BuildSmoothLayout({actor.mesh.positions.data(), actor.mesh.positions.size()},
                                      {actor.mesh.indices.data(), actor.mesh.indices.size()}, layout);
        const vokra::Quaternion& q = actor.pose.rotation;
        const filament::math::quatf r(q.w, q.x, q.y, q.z);
        const filament::math::float3 t(actor.pose.position[0], actor.pose.position[1], actor.pose.position[2]);
        const int base = static_cast<int>(positions.size() / 3);
        for (size_t v = 0; v < layout.positions.size(); v += 3) {
            const filament::math::float3 p = r * filament::math::float3(layout.positions[v], layout.positions[v + 1],
                                                                         layout.positions[v + 2]) + t;
            const filament::math::float3 n = r * filament::math::float3(layout.normals[v], layout.normals[v + 1],
                                                                         layout.normals[v + 2]);
            positions.insert(positions.end(), {p.x, p.y, p.z});
            normals.insert(normals.end(), {n.x, n.y, n.z});
        }
        for (const int index : layout.indices) indices.push_back(base + index);
    }
    return vokra_renderer::Mesh::CreateMesh(engine, {positions.data(), positions.size()},
                                            {normals.data(), normals.size()}, {indices.data(), indices.size()},
                                            std::move(material), false, true);
}

void BM_ViewportRender(benchmark::State& bench) {
    const auto actorCount = static_cast<size_t>(bench.range(0));
    const bool oneMesh = bench.range(1) == 1;
    const bool seeThrough = bench.range(1) == 2;
    const bool turning = bench.range(2) != 0;
    const bool largeBalls = bench.range(3) != 0;
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_EXT_shader_framebuffer_fetch", 1);
    vokra::dbg::test::ViewportGl gl;
    if (!gl.IsReady()) {
        bench.SkipWithError("no GL context: run under an X display");
        return;
    }
    std::unique_ptr<vokra::dbg::RenderScene> scene = vokra::dbg::RenderScene::Create(gl.GetRenderer());
    scene->SetSize(1280, 720, 1.0f);
    const std::vector<CrowdActor> crowd = largeBalls ? MakeLargeBalls() : MakeCrowd(actorCount);
    if (oneMesh) {
        auto material = gl.GetRenderer()->GetResourceManager()->CreateLitOpaqueMaterial({0.8f, 0.3f, 0.3f}, 0.5f, 0.0f);
        scene->GetScene().AddSceneObject(MakeOneMesh(gl.GetEngine(), crowd, std::move(material)));
    } else {
        for (size_t i = 0; i < crowd.size(); ++i) {
            const CrowdActor& actor = crowd[i];
            vokra::dbg::Rgba8 color = vokra::dbg::ComputeActorColor(static_cast<int32_t>(100 + i));
            if (seeThrough) color = (color & 0x00FFFFFFu) | 0x80000000u;
            // The balls are one mesh, named by one key as the server names a shared mesh.
            scene->AddMesh(actor.mesh.positions.data(), actor.mesh.positions.size(), nullptr, 0, actor.pose,
                           {actor.mesh.indices.data(), actor.mesh.indices.size()}, color, true, false,
                           largeBalls ? 1 : 0);
        }
    }
    // The whole crowd in view, as Focus frames it.
    const float side = largeBalls ? 1.8f : 0.15f * std::ceil(std::cbrt(static_cast<double>(actorCount)));
    vokra::dbg::ViewportCamera camera;
    camera.Focus(1280.0f / 720.0f, {0.0f, 0.0f, 0.0f, 1.0f}, {side, side, side, 1.0f}, 0.5f);
    scene->Render(camera);
    scene->FinishFrame();
    int frame = 0;
    double seconds = 0.0, cpuSeconds = 0.0;
    vokra::dbg::LapClock clock;
    for (auto _ : bench) {
        // A camera a hair's breadth away each frame, so that every Render draws, or a degree.
        camera.yaw += turning ? 0.01745f : (frame++ % 2 == 0 ? 1e-4f : -1e-4f);
        clock.Lap();
        scene->Render(camera);
        scene->FinishFrame();
        seconds += clock.Lap();
        cpuSeconds += clock.LastLapCpu();
    }
    const auto frames = static_cast<double>(bench.iterations());
    bench.counters["render_ms"] = benchmark::Counter(1000.0 * seconds / frames);
    bench.counters["render_cpu_ms"] = benchmark::Counter(1000.0 * cpuSeconds / frames);
    bench.counters["not_drawn"] = benchmark::Counter(static_cast<double>(scene->NotDrawnCount()));
    bench.counters["batches"] = benchmark::Counter(static_cast<double>(scene->GetBatchCount()));
}
BENCHMARK(BM_ViewportRender)
    ->Args({20000, 0, 0, 0})
    ->Args({20000, 1, 0, 0})
    ->Args({100000, 0, 0, 0})
    ->Args({100000, 1, 0, 0})
    ->Args({100000, 0, 1, 0})
    ->Args({100000, 2, 1, 0})
    ->Args({4, 0, 0, 1})
    ->Args({4, 1, 0, 1})
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The viewport's side of scene synchronisation, in the same program as the debug client's own
// apply benchmarks, so one run gives both: a frame of 10,000 rigid actors whose poses all
// changed (up to 1,000 of them with a mesh object to move), and a frame in which a deformable mesh of a million vertices changed shape (vertex
// normals, the render scene's copy and the upload into the dynamic mesh). Needs an X display:
// run inside scripts/sandbox.sh. Beside them, the closedness test of a ball of 2.5 million
// triangles, edges filed by vertex against one sort of all edge keys (no display needed).
// The path of a reply's meshes to the engine's buffers, on the main thread: the client applies
// a reply (its cache copies the meshes out), the sync hands them to the render scene and its
// Update builds and uploads them; once for 20,000 distinct rigid meshes that are all new in
// every reply, once for a deformable mesh of a million vertices whose vertices move every reply.
// The time is the main thread's CPU time (the CPU column); the frame drawn after each is not
// timed.

#include <benchmark/benchmark.h>
#include <filament/Engine.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/small_meshes.h"
#include "viewport/mesh_layout.h"
#include "viewport/render_scene.h"
#include "viewport/scene_sync.h"
#include "viewport/viewport_camera.h"
#include "viewport/viewport_gl.h"
#include "vokra_debugger/debug_client_state.h"

namespace {

namespace protocol = vokra::dbg::protocol;
using SceneData = vokra::dbg::DebugClientState::SceneData;
using MeshView = vokra::dbg::DebugClientState::MeshView;

constexpr size_t kActorCount = 10000;
constexpr size_t kMeshVertices = 1000000;

// One GL context and engine for every benchmark of the program, made on first use so that the
// client's benchmarks run without one.
vokra::dbg::test::ViewportGl& Gl() {
    static vokra::dbg::test::ViewportGl gl;
    return gl;
}

std::unique_ptr<vokra::dbg::RenderScene> MakeScene(benchmark::State& bench) {
    if (!Gl().IsReady()) {
        bench.SkipWithError("no GL context: run inside scripts/sandbox.sh");
        return nullptr;
    }
    return vokra::dbg::RenderScene::Create(Gl().GetRenderer());
}

// The first frame builds the objects outside the timing; every timed frame is one new data
// version after change(), untimed, has altered what the server would have sent.
template <typename Change>
void RunFrames(benchmark::State& bench, SceneData& data, Change change) {
    std::unique_ptr<vokra::dbg::RenderScene> scene = MakeScene(bench);
    if (scene == nullptr) return;
    vokra::dbg::ScenePanelState panel;
    data.version = 1;
    vokra::dbg::SyncSceneData(data, true, panel, *scene);
    float t = 0.0f;
    for (auto _ : bench) {
        bench.PauseTiming();
        t += 0.01f;
        change(t);
        ++data.version;
        bench.ResumeTiming();
        vokra::dbg::SyncSceneData(data, true, panel, *scene);
    }
    // The engine frees a destroyed object's handles only when it runs its commands: without this
    // the next run's meshes would be built beside the ones still held and overflow the arena.
    scene.reset();
    Gl().GetEngine()->flushAndWait();
}

protocol::ActorSyncData MakeActor(uint64_t handle, vokra::ActorType type) {
    protocol::ActorSyncData actor;
    actor.type = type;
    actor.handle = vokra::ActorHandle(handle);
    actor.name = "actor";
    actor.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    return actor;
}

void BM_SyncMovingRigidActors(benchmark::State& bench) {
    const size_t meshCount = static_cast<size_t>(bench.range(0));
    // One cube that every actor's mesh view points at, as the client's cache would.
    const vokra::test::small_mesh::IndexedMesh cube = vokra::test::small_mesh::Cube(0.1f);
    SceneData data;
    for (size_t i = 0; i < kActorCount; ++i) {
        data.actors.push_back(MakeActor(i + 1, vokra::ActorType::Rigid));
        MeshView& view = data.meshes.emplace_back();
        if (i >= meshCount) continue;
        view.coordinates = {cube.positions.data(), cube.positions.size()};
        view.connectivity = {cube.indices.data(), cube.indices.size()};
        view.meshVersion = 1;
    }
    RunFrames(bench, data, [&](float t) {
        for (size_t i = 0; i < kActorCount; ++i) data.actors[i].position = {static_cast<float>(i % 100), t, 0.0f};
    });
    bench.SetItemsProcessed(bench.iterations() * kActorCount);
}
// The argument is how many of the actors carry a mesh. Filament 1.9.25's OpenGL backend keeps
// its handles in a fixed arena that about 2,000 meshes overflow (the engine then crashes), so
// the run stops at 1,000 meshes; the other actors are moved in the table only.
BENCHMARK(BM_SyncMovingRigidActors)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_SyncDeformingMillionVertexMesh(benchmark::State& bench) {
    // A strip of triangles over a grid of 1000 x 1000 vertices.
    const size_t side = 1000;
    std::vector<float> coordinates(kMeshVertices * 3);
    for (size_t v = 0; v < kMeshVertices; ++v) {
        coordinates[3 * v] = static_cast<float>(v % side);
        coordinates[3 * v + 1] = static_cast<float>(v / side);
    }
    std::vector<int32_t> triangles;
    triangles.reserve((side - 1) * (side - 1) * 6);
    for (size_t y = 0; y + 1 < side; ++y) {
        for (size_t x = 0; x + 1 < side; ++x) {
            const auto v = static_cast<int32_t>(y * side + x);
            const auto s = static_cast<int32_t>(side);
            triangles.insert(triangles.end(), {v, v + 1, v + s, v + 1, v + s + 1, v + s});
        }
    }
    SceneData data;
    data.actors.push_back(MakeActor(1, vokra::ActorType::Soft));
    MeshView& view = data.meshes.emplace_back();
    view.coordinates = {coordinates.data(), coordinates.size()};
    view.connectivity = {triangles.data(), triangles.size()};
    view.meshVersion = 1;
    RunFrames(bench, data, [&](float t) {
        for (size_t v = 0; v < kMeshVertices; v += 7) coordinates[3 * v + 2] = t;
    });
    bench.SetBytesProcessed(bench.iterations() * kMeshVertices * 3 * sizeof(float));
}
BENCHMARK(BM_SyncDeformingMillionVertexMesh)->Unit(benchmark::kMillisecond);

using ClientState = vokra::dbg::DebugClientState;

ClientState ClientOfScene(uint64_t scene) {
    ClientState state;
    state.scenes.push_back({vokra::SceneHandle(scene), "main"});
    state.syncSettings = {true, 0.0f, true, true, true, true};
    ClientState::SyncRequests ignored;
    state.ChangeSelectedScene(vokra::SceneHandle(scene), ignored);
    return state;
}

// Appends the mesh to the reply's arrays as the next actor's ranges; connectivity only when
// asked for (a deformation sends the coordinates alone).
void AddActorMesh(protocol::SceneSyncReply& reply, uint64_t handle, vokra::ActorType type,
                  const vokra::test::small_mesh::IndexedMesh& mesh, bool withConnectivity) {
    reply.actors->push_back(MakeActor(handle, type));
    protocol::MeshSyncData& data = *reply.meshData;
    protocol::MeshSyncRanges& ranges = reply.actorMeshRanges->emplace_back();
    const auto coordinatesFirst = static_cast<int32_t>(data.coordinates.size());
    data.coordinates.append(mesh.positions.data(), mesh.positions.size());
    ranges.coordinatesRange = {coordinatesFirst, static_cast<int32_t>(data.coordinates.size())};
    if (!withConnectivity) return;
    const auto connectivityFirst = static_cast<int32_t>(data.connectivity.size());
    data.connectivity.append(mesh.indices.data(), mesh.indices.size());
    ranges.connectivityRange = {connectivityFirst, static_cast<int32_t>(data.connectivity.size())};
}

protocol::SceneSyncReply EmptyMeshReply(uint64_t scene, uint64_t meshVersion) {
    protocol::SceneSyncReply reply;
    reply.scene = vokra::SceneHandle(scene);
    reply.actors.emplace();
    reply.meshData.emplace();
    reply.actorMeshRanges.emplace();
    reply.meshVersionCounter = meshVersion;
    return reply;
}

// Every timed iteration applies the reply that make(i) gives (made untimed), syncs the viewport
// and runs its Update; the frame after it is drawn untimed, so that the engine takes the uploads
// and frees what the frame before let go.
template <typename MakeReply>
void RunReplies(benchmark::State& bench, MakeReply make) {
    std::unique_ptr<vokra::dbg::RenderScene> scene = MakeScene(bench);
    if (scene == nullptr) return;
    scene->SetSize(640, 360, 1.0f);
    ClientState client = ClientOfScene(1);
    vokra::dbg::ScenePanelState panel;
    vokra::dbg::ViewportCamera camera;
    uint64_t round = 0;
    const auto step = [&](bool timed) {
        protocol::SceneSyncReply reply = make(++round);
        if (timed) bench.ResumeTiming();
        vokra::Error error;
        client.ApplySyncReply(std::move(reply), error);
        vokra::dbg::SyncSceneData(client.sceneData, true, panel, *scene);
        scene->Update();
        if (timed) bench.PauseTiming();
        if (!error.IsOK()) bench.SkipWithError(error.message);
        scene->Render(camera);
        scene->FinishFrame();
    };
    step(false);
    for (auto _ : bench) {
        bench.PauseTiming();
        step(true);
        bench.ResumeTiming();
    }
    bench.counters["not_drawn"] = benchmark::Counter(static_cast<double>(scene->NotDrawnCount()));
    scene.reset();
    Gl().GetEngine()->flushAndWait();
}

// Boxes and balls, each scaled a little differently from the others and from its own shape in
// the reply before, so that every mesh is new: the sync builds and uploads all of them.
void BM_SyncDistinctMeshes(benchmark::State& bench) {
    const auto count = static_cast<size_t>(bench.range(0));
    RunReplies(bench, [count](uint64_t round) {
        protocol::SceneSyncReply reply = EmptyMeshReply(1, round);
        for (size_t i = 0; i < count; ++i) {
            const float scale = 0.05f * (1.0f + 2e-6f * static_cast<float>(i) + 1e-3f * static_cast<float>(round % 7));
            const vokra::test::small_mesh::IndexedMesh mesh = i % 2 == 0 ? vokra::test::small_mesh::Cube(scale)
                                                                         : vokra::test::small_mesh::UvSphere(scale, 4, 8);
            AddActorMesh(reply, i + 1, vokra::ActorType::Rigid, mesh, true);
        }
        return reply;
    });
    bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_SyncDistinctMeshes)->Arg(20000)->Iterations(10)->Unit(benchmark::kMillisecond);

// A grid of a million vertices whose heights change every reply: the first reply carries its
// triangles, the others its coordinates alone.
void BM_SyncDeformingMeshFromClient(benchmark::State& bench) {
    const size_t side = 1000;
    vokra::test::small_mesh::IndexedMesh grid;
    grid.positions.resize(kMeshVertices * 3);
    for (size_t v = 0; v < kMeshVertices; ++v) {
        grid.positions[3 * v] = static_cast<float>(v % side);
        grid.positions[3 * v + 1] = static_cast<float>(v / side);
    }
    for (size_t y = 0; y + 1 < side; ++y) {
        for (size_t x = 0; x + 1 < side; ++x) {
            const auto v = static_cast<int32_t>(y * side + x);
            const auto s = static_cast<int32_t>(side);
            grid.indices.insert(grid.indices.end(), {v, v + 1, v + s, v + 1, v + s + 1, v + s});
        }
    }
    RunReplies(bench, [&grid](uint64_t round) {
        for (size_t v = 0; v < kMeshVertices; v += 7) grid.positions[3 * v + 2] = 0.01f * static_cast<float>(round);
        protocol::SceneSyncReply reply = EmptyMeshReply(1, 1);
        AddActorMesh(reply, 1, vokra::ActorType::Soft, grid, round == 1);
        return reply;
    });
    bench.SetBytesProcessed(bench.iterations() * kMeshVertices * 3 * sizeof(float));
}
BENCHMARK(BM_SyncDeformingMeshFromClient)->Iterations(10)->Unit(benchmark::kMillisecond);

// Arg 0 files the edges by vertex, 1 sorts all edge keys; interleave them with repetitions.
void BM_ClosedSurfaceOfLargeBall(benchmark::State& bench) {
    static const vokra::test::small_mesh::IndexedMesh ball = vokra::test::small_mesh::UvSphere(1.0f, 1119, 1118);
    const vokra::Span<const int> indices = {ball.indices.data(), ball.indices.size()};
    const auto test = bench.range(0) == 0 ? vokra::dbg::IsClosedSurface : vokra::dbg::IsClosedSurfaceBySortedEdges;
    for (auto _ : bench) {
        const bool closed = test(indices);
        benchmark::DoNotOptimize(closed);
        if (!closed) bench.SkipWithError("the ball is closed");
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<int64_t>(indices.size / 3));
}
BENCHMARK(BM_ClosedSurfaceOfLargeBall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The viewport's side of scene synchronisation, in the same program as the debug client's own
// apply benchmarks, so one run gives both: a frame of 10,000 rigid actors whose poses all
// changed, and a frame in which a deformable mesh of a million vertices changed shape (vertex
// normals, the render scene's copy and the upload into the dynamic mesh). Needs an X display:
// run inside scripts/sandbox.sh.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "viewport/render_scene.h"
#include "viewport/scene_sync.h"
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
    return vokra::dbg::RenderScene::Create(Gl().GetEngine(), nullptr, Gl().GetResourceManager());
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
    std::unique_ptr<vokra::dbg::RenderScene> scene = MakeScene(bench);
    if (scene == nullptr) return;
    // One cube that every actor's mesh view points at, as the client's cache would.
    std::vector<float> coordinates;
    for (int i = 0; i < 8; ++i) {
        for (int axis = 0; axis < 3; ++axis) coordinates.push_back((i >> axis) & 1 ? 0.1f : -0.1f);
    }
    const std::vector<int32_t> triangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                            2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    SceneData data;
    for (size_t i = 0; i < kActorCount; ++i) {
        data.actors.push_back(MakeActor(i + 1, vokra::ActorType::Rigid));
        MeshView& view = data.meshes.emplace_back();
        view.coordinates = {coordinates.data(), coordinates.size()};
        view.connectivity = {triangles.data(), triangles.size()};
        view.meshVersion = 1;
    }
    vokra::dbg::ScenePanelState panel;
    data.version = 1;
    vokra::dbg::SyncSceneData(data, true, panel, *scene);
    float t = 0.0f;
    for (auto _ : bench) {
        bench.PauseTiming();
        t += 0.01f;
        for (size_t i = 0; i < kActorCount; ++i) data.actors[i].position = {static_cast<float>(i % 100), t, 0.0f};
        ++data.version;
        bench.ResumeTiming();
        vokra::dbg::SyncSceneData(data, true, panel, *scene);
    }
    bench.SetItemsProcessed(bench.iterations() * kActorCount);
}
BENCHMARK(BM_SyncMovingRigidActors)->Unit(benchmark::kMicrosecond);

void BM_SyncDeformingMillionVertexMesh(benchmark::State& bench) {
    std::unique_ptr<vokra::dbg::RenderScene> scene = MakeScene(bench);
    if (scene == nullptr) return;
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
    vokra::dbg::ScenePanelState panel;
    data.version = 1;
    vokra::dbg::SyncSceneData(data, true, panel, *scene);
    float t = 0.0f;
    for (auto _ : bench) {
        bench.PauseTiming();
        t += 0.01f;
        for (size_t v = 0; v < kMeshVertices; v += 7) coordinates[3 * v + 2] = t;
        ++data.version;
        bench.ResumeTiming();
        vokra::dbg::SyncSceneData(data, true, panel, *scene);
    }
    bench.SetBytesProcessed(bench.iterations() * kMeshVertices * 3 * sizeof(float));
}
BENCHMARK(BM_SyncDeformingMillionVertexMesh)->Unit(benchmark::kMillisecond);

}  // namespace

// The debug client's side of scene synchronisation: applying a scene-sync reply (10,000 actors,
// a one-million-vertex mesh) to the client's state, the same through a whole in-process
// delivery, and how long the client mutex is held while the application visits the data.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "vokra_core/net/message_server.h"
#include "vokra_debugger/debug_client.h"
#include "vokra_debugger/debug_client_state.h"

namespace {

namespace protocol = vokra::dbg::protocol;
using State = vokra::dbg::DebugClientState;
using vokra::dbg::DebugClient;

constexpr uint64_t kScene = 1;
constexpr size_t kActorCount = 10000;
constexpr size_t kMeshVertices = 1000000;

State::SyncSettings EverythingSynced() { return {true, 0.0f, true, true, true, true}; }

State SelectedState() {
    State state;
    state.scenes.push_back({vokra::SceneHandle(kScene), "main"});
    state.syncSettings = EverythingSynced();
    State::SyncRequests ignored;
    state.ChangeSelectedScene(vokra::SceneHandle(kScene), ignored);
    return state;
}

// Actors with poses and names; with meshes, each actor's ranges are empty (an unchanged,
// cached mesh: the steady state of a running simulation) or point at one shared triangle.
protocol::SceneSyncReply MakeActorsReply(size_t actorCount, bool withMeshParts, bool newMeshes) {
    protocol::SceneSyncReply reply;
    reply.scene = vokra::SceneHandle(kScene);
    reply.actors.emplace();
    reply.actors->reserve(actorCount);
    for (size_t i = 0; i < actorCount; ++i) {
        protocol::ActorSyncData& actor = reply.actors->emplace_back();
        actor.type = vokra::ActorType::Rigid;
        actor.handle = vokra::ActorHandle(i + 1);
        actor.name = "actor";
        actor.position = {static_cast<float>(i), 0.0f, 1.0f};
        actor.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    }
    if (!withMeshParts) return reply;
    reply.meshData.emplace();
    reply.actorMeshRanges.emplace();
    reply.meshVersionCounter = 1;
    if (newMeshes) {
        reply.meshData->coordinates = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        reply.meshData->connectivity = {0, 1, 2};
    }
    const int32_t coordinatesEnd = newMeshes ? 9 : 0;
    const int32_t connectivityEnd = newMeshes ? 3 : 0;
    for (size_t i = 0; i < actorCount; ++i) {
        protocol::MeshSyncRanges& ranges = reply.actorMeshRanges->emplace_back();
        ranges.coordinatesRange = {0, coordinatesEnd};
        ranges.connectivityRange = {0, connectivityEnd};
    }
    return reply;
}

// One actor whose mesh is a strip of kMeshVertices vertices and about twice as many triangles.
protocol::SceneSyncReply MakeBigMeshReply(uint64_t meshVersion) {
    protocol::SceneSyncReply reply = MakeActorsReply(1, true, false);
    reply.meshVersionCounter = meshVersion;
    reply.meshData->coordinates.resize(kMeshVertices * 3);
    for (size_t i = 0; i < kMeshVertices * 3; ++i) reply.meshData->coordinates[i] = static_cast<float>(i % 97);
    const size_t triangles = kMeshVertices - 2;
    reply.meshData->connectivity.resize(triangles * 3);
    for (size_t t = 0; t < triangles; ++t) {
        reply.meshData->connectivity[3 * t] = static_cast<int32_t>(t);
        reply.meshData->connectivity[3 * t + 1] = static_cast<int32_t>(t + 1);
        reply.meshData->connectivity[3 * t + 2] = static_cast<int32_t>(t + 2);
    }
    (*reply.actorMeshRanges)[0].coordinatesRange = {0, static_cast<int32_t>(kMeshVertices * 3)};
    (*reply.actorMeshRanges)[0].connectivityRange = {0, static_cast<int32_t>(triangles * 3)};
    return reply;
}

// The copy that each iteration consumes is made outside the timing.
void RunApply(benchmark::State& bench, State& state, const protocol::SceneSyncReply& reply) {
    for (auto _ : bench) {
        bench.PauseTiming();
        protocol::SceneSyncReply copy = reply;
        bench.ResumeTiming();
        vokra::Error error;
        state.ApplySyncReply(std::move(copy), error);
        if (!error.IsOK()) bench.SkipWithError(error.message);
    }
}

void BM_ApplyActors(benchmark::State& bench) {
    State state = SelectedState();
    RunApply(bench, state, MakeActorsReply(kActorCount, false, false));
    bench.SetItemsProcessed(bench.iterations() * kActorCount);
}
BENCHMARK(BM_ApplyActors)->Unit(benchmark::kMicrosecond);

void BM_ApplyActorsWithCachedMeshes(benchmark::State& bench) {
    State state = SelectedState();
    vokra::Error error;
    state.ApplySyncReply(MakeActorsReply(kActorCount, true, true), error);
    RunApply(bench, state, MakeActorsReply(kActorCount, true, false));
    bench.SetItemsProcessed(bench.iterations() * kActorCount);
}
BENCHMARK(BM_ApplyActorsWithCachedMeshes)->Unit(benchmark::kMicrosecond);

// The same with the actors in an order that is not their handles' order.
void BM_ApplyActorsWithCachedMeshesUnsorted(benchmark::State& bench) {
    State state = SelectedState();
    vokra::Error error;
    state.ApplySyncReply(MakeActorsReply(kActorCount, true, true), error);
    protocol::SceneSyncReply reply = MakeActorsReply(kActorCount, true, false);
    std::reverse(reply.actors->begin(), reply.actors->end());
    RunApply(bench, state, reply);
    bench.SetItemsProcessed(bench.iterations() * kActorCount);
}
BENCHMARK(BM_ApplyActorsWithCachedMeshesUnsorted)->Unit(benchmark::kMicrosecond);

void BM_ApplyActorsWithNewMeshes(benchmark::State& bench) {
    State state = SelectedState();
    RunApply(bench, state, MakeActorsReply(kActorCount, true, true));
    bench.SetItemsProcessed(bench.iterations() * kActorCount);
}
BENCHMARK(BM_ApplyActorsWithNewMeshes)->Unit(benchmark::kMicrosecond);

// The mesh arrives anew every time (a new mesh version): checked, then copied into the cache.
void BM_ApplyMillionVertexMesh(benchmark::State& bench) {
    State state = SelectedState();
    const protocol::SceneSyncReply reply = MakeBigMeshReply(1);
    uint64_t version = 1;
    for (auto _ : bench) {
        bench.PauseTiming();
        protocol::SceneSyncReply copy = reply;
        copy.meshVersionCounter = ++version;
        bench.ResumeTiming();
        vokra::Error error;
        state.ApplySyncReply(std::move(copy), error);
        if (!error.IsOK()) bench.SkipWithError(error.message);
    }
    bench.SetBytesProcessed(bench.iterations() * (reply.meshData->coordinates.size() * sizeof(float) +
                                                  reply.meshData->connectivity.size() * sizeof(int32_t)));
}
BENCHMARK(BM_ApplyMillionVertexMesh)->Unit(benchmark::kMillisecond);

// The floor of the same apply: the mesh's bytes copied into storage that already exists.
void BM_MemcpyMillionVertexMesh(benchmark::State& bench) {
    const protocol::SceneSyncReply reply = MakeBigMeshReply(1);
    const auto& coordinates = reply.meshData->coordinates;
    const auto& connectivity = reply.meshData->connectivity;
    std::vector<float> coordinatesCopy(coordinates.size());
    std::vector<int32_t> connectivityCopy(connectivity.size());
    for (auto _ : bench) {
        std::memcpy(coordinatesCopy.data(), coordinates.data(), coordinates.size() * sizeof(float));
        std::memcpy(connectivityCopy.data(), connectivity.data(), connectivity.size() * sizeof(int32_t));
        benchmark::DoNotOptimize(coordinatesCopy.data());
        benchmark::DoNotOptimize(connectivityCopy.data());
    }
    bench.SetBytesProcessed(bench.iterations() *
                            (coordinates.size() * sizeof(float) + connectivity.size() * sizeof(int32_t)));
}
BENCHMARK(BM_MemcpyMillionVertexMesh)->Unit(benchmark::kMillisecond);

// A client connected in process to a server that speaks the protocol: a delivery runs on the
// sending thread, so Broadcast returns once the client has applied the reply.
class InProcSession {
public:
    InProcSession() {
        _server.Register<protocol::LogMessage>({});
        _server.Register<protocol::PingReply>({});
        _server.Register<protocol::PingRequest>({});
        _server.Register<protocol::SceneAddRemove>({});
        _server.Register<protocol::SceneStepReply>({});
        _server.Register<protocol::SceneStepRequest>({});
        _server.Register<protocol::SceneSyncReply>({});
        _server.Register<protocol::SceneSyncRequest>({});
        _server.Register<protocol::WelcomeMessage>({});
        _server.SetVersion(_server.ComputeProtocolHash());
        _server.StartInProc(1, "bench");
        client.SetPrintFunction([](vokra::LogChannel, const char*, const char*, int) {});
        client.SetSyncSettings(EverythingSynced());
        client.ConnectInProc(_server);
        protocol::WelcomeMessage welcome;
        welcome.scenes.handles.push_back(vokra::SceneHandle(kScene));
        welcome.scenes.names.push_back("main");
        // The hello is answered on the server's side first: wait until it took the client.
        while (_server.GetClientIds().empty()) std::this_thread::yield();
        _server.Broadcast(welcome);
    }
    ~InProcSession() {
        client.Disconnect();
        _server.Stop();
    }

    void Push(const protocol::SceneSyncReply& reply) { _server.Broadcast(reply); }

    DebugClient client;

private:
    vokra::net::MessageServer _server;
};

// Serialising on the server, deserialising and applying on the client: the whole road of one
// push except the socket.
void BM_DeliverActorsInProc(benchmark::State& bench) {
    InProcSession session;
    const protocol::SceneSyncReply reply = MakeActorsReply(kActorCount, true, false);
    session.Push(MakeActorsReply(kActorCount, true, true));
    for (auto _ : bench) session.Push(reply);
    uint64_t actors = 0;
    session.client.VisitSceneData([&](const DebugClient::SceneData& data) { actors = data.actors.size(); });
    if (actors != kActorCount) bench.SkipWithError("the replies were not applied");
    bench.SetItemsProcessed(bench.iterations() * kActorCount);
}
BENCHMARK(BM_DeliverActorsInProc)->Unit(benchmark::kMicrosecond);

struct Pose {
    float position[3];
    float rotation[4];
};

// What a frame does under the mutex when nothing but the poses changed: copy every actor's
// pose out and look at its mesh view.
void BM_VisitActorPoses(benchmark::State& bench) {
    InProcSession session;
    session.Push(MakeActorsReply(kActorCount, true, true));
    std::vector<Pose> poses(kActorCount);
    for (auto _ : bench) {
        size_t meshVertices = 0;
        session.client.VisitSceneData([&](const DebugClient::SceneData& data) {
            for (size_t i = 0; i < data.actors.size(); ++i) {
                std::memcpy(poses[i].position, data.actors[i].position.data(), sizeof(poses[i].position));
                std::memcpy(poses[i].rotation, data.actors[i].rotation.data(), sizeof(poses[i].rotation));
                if (i < data.meshes.size()) meshVertices += data.meshes[i].coordinates.size / 3;
            }
        });
        benchmark::DoNotOptimize(meshVertices);
        benchmark::DoNotOptimize(poses.data());
    }
    bench.SetItemsProcessed(bench.iterations() * kActorCount);
}
BENCHMARK(BM_VisitActorPoses)->Unit(benchmark::kMicrosecond);

// The worst frame: a new mesh version, so the whole million-vertex mesh is copied out under
// the mutex for the renderer.
void BM_VisitCopyingMillionVertexMesh(benchmark::State& bench) {
    InProcSession session;
    session.Push(MakeBigMeshReply(1));
    std::vector<float> coordinates(kMeshVertices * 3);
    std::vector<int32_t> connectivity((kMeshVertices - 2) * 3);
    for (auto _ : bench) {
        session.client.VisitSceneData([&](const DebugClient::SceneData& data) {
            const DebugClient::MeshView& mesh = data.meshes[0];
            std::memcpy(coordinates.data(), mesh.coordinates.data, mesh.coordinates.size * sizeof(float));
            std::memcpy(connectivity.data(), mesh.connectivity.data, mesh.connectivity.size * sizeof(int32_t));
        });
        benchmark::DoNotOptimize(coordinates.data());
        benchmark::DoNotOptimize(connectivity.data());
    }
}
BENCHMARK(BM_VisitCopyingMillionVertexMesh)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

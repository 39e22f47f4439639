#pragma once

// Everything the debug client knows about its server, and the operations on it. Nothing here
// locks, sends or prints: the client calls these with its mutex held, collects the requests
// they compose and sends them after releasing the mutex.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "vokra_core/utils/coordinate_space.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"
#include "vokra_debugger/handle.h"
#include "vokra_debugger/protocol.h"

namespace vokra::dbg {

struct DebugClientState {
    struct SceneInfo {
        SceneHandle handle;
        std::string name;
    };

    // What the client asks the selected scene to push; the fields mean what the
    // SceneSyncRequest fields of the same names mean.
    struct SyncSettings {
        bool enableAutoSync = false;
        float syncInterval = 0.0f;
        bool syncActors = false;
        bool syncDebugDraw = false;
        bool syncMeshes = false;
        bool useVisualMesh = true;
    };

    // Both spans point into the actor's cached mesh and are valid only while the client mutex
    // is held. An actor without a complete mesh has both empty and meshVersion 0.
    // meshKey names the data: two views of one key hold the same coordinates and connectivity
    // (the actors took them from the same ranges of one reply), so what is built from one serves
    // the other; 0 with no mesh. A key is never given to other data later.
    // The owners are the arrays the spans point into: a reader that keeps them may read the
    // spans after the mutex is released, since the client writes only into arrays that nobody
    // else holds and puts new data in new ones. Keeping them costs no copy of the bytes.
    struct MeshView {
        Span<const float> coordinates;
        Span<const int32_t> connectivity;
        uint64_t meshVersion = 0;
        uint64_t meshKey = 0;
        std::shared_ptr<const DynamicArray<float>> coordinatesOwner = nullptr;
        std::shared_ptr<const DynamicArray<int32_t>> connectivityOwner = nullptr;
    };

    // One array of the cache and who else holds it, counted where it is handed out rather than
    // guessed from the pointer's use count, which any passing copy changes: lent counts the views'
    // owners that are alive, wherever they are held, and shared is set once two actors' entries
    // hold the array. The cache writes into it only while it is neither; otherwise new data goes
    // into a new array.
    template <typename T>
    struct CachedArray {
        DynamicArray<T> values;
        std::atomic<uint32_t> lent{0};
        bool shared = false;
    };

    // Null arrays hold nothing; see MeshView for who else may hold them.
    struct CachedMesh {
        std::shared_ptr<CachedArray<float>> coordinates;
        std::shared_ptr<CachedArray<int32_t>> connectivity;
        uint64_t meshVersion = 0;  // meshVersionCounter of the reply that last stored here
        uint64_t meshKey = 0;      // as MeshView::meshKey; new whenever the data changes
        size_t view = SIZE_MAX;    // where the last merge put its view in the meshes it made
        bool used = false;         // listed in the reply being merged
    };

    // The snapshot the application reads. meshes is empty or holds one view per actor.
    struct SceneData {
        SceneHandle scene;
        uint64_t version = 0;  // changes whenever anything else does
        DynamicArray<protocol::ActorSyncData> actors;
        DynamicArray<MeshView> meshes;
        protocol::DbgDrawData debugDraw;
    };

    using MeshCache = std::unordered_map<ActorHandle, CachedMesh, HandleHash>;
    using StepRequests = DynamicArray<protocol::SceneStepRequest>;
    using SyncRequests = DynamicArray<protocol::SceneSyncRequest>;

    bool quitRequested = false;
    StepMode stepMode = StepMode::Pause;
    DynamicArray<std::string> currentPath;
    DynamicArray<SceneInfo> scenes;
    CoordinateSpace coordinateSpace = {CoordinateSpaceAxes::RUB, 1.0};
    SceneHandle selectedScene;
    SceneData sceneData;
    uint64_t versionCounter = 0;  // the last version handed out; only grows
    MeshCache meshCache;
    // Connectivity blocks that the cache let go of, reused when the next reply's indices are
    // copied out and checked in one pass: a stream of large meshes keeps its pages warm.
    DynamicArray<DynamicArray<int32_t>> spareConnectivity;
    // Empty between replies: the storage that the next merge makes its views in while it takes
    // over the views of the one before.
    DynamicArray<MeshView> spareViews;
    SyncSettings syncSettings;

    // Selection.
    bool IsListed(SceneHandle scene) const;
    // The eligible scene with the largest handle, or 0.
    SceneHandle GetDefaultScene() const;
    void ChangeSelectedScene(SceneHandle scene, SyncRequests& requests);

    // Requests composed from the state, all with requestId 0.
    protocol::SceneStepRequest MakeModeRequest(SceneHandle scene) const;
    protocol::SceneSyncRequest MakeSettingsRequest(SceneHandle scene) const;

    // Server events.
    void ApplyWelcome(const protocol::WelcomeMessage& welcome, StepRequests& stepRequests, SyncRequests& syncRequests);
    void ApplySceneAddRemove(const protocol::SceneAddRemove& message, StepRequests& stepRequests,
                             SyncRequests& syncRequests);
    // The reply's parts that the settings will apply are checked against what it carries: mesh
    // ranges inside the received arrays, whole vertices and triangles, triangle indices below the
    // actor's vertex count (cached parts included), unique actor handles, and debug-draw arrays
    // of matching lengths; the peer is not trusted with any of it. A reply that fails changes
    // nothing and leaves its reason in error.
    void ApplySyncReply(protocol::SceneSyncReply&& reply, Error& error);

    // Stepping and sync settings.
    void ChangeStepMode(StepMode mode, StepRequests& requests);
    void ComposeStepForward(StepRequests& requests) const;
    void ComposeRestore(StepRequests& requests) const;
    void ChangeSyncSettings(const SyncSettings& settings, SyncRequests& requests);

    // Back to the values of construction, except what outlives a connection: quitRequested,
    // stepMode, currentPath, versionCounter and syncSettings.
    void Clear();

    // Hands out the next version to the scene data.
    void BumpVersion();
    // Empties the mesh cache and starts the scene data of that scene with a new version.
    void ResetSceneData(SceneHandle scene);
    // Empties the mesh cache and the spare storage of the merges.
    void ForgetMeshes();
};

bool IsEligible(const DebugClientState::SceneInfo& scene);

protocol::SceneStepRequest MakeStepForwardRequest(SceneHandle scene);
protocol::SceneStepRequest MakeRestoreRequest(SceneHandle scene);
protocol::SceneSyncRequest MakeStopRequest(SceneHandle scene);
// What the settings ask for, with enableAutoSync absent: the periodic pushes stay as they are.
protocol::SceneSyncRequest MakeSyncRequest(SceneHandle scene, const DebugClientState::SyncSettings& settings);

// Element by element; floats compare as floats, so a NaN never equals anything.
bool operator==(const DebugClientState::MeshView& a, const DebugClientState::MeshView& b);
bool operator==(const DebugClientState::SceneData& a, const DebugClientState::SceneData& b);

// Merges a checked reply's meshes into the cache and rebuilds meshes: one view per actor.
void MergeMeshSyncData(const protocol::SceneSyncReply& reply, DebugClientState::MeshCache& cache,
                       DynamicArray<DebugClientState::MeshView>& meshes);

}  // namespace vokra::dbg

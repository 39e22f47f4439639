#include "vokra_debugger/debug_client_state.h"

#include <algorithm>
#include <utility>

#include "vokra_core/utils/spare_room.h"

namespace vokra::dbg {
namespace {

using State = DebugClientState;

// Handle 0 names no scene, even where the server lists one with it.
bool IsScene(SceneHandle scene) { return scene.value != 0; }

}  // namespace

bool IsEligible(const State::SceneInfo& scene) {
    // Scenes whose names start with "_" are the server's own; only the user selects them.
    return IsScene(scene.handle) && (scene.name.empty() || scene.name[0] != '_');
}

protocol::SceneStepRequest MakeStepForwardRequest(SceneHandle scene) {
    protocol::SceneStepRequest request;
    request.scene = scene;
    request.stepForward = true;
    return request;
}

protocol::SceneStepRequest MakeRestoreRequest(SceneHandle scene) {
    protocol::SceneStepRequest request;
    request.scene = scene;
    request.restoreInitialState = true;
    return request;
}

protocol::SceneSyncRequest MakeStopRequest(SceneHandle scene) {
    protocol::SceneSyncRequest request;
    request.scene = scene;
    request.enableAutoSync = false;
    return request;
}

bool State::IsListed(SceneHandle scene) const {
    return std::any_of(scenes.begin(), scenes.end(), [scene](const SceneInfo& info) { return info.handle == scene; });
}

SceneHandle State::GetDefaultScene() const {
    SceneHandle best;
    for (const SceneInfo& info : scenes) {
        if (IsEligible(info) && info.handle.value > best.value) best = info.handle;
    }
    return best;
}

protocol::SceneStepRequest State::MakeModeRequest(SceneHandle scene) const {
    protocol::SceneStepRequest request;
    request.scene = scene;
    request.mode = stepMode;
    return request;
}

protocol::SceneSyncRequest MakeSyncRequest(SceneHandle scene, const State::SyncSettings& settings) {
    protocol::SceneSyncRequest request;
    request.scene = scene;
    request.syncInterval = settings.syncInterval;
    request.syncActors = settings.syncActors;
    request.syncDebugDraw = settings.syncDebugDraw;
    // Meshes are never asked for without the actors they belong to.
    request.syncMeshes = settings.syncActors && settings.syncMeshes;
    request.useVisualMesh = settings.useVisualMesh;
    return request;
}

protocol::SceneSyncRequest State::MakeSettingsRequest(SceneHandle scene) const {
    protocol::SceneSyncRequest request = MakeSyncRequest(scene, syncSettings);
    request.enableAutoSync = syncSettings.enableAutoSync;
    return request;
}

void State::BumpVersion() { sceneData.version = ++versionCounter; }

// With their room: a large scene's tables and arrays are not kept for whatever comes next.
void State::ForgetMeshes() {
    meshCache.clear();
    ReleaseSpareBuckets(meshCache);
    spareConnectivity = {};
    spareViews = {};
}

void State::ResetSceneData(SceneHandle scene) {
    ForgetMeshes();
    sceneData = SceneData();
    sceneData.scene = scene;
    BumpVersion();
}

void State::ChangeSelectedScene(SceneHandle scene, SyncRequests& requests) {
    if (scenes.empty()) {
        if (!IsScene(selectedScene)) return;
        selectedScene = SceneHandle();
        ResetSceneData(selectedScene);
        return;
    }
    if (!IsListed(scene)) scene = SceneHandle();
    if (scene == selectedScene) return;

    const SceneHandle old = selectedScene;
    selectedScene = scene;
    if (syncSettings.enableAutoSync) {
        // A scene that was just removed is not told anything.
        if (IsScene(old) && IsListed(old)) requests.push_back(MakeStopRequest(old));
        if (IsScene(scene)) requests.push_back(MakeSettingsRequest(scene));
    }
    ResetSceneData(scene);
}

void State::ApplyWelcome(const protocol::WelcomeMessage& welcome, StepRequests& stepRequests,
                         SyncRequests& syncRequests) {
    // Taken as received: whether the convention is valid is the application's question.
    coordinateSpace = welcome.coordinateSpace;
    const protocol::SceneList& list = welcome.scenes;
    // The client refuses a welcome whose arrays differ; never index past the shorter one.
    const size_t count = std::min(list.handles.size(), list.names.size());
    for (size_t i = 0; i < count; ++i) {
        scenes.push_back({list.handles[i], std::string(list.names[i].data(), list.names[i].size())});
        if (stepMode != StepMode::Pause) stepRequests.push_back(MakeModeRequest(list.handles[i]));
    }
    ChangeSelectedScene(GetDefaultScene(), syncRequests);
}

void State::ApplySceneAddRemove(const protocol::SceneAddRemove& message, StepRequests& stepRequests,
                                SyncRequests& syncRequests) {
    SceneInfo* listed = std::find_if(scenes.begin(), scenes.end(),
                                     [&message](const SceneInfo& info) { return info.handle == message.scene; });
    if (message.wasAdded) {
        if (listed != scenes.end()) return;
        if (stepMode != StepMode::Pause) stepRequests.push_back(MakeModeRequest(message.scene));
        const SceneHandle previousDefault = GetDefaultScene();
        scenes.push_back({message.scene, std::string(message.name.data(), message.name.size())});
        // Only while nothing is selected and nothing could have been: a user's choice of no
        // scene next to eligible ones stands.
        if (!IsScene(previousDefault) && !IsScene(selectedScene) && IsEligible(scenes.back())) {
            ChangeSelectedScene(message.scene, syncRequests);
        }
        return;
    }
    if (listed != scenes.end()) {
        std::move(listed + 1, scenes.end(), listed);
        scenes.pop_back();
    }
    if (IsScene(message.scene) && message.scene == selectedScene) {
        ChangeSelectedScene(GetDefaultScene(), syncRequests);
    }
}

void State::ChangeStepMode(StepMode mode, StepRequests& requests) {
    if (mode == stepMode) return;
    stepMode = mode;
    for (const SceneInfo& info : scenes) requests.push_back(MakeModeRequest(info.handle));
}

void State::ComposeStepForward(StepRequests& requests) const {
    if (IsScene(selectedScene) && IsListed(selectedScene)) requests.push_back(MakeStepForwardRequest(selectedScene));
}

void State::ComposeRestore(StepRequests& requests) const {
    if (IsScene(selectedScene) && IsListed(selectedScene)) requests.push_back(MakeRestoreRequest(selectedScene));
}

void State::ChangeSyncSettings(const SyncSettings& settings, SyncRequests& requests) {
    // Not "> 0 or else": a NaN is not at most 0 and is passed on unchanged.
    const float interval = settings.syncInterval <= 0.0f ? 0.0f : settings.syncInterval;
    const SyncSettings& old = syncSettings;
    if (old.enableAutoSync == settings.enableAutoSync && old.syncActors == settings.syncActors &&
        old.syncDebugDraw == settings.syncDebugDraw && old.syncMeshes == settings.syncMeshes &&
        old.useVisualMesh == settings.useVisualMesh && old.syncInterval == interval) {
        return;
    }

    bool changed = false;
    if (!settings.enableAutoSync || !settings.syncActors) {
        changed = changed || !sceneData.actors.empty();
        sceneData.actors.clear();
    }
    if ((!settings.enableAutoSync || !settings.syncDebugDraw) && !(sceneData.debugDraw == protocol::DbgDrawData())) {
        sceneData.debugDraw = protocol::DbgDrawData();
        changed = true;
    }
    if (!settings.enableAutoSync || !settings.syncActors || !settings.syncMeshes) {
        // The cached meshes stay: they come back with the next merged reply.
        changed = changed || !sceneData.meshes.empty();
        sceneData.meshes.clear();
    }
    if (changed) BumpVersion();

    syncSettings = settings;
    syncSettings.syncInterval = interval;
    if (IsScene(selectedScene)) requests.push_back(MakeSettingsRequest(selectedScene));
}

void State::Clear() {
    scenes.clear();
    coordinateSpace = {CoordinateSpaceAxes::RUB, 1.0};
    selectedScene = SceneHandle();
    ForgetMeshes();
    // The first clearing before any data was stored hands out no version.
    if (!(sceneData == SceneData())) {
        sceneData = SceneData();
        BumpVersion();
    }
}

}  // namespace vokra::dbg

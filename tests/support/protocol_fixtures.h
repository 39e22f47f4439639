/*
 * Turns requests into text rows with a fixed order of fields, and fills protocol messages from a
 * few arguments. A sync reply is built up in steps: MakeActorsReply makes the actor list present,
 * AddActorWithRanges appends an actor together with its mesh ranges, and SetMeshData supplies the
 * coordinates and indices those ranges point into. The functions keep no state; what one step
 * leaves for the next is in the reply itself.
 */
#pragma once

// Small builders and one-line renderings of protocol messages, so that tests state requests and
// replies as short, readable rows.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "vokra_debugger/protocol.h"

namespace vokra::dbg::test {

inline const char* StepModeName(StepMode mode) {
    switch (mode) {
        case StepMode::Pause: return "Pause";
        case StepMode::Play: return "Play";
        case StepMode::FastForward: return "FastForward";
    }
    return "?";
}

// An id of 0 adds nothing to the row; 7 gives " id=7".
inline std::string IdSuffix(uint64_t requestId) {
    return requestId == 0 ? std::string() : " id=" + std::to_string(requestId);
}

// "step 4 mode=Play forward=0 restore=0"; mode=- when absent.
inline std::string Describe(const protocol::SceneStepRequest& request) {
    const std::string mode = request.mode.has_value() ? StepModeName(*request.mode) : "-";
    return "step " + std::to_string(request.scene.value) + " mode=" + mode +
           " forward=" + std::to_string(request.stepForward) + " restore=" + std::to_string(request.restoreInitialState) +
           IdSuffix(request.requestId);
}

// std::to_string writes six decimals, so 0.5 comes as "0.500000" and is cut to "0.5", and 2 goes
// through "2." to "2". A tiny value such as 0.0000001 shows as "0".
inline std::string FloatText(float value) {
    std::string text = std::to_string(value);
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// "sync 6 auto=1 interval=0.5 actors=1 draw=0 meshes=1 visual=1"; auto=- when absent.
inline std::string Describe(const protocol::SceneSyncRequest& request) {
    const std::string autoSync = request.enableAutoSync.has_value() ? std::to_string(*request.enableAutoSync) : "-";
    return "sync " + std::to_string(request.scene.value) + " auto=" + autoSync +
           " interval=" + FloatText(request.syncInterval) + " actors=" + std::to_string(request.syncActors) +
           " draw=" + std::to_string(request.syncDebugDraw) + " meshes=" + std::to_string(request.syncMeshes) +
           " visual=" + std::to_string(request.useVisualMesh) + IdSuffix(request.requestId);
}

// Ordinary lookup for Describe happens where this template stands, so an overload for another
// protocol type has to be declared above it.
template <typename Requests>
std::vector<std::string> DescribeAll(const Requests& requests) {
    std::vector<std::string> lines;
    for (const auto& request : requests) lines.push_back(Describe(request));
    return lines;
}

inline protocol::WelcomeMessage MakeWelcome(std::initializer_list<std::pair<uint64_t, const char*>> scenes,
                                            CoordinateSpace space = {}) {
    protocol::WelcomeMessage welcome;
    for (const auto& [handle, name] : scenes) {
        // handles and names are parallel arrays: entry i of both describes the same scene, so they
        // grow together.
        welcome.scenes.handles.push_back(SceneHandle(handle));
        welcome.scenes.names.push_back(name);
    }
    welcome.coordinateSpace = space;
    return welcome;
}

inline protocol::SceneAddRemove MakeAddRemove(uint64_t scene, const char* name, bool wasAdded) {
    protocol::SceneAddRemove message;
    message.scene = SceneHandle(scene);
    message.name = name;
    message.wasAdded = wasAdded;
    return message;
}

inline protocol::ActorSyncData MakeActor(uint64_t handle, const char* name = "") {
    protocol::ActorSyncData actor;
    actor.type = ActorType::Rigid;
    actor.handle = ActorHandle(handle);
    actor.name = name;
    // The identity quaternion, with w last.
    actor.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    return actor;
}

template <typename T>
DynamicArray<T> ArrayOf(const std::vector<T>& values) {
    DynamicArray<T> array;
    for (const T& value : values) array.push_back(value);
    return array;
}

// A reply for a scene, with the actors' part present and empty.
inline protocol::SceneSyncReply MakeActorsReply(uint64_t scene) {
    protocol::SceneSyncReply reply;
    reply.scene = SceneHandle(scene);
    reply.actors.emplace();
    return reply;
}

struct RangePair {
    int32_t first;
    int32_t end;
};

// Adds the mesh parts when missing: coordinates and connectivity are shared by all actors.
inline void SetMeshData(protocol::SceneSyncReply& reply, const std::vector<float>& coordinates,
                        const std::vector<int32_t>& connectivity, uint64_t meshVersion) {
    // emplace drops the mesh data of an earlier call, while ranges already added are kept below,
    // so this may run before or after the actors are added.
    reply.meshData.emplace();
    reply.meshData->coordinates = ArrayOf(coordinates);
    reply.meshData->connectivity = ArrayOf(connectivity);
    reply.meshVersionCounter = meshVersion;
    if (!reply.actorMeshRanges.has_value()) reply.actorMeshRanges.emplace();
}

// Needs reply.actors present, as MakeActorsReply leaves it. Actor and ranges are pushed together,
// so that entry i of both lists belongs to one actor. Bounds count array elements, not vertices:
// the coordinates of 8 vertices are {0, 24}.
inline void AddActorWithRanges(protocol::SceneSyncReply& reply, uint64_t handle, RangePair coordinates,
                               RangePair connectivity) {
    reply.actors->push_back(MakeActor(handle));
    if (!reply.actorMeshRanges.has_value()) reply.actorMeshRanges.emplace();
    protocol::MeshSyncRanges ranges;
    ranges.coordinatesRange = {coordinates.first, coordinates.end};
    ranges.connectivityRange = {connectivity.first, connectivity.end};
    reply.actorMeshRanges->push_back(ranges);
}

// lineCount segments and sphereCount spheres with consistent arrays.
inline protocol::DbgDrawData MakeDebugDraw(size_t lineCount, size_t sphereCount) {
    protocol::DbgDrawData draw;
    // Two ends a segment, three floats a position and four a colour: 2 segments give 12 position
    // floats, numbered 0 to 11, and 16 colour floats. 3 spheres give 9 position floats, radii 1, 2
    // and 3, and 12 colour floats.
    draw.lineVertices.positions.resize(lineCount * 2 * 3);
    draw.lineVertices.colors.resize(lineCount * 2 * 4);
    for (size_t i = 0; i < draw.lineVertices.positions.size(); ++i) draw.lineVertices.positions[i] = static_cast<float>(i);
    draw.spheres.positions.resize(sphereCount * 3);
    draw.spheres.radii.resize(sphereCount);
    draw.spheres.colors.resize(sphereCount * 4);
    for (size_t i = 0; i < sphereCount; ++i) draw.spheres.radii[i] = 1.0f + static_cast<float>(i);
    return draw;
}

// Calls visit with a label and each array of the drawing. The bindings must name every member
// of the records, so one added to them does not compile here until it is visited too.
template <typename Visit>
void ForEachDrawArray(protocol::DbgDrawData& draw, Visit&& visit) {
    // Bound by reference, so visit can change the arrays in place. The names follow the order in
    // which the members are declared, so reordering members there would put labels on the wrong
    // arrays.
    auto& [lines, spheres] = draw;
    auto& [linePositions, lineColors] = lines;
    auto& [spherePositions, radii, sphereColors] = spheres;
    visit("line positions", linePositions);
    visit("line colours", lineColors);
    visit("sphere positions", spherePositions);
    visit("sphere radii", radii);
    visit("sphere colours", sphereColors);
}

}  // namespace vokra::dbg::test

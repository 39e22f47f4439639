/*
 * Checks the array lengths of received debug-draw data, reads a monotonic clock and pins the
 * memory layout of the protocol types at compile time. CheckDebugDraw reports a mismatch through
 * its Error argument, and the sync reply check runs it before anything is merged, so mismatched
 * arrays never reach the stored scene data. The layout assertions produce no runtime code; they
 * cover message bases, messages and nested types, so a message's offsets can be added up from
 * sizes asserted further down.
 */
#include "vokra_debugger/protocol.h"

#include <chrono>
#include <cstddef>
#include <initializer_list>

namespace vokra::dbg::protocol {

namespace {

// One array of a debug-draw kind: its length and the values one item holds in it.
struct ItemArray {
    size_t size;
    size_t valuesPerItem;
};

// True when each array holds exactly items times its valuesPerItem values; zero items therefore
// require empty arrays.
bool HoldWholeItems(size_t items, std::initializer_list<ItemArray> arrays) {
    for (const ItemArray& array : arrays) {
        if (array.size != items * array.valuesPerItem) return false;
    }
    return true;
}

}  // namespace

void CheckDebugDraw(const DbgDrawData& draw, Error& error) {
    // A line is two points of three floats and four colour bytes each.
    const DbgLineVertices& lines = draw.lineVertices;
    // The division rounds down, which is why positions are checked against their own count: 13
    // floats give 2 lines, and 2 * 6 = 12 differs from 13. With 12 floats, the colours must be 2 *
    // 8 = 16 bytes.
    if (!HoldWholeItems(lines.positions.size() / 6, {{lines.positions.size(), 6}, {lines.colors.size(), 8}})) {
        VOKRA_SET_ERROR(error, "debug-draw line arrays do not match: three floats and four colour bytes per point, two points per line");
        return;
    }
    const DbgSpheres& spheres = draw.spheres;
    // The radii set the count, one per sphere, so they need no check themselves: 2 radii require 6
    // position floats and 8 colour bytes.
    if (!HoldWholeItems(spheres.radii.size(), {{spheres.positions.size(), 3}, {spheres.colors.size(), 4}})) {
        VOKRA_SET_ERROR(error, "debug-draw sphere arrays do not match: three floats, one radius and four colour bytes per sphere");
    }
}

// The steady clock never runs backwards, but its epoch is unspecified: only differences between
// readings on one machine mean anything, not the value as a time of day.
uint64_t SteadyClockNowNs() {
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count());
}

// The layout is shared with the server, which cannot follow a change: any difference here is
// a build failure, not a silent protocol mismatch. offsetof on these polymorphic classes is
// what GCC gives for single non-virtual inheritance, as the reflection declarations rely on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

#define VOKRA_CHECK_LAYOUT(Type, size, alignment)                 \
    static_assert(sizeof(Type) == (size), #Type " size");         \
    static_assert(alignof(Type) == (alignment), #Type " alignment")
#define VOKRA_CHECK_OFFSET(Type, field, offset) \
    static_assert(offsetof(Type, field) == (offset), #Type "::" #field " offset")

// The 8 bytes are the virtual table pointer, so the first field of a message starts at offset 8.
VOKRA_CHECK_LAYOUT(net::Message, 8, 8);
VOKRA_CHECK_LAYOUT(net::RequestMessage, 16, 8);
VOKRA_CHECK_OFFSET(net::RequestMessage, requestId, 8);
VOKRA_CHECK_LAYOUT(net::ReplyMessage, 16, 8);
VOKRA_CHECK_OFFSET(net::ReplyMessage, requestId, 8);

VOKRA_CHECK_LAYOUT(Handle, 8, 8);
VOKRA_CHECK_OFFSET(Handle, value, 0);
VOKRA_CHECK_LAYOUT(SceneHandle, 8, 8);
VOKRA_CHECK_LAYOUT(ActorHandle, 8, 8);
VOKRA_CHECK_LAYOUT(ActorType, 4, 4);
VOKRA_CHECK_LAYOUT(StepMode, 4, 4);
VOKRA_CHECK_LAYOUT(LogChannel, 4, 4);

VOKRA_CHECK_LAYOUT(SceneRequest, 32, 8);
VOKRA_CHECK_OFFSET(SceneRequest, requestId, 8);
VOKRA_CHECK_OFFSET(SceneRequest, scene, 16);
// This flag ends the base's fields at byte 25, leaving 7 bytes of tail padding up to 32. The
// requests below place their own fields in that padding, so changing the flag would move them.
VOKRA_CHECK_OFFSET(SceneRequest, _layoutFlag, 24);

VOKRA_CHECK_LAYOUT(SceneStepRequest, 40, 8);
// Offset 28 is the first multiple of 4 after the flag. The optional mode takes 8 bytes, 28 to 36,
// and stepForward follows directly.
VOKRA_CHECK_OFFSET(SceneStepRequest, mode, 28);
VOKRA_CHECK_OFFSET(SceneStepRequest, stepForward, 36);
VOKRA_CHECK_OFFSET(SceneStepRequest, restoreInitialState, 37);

VOKRA_CHECK_LAYOUT(SceneSyncRequest, 40, 8);
// Starts right behind _layoutFlag, inside the base's padding; syncInterval then needs 4-byte
// alignment and lands on 28.
VOKRA_CHECK_OFFSET(SceneSyncRequest, enableAutoSync, 25);
VOKRA_CHECK_OFFSET(SceneSyncRequest, syncInterval, 28);
VOKRA_CHECK_OFFSET(SceneSyncRequest, syncActors, 32);
VOKRA_CHECK_OFFSET(SceneSyncRequest, syncDebugDraw, 33);
VOKRA_CHECK_OFFSET(SceneSyncRequest, syncMeshes, 34);
VOKRA_CHECK_OFFSET(SceneSyncRequest, useVisualMesh, 35);

VOKRA_CHECK_LAYOUT(SceneReply, 64, 8);
VOKRA_CHECK_OFFSET(SceneReply, requestId, 8);
VOKRA_CHECK_OFFSET(SceneReply, scene, 16);
VOKRA_CHECK_OFFSET(SceneReply, error, 24);
// Same size as SceneReply: the error string, 24 + 40 = 64, already ends the message.
VOKRA_CHECK_LAYOUT(SceneStepReply, 64, 8);

// The optional parts add up without gaps: actors 64 + 40 = 104, meshData + 72 = 176,
// actorMeshRanges + 40 = 216, the 8-byte counter = 224, debugDraw + 168 = 392. Resizing any nested
// type shifts all that follows it.
VOKRA_CHECK_LAYOUT(SceneSyncReply, 392, 8);
VOKRA_CHECK_OFFSET(SceneSyncReply, actors, 64);
VOKRA_CHECK_OFFSET(SceneSyncReply, meshData, 104);
VOKRA_CHECK_OFFSET(SceneSyncReply, actorMeshRanges, 176);
VOKRA_CHECK_OFFSET(SceneSyncReply, meshVersionCounter, 216);
VOKRA_CHECK_OFFSET(SceneSyncReply, debugDraw, 224);

VOKRA_CHECK_LAYOUT(PingRequest, 24, 8);
VOKRA_CHECK_OFFSET(PingRequest, sendTimeNs, 16);
VOKRA_CHECK_LAYOUT(PingReply, 32, 8);
// Same offset as in PingRequest; the receive time comes after it.
VOKRA_CHECK_OFFSET(PingReply, sendTimeNs, 16);
VOKRA_CHECK_OFFSET(PingReply, _receiveTimeNs, 24);

// Carries no requestId, so channel directly follows the 8-byte message base.
VOKRA_CHECK_LAYOUT(LogMessage, 104, 8);
VOKRA_CHECK_OFFSET(LogMessage, channel, 8);
VOKRA_CHECK_OFFSET(LogMessage, message, 16);
VOKRA_CHECK_OFFSET(LogMessage, file, 56);
VOKRA_CHECK_OFFSET(LogMessage, line, 96);

VOKRA_CHECK_LAYOUT(SceneAddRemove, 64, 8);
VOKRA_CHECK_OFFSET(SceneAddRemove, scene, 8);
VOKRA_CHECK_OFFSET(SceneAddRemove, name, 16);
VOKRA_CHECK_OFFSET(SceneAddRemove, wasAdded, 56);

// The scene list is embedded whole: 8 + 64 = 72, then 16 bytes of coordinate space make 88.
VOKRA_CHECK_LAYOUT(WelcomeMessage, 88, 8);
VOKRA_CHECK_OFFSET(WelcomeMessage, scenes, 8);
VOKRA_CHECK_OFFSET(WelcomeMessage, coordinateSpace, 72);

VOKRA_CHECK_LAYOUT(ActorSyncData, 96, 8);
// Offset 0 shows that there is no virtual table pointer here: this is plain nested data, not a
// message. The 4-byte type is followed by 4 bytes of padding so that handle is aligned to 8.
VOKRA_CHECK_OFFSET(ActorSyncData, type, 0);
VOKRA_CHECK_OFFSET(ActorSyncData, handle, 8);
VOKRA_CHECK_OFFSET(ActorSyncData, parent, 16);
VOKRA_CHECK_OFFSET(ActorSyncData, name, 24);
VOKRA_CHECK_OFFSET(ActorSyncData, position, 64);
// The packed floats leave no gap: position 64 + 12 = 76, rotation 76 + 16 = 92, where isStatic
// begins.
VOKRA_CHECK_OFFSET(ActorSyncData, rotation, 76);
VOKRA_CHECK_OFFSET(ActorSyncData, isStatic, 92);

VOKRA_CHECK_LAYOUT(MeshSyncData, 64, 8);
VOKRA_CHECK_OFFSET(MeshSyncData, coordinates, 0);
VOKRA_CHECK_OFFSET(MeshSyncData, connectivity, 32);

// Two int pairs, hence alignment 4 rather than 8.
VOKRA_CHECK_LAYOUT(MeshSyncRanges, 16, 4);
VOKRA_CHECK_OFFSET(MeshSyncRanges, coordinatesRange, 0);
VOKRA_CHECK_OFFSET(MeshSyncRanges, connectivityRange, 8);

VOKRA_CHECK_LAYOUT(DbgDrawData, 160, 8);
VOKRA_CHECK_OFFSET(DbgDrawData, lineVertices, 0);
VOKRA_CHECK_OFFSET(DbgDrawData, spheres, 64);

VOKRA_CHECK_LAYOUT(DbgLineVertices, 64, 8);
VOKRA_CHECK_OFFSET(DbgLineVertices, positions, 0);
VOKRA_CHECK_OFFSET(DbgLineVertices, colors, 32);

VOKRA_CHECK_LAYOUT(DbgSpheres, 96, 8);
VOKRA_CHECK_OFFSET(DbgSpheres, positions, 0);
VOKRA_CHECK_OFFSET(DbgSpheres, radii, 32);
VOKRA_CHECK_OFFSET(DbgSpheres, colors, 64);

VOKRA_CHECK_LAYOUT(SceneList, 64, 8);
VOKRA_CHECK_OFFSET(SceneList, handles, 0);
VOKRA_CHECK_OFFSET(SceneList, names, 32);

VOKRA_CHECK_LAYOUT(CoordinateSpace, 16, 8);
VOKRA_CHECK_OFFSET(CoordinateSpace, axes, 0);
VOKRA_CHECK_OFFSET(CoordinateSpace, unitsPerMeter, 8);

// The inner types that the fields above are built from.
using Float3 = NdArray<float, 3>;
using Float4 = NdArray<float, 4>;
using Int2 = NdArray<int32_t, 2>;
VOKRA_CHECK_LAYOUT(DynamicString, 40, 8);
// These types go by aliases because the comma in NdArray<float, 3> would split it into two macro
// arguments.
VOKRA_CHECK_LAYOUT(Float3, 12, 4);
VOKRA_CHECK_LAYOUT(Float4, 16, 4);
VOKRA_CHECK_LAYOUT(Int2, 8, 4);
VOKRA_CHECK_LAYOUT(DynamicArray<float>, 32, 8);
VOKRA_CHECK_LAYOUT(DynamicArray<int32_t>, 32, 8);
VOKRA_CHECK_LAYOUT(DynamicArray<uint8_t>, 32, 8);
VOKRA_CHECK_LAYOUT(DynamicArray<SceneHandle>, 32, 8);
VOKRA_CHECK_LAYOUT(DynamicArray<DynamicString>, 32, 8);
VOKRA_CHECK_LAYOUT(DynamicArray<ActorSyncData>, 32, 8);
VOKRA_CHECK_LAYOUT(DynamicArray<MeshSyncRanges>, 32, 8);
// An optional adds its engaged flag, rounded up to the alignment of the value: 4 + 4 = 8 here, 1 +
// 1 = 2 for bool, and 160 + 8 = 168 for DbgDrawData.
VOKRA_CHECK_LAYOUT(std::optional<StepMode>, 8, 4);
VOKRA_CHECK_LAYOUT(std::optional<bool>, 2, 1);
VOKRA_CHECK_LAYOUT(std::optional<DynamicArray<ActorSyncData>>, 40, 8);
VOKRA_CHECK_LAYOUT(std::optional<MeshSyncData>, 72, 8);
VOKRA_CHECK_LAYOUT(std::optional<DynamicArray<MeshSyncRanges>>, 40, 8);
VOKRA_CHECK_LAYOUT(std::optional<DbgDrawData>, 168, 8);

#undef VOKRA_CHECK_OFFSET
#undef VOKRA_CHECK_LAYOUT

#pragma GCC diagnostic pop

}  // namespace vokra::dbg::protocol

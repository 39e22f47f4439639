/*
 * Tests how a sync reply is merged into the debugger client's state: which replies are taken, how
 * meshes are cached and shown, and how data equality works. Most tests start from SelectedState,
 * build a reply with the fixture helpers, merge it through Apply or ApplySyncReply, and then read
 * sceneData, meshCache and the spare storage. Actors and mesh views are matched by position, while
 * the cache is keyed by actor handle and outlives a single reply. Replies build on one another, so
 * the order of merges within a test matters: an empty range means something only because of the
 * mesh merged before it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/protocol_fixtures.h"
#include "vokra_debugger/debug_client_state.h"

namespace {

namespace protocol = vokra::dbg::protocol;
using vokra::ActorHandle;
using vokra::SceneHandle;
using vokra::dbg::test::AddActorWithRanges;
using vokra::dbg::test::MakeActorsReply;
using vokra::dbg::test::MakeDebugDraw;
using vokra::dbg::test::SetMeshData;
using State = vokra::dbg::DebugClientState;

// The extremes are fed in as range ends and triangle indices. With a start of kMin, a plain 32-bit
// end minus start would overflow, so the checks have to give the right answer without relying on
// that subtraction.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// One triangle: 9 floats, 3 indices.
const std::vector<float> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
// Indices count vertices, not floats: index 2 means floats 6 to 8 of kTriangle.
const std::vector<int32_t> kTriangleIndices = {0, 1, 2};

// Scene 6 selected, everything synchronised.
State SelectedState() {
    // Two scenes are listed so that a reply for scene 5 names a scene the client knows but has not
    // selected. Scenes and settings are filled in before the selection is made.
    State state;
    state.scenes.push_back({SceneHandle(6), "main"});
    state.scenes.push_back({SceneHandle(5), "other"});
    state.syncSettings = {true, 0.0f, true, true, true, true};
    // Selecting a scene can produce requests for the server; the tests write the replies by hand,
    // so these are thrown away.
    State::SyncRequests ignored;
    state.ChangeSelectedScene(SceneHandle(6), ignored);
    return state;
}

// Takes the reply by value, so a caller can move it in or pass a copy and keep its own. A reply
// that is ignored, for instance because it is for another scene, must also come back without an
// error; tests that expect a refusal call ApplySyncReply themselves.
void Apply(State& state, protocol::SceneSyncReply reply) {
    vokra::Error error;
    state.ApplySyncReply(std::move(reply), error);
    EXPECT_TRUE(error.IsOK()) << error.message;
}

protocol::SceneSyncReply OneActorReply(uint64_t actor, vokra::dbg::test::RangePair coordinates,
                                       vokra::dbg::test::RangePair connectivity, uint64_t meshVersion) {
    // The full triangle arrays are sent even when the ranges are empty. What the actor receives
    // therefore depends on its ranges and the mesh version alone, not on whether the arrays hold
    // data.
    protocol::SceneSyncReply reply = MakeActorsReply(6);
    SetMeshData(reply, kTriangle, kTriangleIndices, meshVersion);
    AddActorWithRanges(reply, actor, coordinates, connectivity);
    return reply;
}

// Actors 11 and 12 with the same ranges: one triangle, mesh version 5.
protocol::SceneSyncReply SharedTriangleReply() {
    protocol::SceneSyncReply reply = MakeActorsReply(6);
    SetMeshData(reply, kTriangle, kTriangleIndices, 5);
    AddActorWithRanges(reply, 11, {0, 9}, {0, 3});
    AddActorWithRanges(reply, 12, {0, 9}, {0, 3});
    return reply;
}

TEST(SyncReply, ForAnotherSceneChangesNothing) {
    State state = SelectedState();
    // Read after the selection, so the comparison holds whatever selecting a scene does to the
    // version.
    const uint64_t version = state.sceneData.version;
    protocol::SceneSyncReply reply = MakeActorsReply(5);
    reply.actors->push_back(vokra::dbg::test::MakeActor(1));
    Apply(state, std::move(reply));
    EXPECT_EQ(state.sceneData.version, version);
    EXPECT_TRUE(state.sceneData.actors.empty());
}

TEST(SyncReply, DroppedWhileAutoSyncIsOffOrNothingIsSelected) {
    State state = SelectedState();
    state.syncSettings.enableAutoSync = false;
    protocol::SceneSyncReply reply = MakeActorsReply(6);
    reply.actors->push_back(vokra::dbg::test::MakeActor(1));
    Apply(state, reply);
    EXPECT_TRUE(state.sceneData.actors.empty());

    // Nothing is selected here although auto-sync is on. The reply is for scene 0, so a zero
    // handle must not count as a match for having no selection.
    State none;
    none.syncSettings = {true, 0.0f, true, true, true, true};
    protocol::SceneSyncReply forZero = MakeActorsReply(0);
    forZero.actors->push_back(vokra::dbg::test::MakeActor(1));
    Apply(none, std::move(forZero));
    EXPECT_TRUE(none.sceneData.actors.empty());
    EXPECT_EQ(none.sceneData.version, 0u);
}

TEST(SyncReply, OnlyWantedPartsAreApplied) {
    State state = SelectedState();
    // Only actors are switched off, and the reply carries both parts, so the debug drawing has to
    // get through on its own.
    state.syncSettings.syncActors = false;
    const uint64_t version = state.sceneData.version;
    protocol::SceneSyncReply reply = MakeActorsReply(6);
    reply.actors->push_back(vokra::dbg::test::MakeActor(1));
    reply.debugDraw = MakeDebugDraw(2, 1);
    Apply(state, std::move(reply));
    EXPECT_TRUE(state.sceneData.actors.empty());
    // Two lines have two points each with three floats per point, which gives 2 * 2 * 3 = 12.
    EXPECT_EQ(state.sceneData.debugDraw.lineVertices.positions.size(), 12u);
    EXPECT_EQ(state.sceneData.debugDraw.spheres.radii.size(), 1u);
    // A merge raises the version by one, even when only some of the reply's parts were wanted.
    EXPECT_EQ(state.sceneData.version, version + 1);
}

TEST(SyncReply, WithoutActorsAndDebugDrawKeepsTheVersion) {
    State state = SelectedState();
    Apply(state, OneActorReply(11, {0, 9}, {0, 3}, 5));
    const uint64_t version = state.sceneData.version;
    // Neither actors nor debug drawing is set, which differs from an actor list that is present
    // but empty. With nothing to merge, the version stays and readers have no reason to look
    // again.
    protocol::SceneSyncReply empty;
    empty.scene = SceneHandle(6);
    Apply(state, std::move(empty));
    EXPECT_EQ(state.sceneData.version, version);
    EXPECT_EQ(state.sceneData.actors.size(), 1u);
    EXPECT_EQ(state.sceneData.meshes.size(), 1u);
}

TEST(SyncReply, ActorsWithoutMeshDataEmptyTheViewsButKeepTheCache) {
    State state = SelectedState();
    Apply(state, OneActorReply(11, {0, 9}, {0, 3}, 5));
    ASSERT_EQ(state.sceneData.meshes.size(), 1u);
    protocol::SceneSyncReply reply = MakeActorsReply(6);
    reply.actors->push_back(vokra::dbg::test::MakeActor(11));
    Apply(state, std::move(reply));
    EXPECT_EQ(state.sceneData.actors.size(), 1u);
    // The old view is not left beside the new actor list, since that list came without mesh ranges
    // to match it. The cache entry stays.
    EXPECT_TRUE(state.sceneData.meshes.empty());
    EXPECT_EQ(state.meshCache.count(ActorHandle(11)), 1u);
}

TEST(SyncReply, MeshVersionDecidesWhetherAnEmptyRangeKeepsTheMesh) {
    State state = SelectedState();
    Apply(state, OneActorReply(11, {0, 9}, {0, 3}, 5));
    ASSERT_EQ(state.sceneData.meshes.size(), 1u);
    EXPECT_EQ(state.sceneData.meshes[0].coordinates.size, 9u);
    EXPECT_EQ(state.sceneData.meshes[0].connectivity.size, 3u);
    EXPECT_EQ(state.sceneData.meshes[0].meshVersion, 5u);
    // Float 3 is the x of the second vertex, which is 1 in kTriangle.
    EXPECT_EQ(state.sceneData.meshes[0].coordinates[3], 1.0f);

    // Same counter, empty ranges: the cached mesh is shown again.
    Apply(state, OneActorReply(11, {0, 0}, {0, 0}, 5));
    ASSERT_EQ(state.sceneData.meshes.size(), 1u);
    EXPECT_EQ(state.sceneData.meshes[0].coordinates.size, 9u);
    EXPECT_EQ(state.sceneData.meshes[0].meshVersion, 5u);

    // A new counter with empty ranges: no mesh.
    Apply(state, OneActorReply(11, {0, 0}, {0, 0}, 6));
    // The actor keeps its place in the view list even without a mesh, so positions still match the
    // actors. The empty view reports version 0, not the 6 that the reply carried.
    ASSERT_EQ(state.sceneData.meshes.size(), 1u);
    EXPECT_TRUE(state.sceneData.meshes[0].coordinates.empty());
    EXPECT_TRUE(state.sceneData.meshes[0].connectivity.empty());
    EXPECT_EQ(state.sceneData.meshes[0].meshVersion, 0u);
}

TEST(SyncReply, ActorWithCoordinatesButNoConnectivityHasNoView) {
    State state = SelectedState();
    Apply(state, OneActorReply(11, {0, 9}, {0, 0}, 5));
    // A view needs both halves. The nine coordinates are cached but not shown, because no triangle
    // refers to them yet.
    ASSERT_EQ(state.sceneData.meshes.size(), 1u);
    EXPECT_TRUE(state.sceneData.meshes[0].coordinates.empty());
    EXPECT_EQ(state.sceneData.meshes[0].meshVersion, 0u);
    EXPECT_EQ(state.meshCache.at(ActorHandle(11)).coordinates->values.size(), 9u);

    // The connectivity arriving later completes the cached coordinates.
    Apply(state, OneActorReply(11, {0, 0}, {0, 3}, 5));
    EXPECT_EQ(state.sceneData.meshes[0].coordinates.size, 9u);
    EXPECT_EQ(state.sceneData.meshes[0].connectivity.size, 3u);
}

TEST(SyncReply, ActorMissingFromAMergedReplyLosesItsCache) {
    State state = SelectedState();
    Apply(state, SharedTriangleReply());
    EXPECT_EQ(state.meshCache.size(), 2u);

    // Actor 11 is absent from this reply, so its cache entry goes. Actor 12 has empty ranges at
    // the unchanged version 5 and keeps its entry.
    Apply(state, OneActorReply(12, {0, 0}, {0, 0}, 5));
    EXPECT_EQ(state.meshCache.count(ActorHandle(11)), 0u);

    // Both actors now come with the same version and empty ranges, so the only difference between
    // them is whether a cache entry is left. Actor 11 must not get its old mesh back just because
    // version 5 matches.
    protocol::SceneSyncReply back = MakeActorsReply(6);
    SetMeshData(back, {}, {}, 5);
    AddActorWithRanges(back, 11, {0, 0}, {0, 0});
    AddActorWithRanges(back, 12, {0, 0}, {0, 0});
    Apply(state, std::move(back));
    ASSERT_EQ(state.sceneData.meshes.size(), 2u);
    EXPECT_TRUE(state.sceneData.meshes[0].coordinates.empty()) << "actor 11 came back without a mesh";
    EXPECT_EQ(state.sceneData.meshes[1].coordinates.size, 9u) << "actor 12 kept its mesh";
}

// Actors 1 to count, each with a triangle of its own (new data, mesh version 5) or with empty
// ranges (their cached meshes stay).
protocol::SceneSyncReply ManyActorsReply(size_t count, bool withMeshes) {
    protocol::SceneSyncReply reply = MakeActorsReply(6);
    std::vector<float> coordinates;
    std::vector<int32_t> connectivity;
    // Each actor's indices are again 0, 1, 2, because they count from the actor's own first
    // vertex. The coordinates are shifted by k so that no two actors have equal data.
    for (size_t k = 0; withMeshes && k < count; ++k) {
        for (const float value : kTriangle) coordinates.push_back(value + static_cast<float>(k));
        connectivity.insert(connectivity.end(), kTriangleIndices.begin(), kTriangleIndices.end());
    }
    SetMeshData(reply, coordinates, connectivity, 5);
    for (size_t k = 0; k < count; ++k) {
        // Actor k + 1 takes floats 9k to 9k + 9 and indices 3k to 3k + 3, ends excluded. For k = 2
        // that is 18 to 27 and 6 to 9. Without meshes both ranges become {0, 0}.
        const int32_t c = withMeshes ? static_cast<int32_t>(9 * k) : 0, i = withMeshes ? static_cast<int32_t>(3 * k) : 0;
        AddActorWithRanges(reply, k + 1, {c, withMeshes ? c + 9 : 0}, {i, withMeshes ? i + 3 : 0});
    }
    return reply;
}

// What the client keeps for the scene beyond the views and the cache's entries: the room of the
// two view arrays that the merges take turns with, the spare connectivity blocks, and the
// cache's table. A hundred thousand actors left 8 MB in each view array.
struct KeptRoom {
    // All four are counts of elements or buckets, not bytes.
    size_t views, spareViews, spareBlocks, cacheBuckets;
};
KeptRoom RoomOf(const State& state) {
    // Capacities are read instead of sizes, because clearing a vector leaves its capacity as it
    // was and the size alone would hide the room still held.
    return {state.sceneData.meshes.capacity(), state.spareViews.capacity(), state.spareConnectivity.capacity(),
            state.meshCache.bucket_count()};
}

// A scene that shrinks to one actor, and one that is cleared, keep no room for the many actors
// of before.
TEST(SyncReply, AShrunkSceneKeepsNoRoomOfTheLargeOne) {
    constexpr size_t kActors = 20000;
    // A quarter of the large count, 5000, leaves the containers free to keep some modest room of
    // their own while still catching any that held on to the room for 20000.
    constexpr size_t kSmall = kActors / 4;
    const auto expectSmall = [&](const KeptRoom& room, const char* when) {
        EXPECT_LT(room.views, kSmall) << when;
        EXPECT_LT(room.spareViews, kSmall) << when;
        EXPECT_LT(room.spareBlocks, kSmall) << when;
        EXPECT_LT(room.cacheBuckets, kSmall) << when;
    };
    State state = SelectedState();
    // Two large replies are needed because the merges alternate between two view arrays: the first
    // fills one, the second fills the other and leaves the first as the spare. The second has
    // empty ranges, so it also runs on cached meshes.
    Apply(state, ManyActorsReply(kActors, true));
    Apply(state, ManyActorsReply(kActors, false));
    ASSERT_EQ(state.sceneData.meshes.size(), kActors);
    ASSERT_GE(RoomOf(state).spareViews, kActors) << "both view arrays hold the large scene's views";

    Apply(state, ManyActorsReply(1, false));
    ASSERT_EQ(state.sceneData.meshes.size(), 1u);
    EXPECT_EQ(state.sceneData.meshes[0].coordinates.size, 9u) << "the actor that stayed keeps its mesh";
    expectSmall(RoomOf(state), "after the scene shrank");
    // One more small reply makes the two arrays change places again, so room left behind in either
    // of them would show up here.
    Apply(state, ManyActorsReply(1, false));
    expectSmall(RoomOf(state), "a reply later");

    // The scene has to grow again first; otherwise Clear would start from containers that are
    // already small.
    Apply(state, ManyActorsReply(kActors, true));
    state.Clear();
    expectSmall(RoomOf(state), "after the scene was cleared");
}

TEST(SyncReply, ViewsFollowTheirActorsAndSliceTheSharedArrays) {
    State state = SelectedState();
    protocol::SceneSyncReply reply = MakeActorsReply(6);
    // Two triangles side by side: actor 21 takes the second, actor 20 the first.
    std::vector<float> coordinates = kTriangle;
    for (float value : kTriangle) coordinates.push_back(value + 10.0f);
    // Actor 21's triangle is {2, 1, 0} at positions 3 to 5. Its 2 means the third vertex of its
    // own slice, which is vertex 5 of the whole array.
    SetMeshData(reply, coordinates, {0, 1, 2, 2, 1, 0}, 1);
    AddActorWithRanges(reply, 21, {9, 18}, {3, 6});
    AddActorWithRanges(reply, 20, {0, 9}, {0, 3});
    Apply(state, std::move(reply));
    ASSERT_EQ(state.sceneData.actors.size(), 2u);
    EXPECT_EQ(state.sceneData.actors[0].handle.value, 21u);
    ASSERT_EQ(state.sceneData.meshes.size(), 2u);
    // The reply lists actor 21 first, so view 0 is its slice: float 9 of the shared array is 0 +
    // 10. View 1 belongs to actor 20 and starts at float 0. Views follow the reply's order, not
    // the order of handles or slices.
    EXPECT_EQ(state.sceneData.meshes[0].coordinates[0], 10.0f);
    EXPECT_EQ(state.sceneData.meshes[0].connectivity[0], 2);
    EXPECT_EQ(state.sceneData.meshes[1].coordinates[0], 0.0f);
    EXPECT_EQ(state.sceneData.meshes[1].connectivity[0], 0);
}

TEST(SyncReply, RangesWithFirstNotBelowEndCarryNothing) {
    // Such ranges are never used to index, whatever their values.
    State state = SelectedState();
    Apply(state, OneActorReply(11, {0, 9}, {0, 3}, 5));
    protocol::SceneSyncReply reply = MakeActorsReply(6);
    SetMeshData(reply, {}, {}, 5);
    // Both starts lie above their ends, so both ranges count as empty. At the unchanged version 5
    // that means keeping the cached nine floats, with no range error although kMax is far outside
    // the empty arrays.
    AddActorWithRanges(reply, 11, {kMax, kMin}, {1000, -1000});
    Apply(state, std::move(reply));
    EXPECT_EQ(state.sceneData.meshes[0].coordinates.size, 9u);
}

// Every reply here breaks one rule; each is refused whole and leaves the state as it was.
TEST(SyncReply, RepliesThatFailTheChecksAreDropped) {
    struct Case {
        const char* label;
        std::vector<float> coordinates;
        std::vector<int32_t> connectivity;
        // One pair for each set of mesh ranges, coordinates first. It is kept apart from
        // actorCount so that a case can send fewer ranges than actors.
        std::vector<std::pair<vokra::dbg::test::RangePair, vokra::dbg::test::RangePair>> ranges;
        size_t actorCount;
        const char* error;
        bool sameHandle = false;  // every actor gets one handle
    };
    // Six vertices, so index 5 exists in the whole array. An actor with range {0, 9} owns only
    // vertices 0 to 2, though, and the same index must be refused for it.
    const std::vector<float> two = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 0, 3, 3, 0};
    // Apart from the fault it is named for, a case is kept valid, so that the expected message can
    // come from one check only. For example, {0, 8} lies inside the nine floats but is no multiple
    // of three, and {0, 4} comes with four indices so that it is not refused as out of bounds.
    const Case cases[] = {
        {"fewer ranges than actors", kTriangle, kTriangleIndices, {{{0, 9}, {0, 3}}}, 2,
         "fewer mesh ranges than actors"},
        {"coordinates beyond the array", kTriangle, kTriangleIndices, {{{0, 12}, {0, 3}}}, 1,
         "mesh coordinates range outside the received coordinates"},
        {"negative coordinates start", kTriangle, kTriangleIndices, {{{-3, 6}, {0, 3}}}, 1,
         "mesh coordinates range outside the received coordinates"},
        {"most negative start", kTriangle, kTriangleIndices, {{{kMin, 9}, {0, 3}}}, 1,
         "mesh coordinates range outside the received coordinates"},
        {"largest end", kTriangle, kTriangleIndices, {{{0, kMax}, {0, 3}}}, 1,
         "mesh coordinates range outside the received coordinates"},
        {"partial vertex", kTriangle, kTriangleIndices, {{{0, 8}, {0, 3}}}, 1,
         "mesh coordinates range holds a partial vertex"},
        {"connectivity beyond the array", kTriangle, kTriangleIndices, {{{0, 9}, {0, 6}}}, 1,
         "mesh connectivity range outside the received connectivity"},
        {"negative connectivity start", kTriangle, kTriangleIndices, {{{0, 9}, {-1, 3}}}, 1,
         "mesh connectivity range outside the received connectivity"},
        {"partial triangle", kTriangle, {0, 1, 2, 0}, {{{0, 9}, {0, 4}}}, 1,
         "mesh connectivity range holds a partial triangle"},
        {"index past the vertices", kTriangle, {0, 1, 3}, {{{0, 9}, {0, 3}}}, 1,
         "triangle index outside the actor's vertices"},
        {"negative index", kTriangle, {0, -1, 2}, {{{0, 9}, {0, 3}}}, 1, "triangle index outside the actor's vertices"},
        {"largest index", kTriangle, {0, 1, kMax}, {{{0, 9}, {0, 3}}}, 1, "triangle index outside the actor's vertices"},
        {"most negative index", kTriangle, {kMin, 1, 2}, {{{0, 9}, {0, 3}}}, 1,
         "triangle index outside the actor's vertices"},
        {"index past the actor's own slice", two, {0, 1, 5}, {{{0, 9}, {0, 3}}}, 1,
         "triangle index outside the actor's vertices"},
        {"two actors with one handle", kTriangle, kTriangleIndices, {{{0, 9}, {0, 3}}, {{0, 9}, {0, 3}}}, 2,
         "two actors with one handle", true},
    };
    for (const Case& c : cases) {
        State state = SelectedState();
        // A good mesh goes in first, because on an empty state a refused reply could not be told
        // from one that wiped the old data.
        Apply(state, OneActorReply(11, {0, 9}, {0, 3}, 5));
        const uint64_t version = state.sceneData.version;

        protocol::SceneSyncReply reply = MakeActorsReply(6);
        SetMeshData(reply, c.coordinates, c.connectivity, 5);
        // The handles start at 30, away from actor 11, so even a partly merged reply would show in
        // the actor list or the cache. With sameHandle set, both actors get 30.
        for (size_t k = 0; k < c.actorCount; ++k) reply.actors->push_back(vokra::dbg::test::MakeActor(c.sameHandle ? 30 : 30 + k));
        for (const auto& [coordinates, connectivity] : c.ranges) {
            protocol::MeshSyncRanges ranges;
            ranges.coordinatesRange = {coordinates.first, coordinates.end};
            ranges.connectivityRange = {connectivity.first, connectivity.end};
            reply.actorMeshRanges->push_back(ranges);
        }
        // This debug drawing is valid by itself. It must still not appear, since a fault in the
        // meshes refuses the whole reply.
        reply.debugDraw = MakeDebugDraw(1, 1);
        vokra::Error error;
        state.ApplySyncReply(std::move(reply), error);
        ASSERT_FALSE(error.IsOK()) << c.label;
        EXPECT_STREQ(error.message, c.error) << c.label;
        EXPECT_EQ(state.sceneData.version, version) << c.label;
        ASSERT_EQ(state.sceneData.actors.size(), 1u) << c.label;
        EXPECT_EQ(state.sceneData.actors[0].handle.value, 11u) << c.label;
        EXPECT_EQ(state.meshCache.size(), 1u) << c.label;
        EXPECT_EQ(state.sceneData.meshes[0].coordinates.size, 9u) << c.label;
        EXPECT_TRUE(state.sceneData.debugDraw == protocol::DbgDrawData()) << c.label;
    }
}

// Two actors, each with a triangle of its own over two triangles' worth of vertices.
protocol::SceneSyncReply TwoActorReply(const std::vector<int32_t>& connectivity, uint64_t meshVersion) {
    protocol::SceneSyncReply reply = MakeActorsReply(6);
    // Twelve floats make four vertices, and both actors use all of them, so indices 0 to 3 are
    // valid. The first three indices belong to actor 11, the last three to actor 12.
    SetMeshData(reply, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, connectivity, meshVersion);
    AddActorWithRanges(reply, 11, {0, 12}, {0, 3});
    AddActorWithRanges(reply, 12, {0, 12}, {3, 6});
    return reply;
}

std::vector<int32_t> ViewIndices(const State& state, size_t actor) {
    // The parameter is a position in the view list, not a handle, and must be below its size. The
    // indices are copied, so the result does not depend on storage that a later merge may write
    // over.
    const State::MeshView& view = state.sceneData.meshes[actor];
    return {view.connectivity.data, view.connectivity.data + view.connectivity.size};
}

// Indices are copied out while they are checked; a reply whose second actor fails leaves the
// first actor's mesh as it was, and later replies reuse the storage the cache let go of.
TEST(SyncReply, IndicesCopiedWhileCheckedChangeNothingWhenRefused) {
    State state = SelectedState();
    Apply(state, TwoActorReply({0, 1, 2, 1, 2, 3}, 5));

    vokra::Error error;
    // Actor 11's {3, 2, 1} passes, then actor 12's index 4 fails against four vertices. By then
    // the first actor's indices have already been copied, so this shows that the copies reach the
    // state only once the whole reply has passed.
    state.ApplySyncReply(TwoActorReply({3, 2, 1, 0, 1, 4}, 6), error);
    EXPECT_STREQ(error.message, "triangle index outside the actor's vertices");
    EXPECT_EQ(ViewIndices(state, 0), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(ViewIndices(state, 1), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(state.sceneData.meshes[0].meshVersion, 5u);

    for (uint64_t version = 7; version < 10; ++version) {
        // Versions 7, 8 and 9 give 3, 0 and 1, so the index data differs in each round and stays
        // below the four vertices. A reused block with stale contents would be noticed.
        const int32_t first = static_cast<int32_t>(version % 4);
        Apply(state, TwoActorReply({first, 1, 2, 3, first, 0}, version));
        EXPECT_EQ(ViewIndices(state, 0), (std::vector<int32_t>{first, 1, 2})) << version;
        EXPECT_EQ(ViewIndices(state, 1), (std::vector<int32_t>{3, first, 0})) << version;
        EXPECT_EQ(state.sceneData.meshes[1].meshVersion, version);
    }
    // What the cache let go of is kept for the next copies, no more than one reply needs.
    EXPECT_LE(state.spareConnectivity.size(), 2u);
}

protocol::SceneSyncReply MovedTriangleReply(float x, const std::vector<int32_t>& connectivity, uint64_t meshVersion) {
    protocol::SceneSyncReply reply = MakeActorsReply(6);
    // Only the x of the first vertex moves, so coordinates[0] tells which reply's data an array
    // holds.
    SetMeshData(reply, {x, 0, 0, 1, 0, 0, 0, 1, 0}, connectivity, meshVersion);
    AddActorWithRanges(reply, 11, {0, 9}, {0, 3});
    return reply;
}

// A reader that keeps a view's owners past the lock keeps what the view showed, while later
// replies give the actor new data; arrays that nobody else holds are written in place.
TEST(SyncReply, KeptOwnersHoldTheirDataWhileLaterRepliesChangeTheMesh) {
    State state = SelectedState();
    Apply(state, MovedTriangleReply(0.0f, {0, 1, 2}, 5));
    // Copying the view copies its owners too, and those keep both arrays alive and unchanged. The
    // bare data pointers alone would not.
    const State::MeshView kept = state.sceneData.meshes[0];
    ASSERT_NE(kept.coordinatesOwner, nullptr);
    ASSERT_NE(kept.connectivityOwner, nullptr);
    EXPECT_EQ(kept.coordinates.data, kept.coordinatesOwner->data());
    EXPECT_EQ(kept.connectivity.data, kept.connectivityOwner->data());
    // With the first arrays held by kept, the merges have to put new data elsewhere. Several
    // rounds are run so that storage reused later is covered as well.
    for (uint64_t version = 6; version < 9; ++version) {
        Apply(state, MovedTriangleReply(static_cast<float>(version), {2, 1, 0}, version));
        EXPECT_EQ(state.sceneData.meshes[0].coordinates[0], static_cast<float>(version));
        EXPECT_EQ(ViewIndices(state, 0), (std::vector<int32_t>{2, 1, 0}));
    }
    EXPECT_EQ(kept.coordinates[0], 0.0f);
    EXPECT_EQ(std::vector<int32_t>(kept.connectivity.begin(), kept.connectivity.end()),
              (std::vector<int32_t>{0, 1, 2}));

    // kept still holds the arrays of the first reply, but nothing outside the state holds the
    // current ones. The same address after the next merge shows that the array was written in
    // place; a bare pointer does not count as a reader.
    const float* unshared = state.sceneData.meshes[0].coordinates.data;
    Apply(state, MovedTriangleReply(20.0f, {0, 2, 1}, 20));
    EXPECT_EQ(state.sceneData.meshes[0].coordinates.data, unshared);
    EXPECT_EQ(state.sceneData.meshes[0].coordinates[0], 20.0f);
}

// Only the views' owners count as readers, however many copies of them there are: a copy of the
// cache's own pointer, as the merge itself makes in passing, leaves the actor's arrays to be
// written in place, and an owner copied on keeps the data after the view's own is gone.
TEST(SyncReply, OnlyOwnersOfViewsKeepDataFromBeingWrittenOver) {
    State state = SelectedState();
    Apply(state, MovedTriangleReply(0.0f, {0, 1, 2}, 5));
    const float* inPlace = state.sceneData.meshes[0].coordinates.data;
    // This copy raises the shared pointer's use count, yet the next merge must still write in
    // place. A plain use count therefore cannot decide whether somebody is reading.
    const auto passingCopy = state.meshCache.at(ActorHandle(11)).coordinates;
    Apply(state, MovedTriangleReply(1.0f, {0, 1, 2}, 6));
    EXPECT_EQ(state.sceneData.meshes[0].coordinates.data, inPlace);
    EXPECT_EQ(state.sceneData.meshes[0].coordinates[0], 1.0f);

    // The view is destroyed at the end of the block and only the copied owner is left. It must
    // count as a reader just as the view did, so version 7's data goes to another array and
    // copiedOn still reads 1.
    std::shared_ptr<const vokra::DynamicArray<float>> copiedOn;
    {
        const State::MeshView view = state.sceneData.meshes[0];
        copiedOn = view.coordinatesOwner;
    }
    Apply(state, MovedTriangleReply(2.0f, {0, 1, 2}, 7));
    EXPECT_NE(state.sceneData.meshes[0].coordinates.data, copiedOn->data());
    EXPECT_EQ(state.sceneData.meshes[0].coordinates[0], 2.0f);
    EXPECT_EQ((*copiedOn)[0], 1.0f);

    // A reply that leaves the mesh as it was hands the same owners on, and they still count.
    const auto owner = state.sceneData.meshes[0].coordinatesOwner;
    Apply(state, OneActorReply(11, {0, 0}, {0, 0}, 7));
    EXPECT_EQ(state.sceneData.meshes[0].coordinatesOwner, owner);
    // The version stays 7 while the ranges carry data, so the new data is taken without a version
    // change. The owner was handed on by the reply before, and it must still keep its 2 from being
    // written over.
    Apply(state, MovedTriangleReply(3.0f, {0, 1, 2}, 7));
    EXPECT_EQ(state.sceneData.meshes[0].coordinates[0], 3.0f);
    EXPECT_EQ((*owner)[0], 2.0f);
}

// Actors of the same ranges share one copy of the data; one of them that gets data of its own
// later leaves the other's as it was.
TEST(SyncReply, ActorsOfTheSameRangesShareOneCopy) {
    State state = SelectedState();
    Apply(state, SharedTriangleReply());
    // A reference to the state's own list, so the checks after the next merge see the new views.
    // References to single views would not be sure to last, as merges switch between two arrays.
    const auto& meshes = state.sceneData.meshes;
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0].coordinates.data, meshes[1].coordinates.data);
    EXPECT_EQ(meshes[0].connectivity.data, meshes[1].connectivity.data);
    // Equal keys mark views that show the same data; once actor 11 gets its own triangle, the keys
    // must differ.
    EXPECT_EQ(meshes[0].meshKey, meshes[1].meshKey);

    // Actor 11 gets new data while actor 12 keeps the triangle both shared. Writing in place would
    // be wrong here even with no outside reader, because the cache entry of actor 12 still uses
    // the same arrays.
    protocol::SceneSyncReply next = MakeActorsReply(6);
    SetMeshData(next, {5, 0, 0, 1, 0, 0, 0, 1, 0}, {2, 1, 0}, 5);
    AddActorWithRanges(next, 11, {0, 9}, {0, 3});
    AddActorWithRanges(next, 12, {0, 0}, {0, 0});
    Apply(state, std::move(next));
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0].coordinates[0], 5.0f);
    EXPECT_EQ(ViewIndices(state, 0), (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(meshes[1].coordinates[0], 0.0f) << "the other actor's data was written over";
    EXPECT_EQ(ViewIndices(state, 1), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_NE(meshes[0].meshKey, meshes[1].meshKey);
}

TEST(SyncReply, CachedConnectivityIsCheckedAgainstNewCoordinates) {
    // The cache holds a triangle over vertices 0-2; new coordinates with a single vertex would
    // leave those indices pointing past the vertices.
    State state = SelectedState();
    Apply(state, OneActorReply(11, {0, 9}, {0, 3}, 5));
    protocol::SceneSyncReply shrink = MakeActorsReply(6);
    // One vertex allows index 0 only. The reply brings no connectivity and leaves the version at
    // 5, so the cached {0, 1, 2} would be paired with it, and indices 1 and 2 fail.
    SetMeshData(shrink, {0, 0, 0}, {}, 5);
    AddActorWithRanges(shrink, 11, {0, 3}, {0, 0});
    vokra::Error error;
    state.ApplySyncReply(std::move(shrink), error);
    EXPECT_STREQ(error.message, "triangle index outside the actor's vertices");
    EXPECT_EQ(state.sceneData.meshes[0].coordinates.size, 9u);

    // With a new mesh version the cached triangle is gone, so the same coordinates are fine.
    protocol::SceneSyncReply fresh = MakeActorsReply(6);
    SetMeshData(fresh, {0, 0, 0}, {}, 6);
    AddActorWithRanges(fresh, 11, {0, 3}, {0, 0});
    Apply(state, std::move(fresh));
    // The reply is accepted, but coordinates without connectivity give an empty view.
    EXPECT_TRUE(state.sceneData.meshes[0].coordinates.empty());
}

TEST(SyncReply, MeshChecksOnlyApplyToMeshesThatAreMerged) {
    // Meshes not wanted: their ranges are never read, so they cannot fail the reply.
    State state = SelectedState();
    state.syncSettings.syncMeshes = false;
    protocol::SceneSyncReply reply = MakeActorsReply(6);
    SetMeshData(reply, kTriangle, kTriangleIndices, 5);
    // A coordinates end of 900 with nine floats received would refuse the reply if meshes were
    // wanted.
    AddActorWithRanges(reply, 11, {0, 900}, {0, 3});
    Apply(state, std::move(reply));
    EXPECT_EQ(state.sceneData.actors.size(), 1u);
    EXPECT_TRUE(state.sceneData.meshes.empty());
}

TEST(SyncReply, DebugDrawArraysMustAgree) {
    struct Case { const char* label; size_t linePositions, lineColors, spherePositions, radii, sphereColors; bool ok; };
    // A line point has three position floats and four colour floats, and points come in pairs: 12
    // positions are 4 points and need 16 colours. Each sphere has one radius, three position
    // floats and four colour floats, so 2 radii need 6 and 8. Nine line positions with 12 colours
    // agree with each other, but three points leave a line without its end.
    const Case cases[] = {
        {"consistent", 12, 16, 6, 2, 8, true},
        {"empty", 0, 0, 0, 0, 0, true},
        {"partial line point", 13, 16, 6, 2, 8, false},
        {"odd number of line points", 9, 12, 6, 2, 8, false},
        {"line colours short", 12, 15, 6, 2, 8, false},
        {"line colours long", 12, 20, 6, 2, 8, false},
        {"sphere positions short", 12, 16, 5, 2, 8, false},
        {"sphere positions long", 12, 16, 9, 2, 8, false},
        {"sphere colours short", 12, 16, 6, 2, 7, false},
        {"radii without positions", 0, 0, 0, 1, 4, false},
    };
    for (const Case& c : cases) {
        State state = SelectedState();
        const uint64_t version = state.sceneData.version;
        protocol::SceneSyncReply reply;
        reply.scene = SceneHandle(6);
        // Only the debug drawing is set, so actors and meshes play no part in the result.
        reply.debugDraw.emplace();
        reply.debugDraw->lineVertices.positions.resize(c.linePositions);
        reply.debugDraw->lineVertices.colors.resize(c.lineColors);
        reply.debugDraw->spheres.positions.resize(c.spherePositions);
        reply.debugDraw->spheres.radii.resize(c.radii);
        reply.debugDraw->spheres.colors.resize(c.sphereColors);
        vokra::Error error;
        state.ApplySyncReply(std::move(reply), error);
        EXPECT_EQ(error.IsOK(), c.ok) << c.label;
        // Empty arrays that are present count as a valid drawing and raise the version too, unlike
        // a reply in which the drawing is not set.
        EXPECT_EQ(state.sceneData.version, c.ok ? version + 1 : version) << c.label;
        EXPECT_EQ(state.sceneData.debugDraw.spheres.radii.size(), c.ok ? c.radii : 0) << c.label;
    }
}

TEST(SceneDataEquality, FloatsCompareAsFloats) {
    State::SceneData a;
    a.actors.push_back(vokra::dbg::test::MakeActor(1, "x"));
    State::SceneData b = a;
    EXPECT_TRUE(a == b);
    b.actors[0].name = "y";
    EXPECT_FALSE(a == b);
    b = a;
    // The two zeros differ in their bits, so comparing raw memory would wrongly report a change
    // here.
    b.actors[0].position[1] = -0.0f;  // equals 0.0f
    EXPECT_TRUE(a == b);
    b.actors[0].rotation[0] = std::numeric_limits<float>::quiet_NaN();
    // Comparing b with itself also rules out a shortcut that calls two objects equal because they
    // have the same address.
    EXPECT_FALSE(b == b) << "a NaN never equals anything";

    const float one[] = {1.0f};
    const float two[] = {1.0f, 2.0f};
    // Both views cover one float with the value 1, from different arrays. Setting m2's size to 2
    // below brings in the 2 as well, which still lies inside its array.
    State::MeshView m1{{one, 1}, {}, 3};
    State::MeshView m2{{two, 1}, {}, 3};
    EXPECT_TRUE(m1 == m2) << "views compare their contents, not where they point";
    m2.coordinates.size = 2;
    EXPECT_FALSE(m1 == m2);
}

}  // namespace

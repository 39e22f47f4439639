/*
 * Checks the debugger client's state on its own, with no socket involved: a test fills a state,
 * calls its methods and compares both the fields and the requests those methods appended to the
 * caller's lists. Requests are compared as text, one line each, so a case table shows exactly what
 * would be asked of the server. The rules that hang together here are the choice of a default
 * scene, the change of selection, which drops old data and asks for new, and the version number
 * that rises when scene data is replaced or emptied. The case tables start from MakeState, whose
 * version 10 makes a single change visible as 11.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/protocol_fixtures.h"
#include "vokra_debugger/debug_client_state.h"

namespace {

using vokra::SceneHandle;
using vokra::dbg::StepMode;
using vokra::dbg::test::DescribeAll;
using vokra::dbg::test::MakeAddRemove;
using vokra::dbg::test::MakeWelcome;
using State = vokra::dbg::DebugClientState;
using Scenes = std::vector<std::pair<uint64_t, const char*>>;
using Lines = std::vector<std::string>;

// The visual-mesh flag keeps its default, which is why the expected sync lines built on these
// settings end in visual=1. An interval of 0.25 is exact as a float and differs from the 0 that a
// stop request carries.
State::SyncSettings AutoSync(bool on) {
    State::SyncSettings settings;
    settings.enableAutoSync = on;
    settings.syncInterval = 0.25f;
    settings.syncActors = true;
    settings.syncDebugDraw = true;
    settings.syncMeshes = true;
    return settings;
}

// A state as a connection leaves it: scenes listed, one selected with data and a cached mesh.
State MakeState(const Scenes& scenes, uint64_t selected, bool autoSync) {
    // The fields are filled directly instead of through ApplyWelcome, so a case can start from any
    // combination, such as a selected handle that is missing from the list.
    State state;
    for (const auto& [handle, name] : scenes) state.scenes.push_back({SceneHandle(handle), name});
    state.syncSettings = AutoSync(autoSync);
    state.selectedScene = SceneHandle(selected);
    state.sceneData.scene = SceneHandle(selected);
    // The counter and the version of the data start out equal. A method that replaces or empties
    // the data raises the counter to 11 and stamps the data with it, so a version still at 10
    // means that the data was left alone.
    state.versionCounter = 10;
    state.sceneData.version = 10;
    state.sceneData.actors.push_back(vokra::dbg::test::MakeActor(1));
    // The tests look only at how many entries the cache has, so a single float is content enough.
    auto coordinates = std::make_shared<State::CachedArray<float>>();
    coordinates->values.push_back(1.0f);
    state.meshCache[vokra::ActorHandle(1)].coordinates = std::move(coordinates);
    return state;
}

// Keeps the order of the list, so a comparison also shows that additions go to the end and that a
// removal does not shuffle the rest.
std::vector<uint64_t> Handles(const State& state) {
    std::vector<uint64_t> handles;
    for (const State::SceneInfo& info : state.scenes) handles.push_back(info.handle.value);
    return handles;
}

TEST(DefaultScene, Cases) {
    // Expected is the largest handle among the scenes whose name does not begin with an
    // underscore, or 0 if there is none. An empty name is eligible and the position in the list
    // does not matter. With {4, "main"}, {9, "_debug"} and {6, ""}, the 9 is passed over and 6
    // beats 4. An underscore further on, as in "a_b", excludes nothing.
    struct Case { Scenes scenes; uint64_t expected; };
    const Case cases[] = {
        {{}, 0},
        {{{1, "_hidden"}, {2, "_tmp"}}, 0},
        {{{1, "_hidden"}, {2, "_tmp"}, {5, ""}}, 5},
        {{{3, "a"}, {12, "b"}, {7, "c"}}, 12},
        {{{12, "b"}, {7, "c"}, {3, "a"}}, 12},
        {{{0, "main"}}, 0},
        {{{0, ""}, {4, "x"}}, 4},
        {{{4, "main"}, {9, "_debug"}, {6, ""}}, 6},
        {{{1, "a"}, {0x8000000000000000, "high"}}, 0x8000000000000000},  // unsigned comparison
        {{{30, "_"}, {2, "a_b"}}, 2},
    };
    for (const Case& c : cases) {
        // The state is const: GetDefaultScene only answers, and acting on the answer is left to
        // the caller.
        const State state = MakeState(c.scenes, 0, false);
        EXPECT_EQ(state.GetDefaultScene().value, c.expected) << c.scenes.size() << " scenes";
    }
}

TEST(ChangeSelectedScene, Cases) {
    // A target that is not listed is turned into 0 first, and only then compared with the current
    // selection. So 77 with 5 selected deselects and resets, while 77 with nothing selected is no
    // change at all.
    struct Case {
        const char* label;
        Scenes scenes;
        uint64_t selected;
        bool autoSync;
        uint64_t target;
        uint64_t expectedSelected;
        // With auto-sync on, a change first stops the old scene and then starts the new one. The
        // stop is left out if the old scene is 0 or no longer listed, the start if the new one is
        // 0. With auto-sync off there is neither.
        Lines requests;
        // True when the selection really changed. It does not depend on requests being sent: with
        // auto-sync off the data is dropped all the same.
        bool reset;
    };
    // Scene 2 has a leading underscore. That keeps it from being chosen by default, but not from
    // being selected by hand.
    const Scenes listed = {{5, "a"}, {9, "b"}, {2, "_c"}};
    const Case cases[] = {
        {"auto-sync on, 5 to 9", listed, 5, true, 9, 9,
         {"sync 5 auto=0 interval=0 actors=0 draw=0 meshes=0 visual=1",
          "sync 9 auto=1 interval=0.25 actors=1 draw=1 meshes=1 visual=1"},
         true},
        {"auto-sync off, 5 to 9", listed, 5, false, 9, 9, {}, true},
        {"unlisted handle means no scene", listed, 5, true, 77, 0,
         {"sync 5 auto=0 interval=0 actors=0 draw=0 meshes=0 visual=1"}, true},
        {"to no scene", listed, 5, true, 0, 0, {"sync 5 auto=0 interval=0 actors=0 draw=0 meshes=0 visual=1"}, true},
        {"current selection", listed, 5, true, 5, 5, {}, false},
        {"unlisted while nothing selected", listed, 0, true, 77, 0, {}, false},
        {"from nothing", listed, 0, true, 9, 9, {"sync 9 auto=1 interval=0.25 actors=1 draw=1 meshes=1 visual=1"}, true},
        {"hidden scene by hand", listed, 5, true, 2, 2,
         {"sync 5 auto=0 interval=0 actors=0 draw=0 meshes=0 visual=1",
          "sync 2 auto=1 interval=0.25 actors=1 draw=1 meshes=1 visual=1"},
         true},
        {"old scene no longer listed", {{9, "b"}}, 5, true, 9, 9,
         {"sync 9 auto=1 interval=0.25 actors=1 draw=1 meshes=1 visual=1"}, true},
        {"empty list, nothing selected", {}, 0, true, 9, 0, {}, false},
        {"empty list, stale selection", {}, 5, true, 9, 0, {}, true},
    };
    for (const Case& c : cases) {
        State state = MakeState(c.scenes, c.selected, c.autoSync);
        State::SyncRequests requests;
        state.ChangeSelectedScene(SceneHandle(c.target), requests);
        EXPECT_EQ(state.selectedScene.value, c.expectedSelected) << c.label;
        EXPECT_EQ(DescribeAll(requests), c.requests) << c.label;
        // After a reset the data is empty but already names the new scene. The mesh cache has to
        // go with it, because its keys are actor handles without a scene, so an old mesh could be
        // found under a handle of the new scene.
        if (c.reset) {
            EXPECT_EQ(state.versionCounter, 11u) << c.label;
            EXPECT_EQ(state.sceneData.version, 11u) << c.label;
            EXPECT_EQ(state.sceneData.scene.value, c.expectedSelected) << c.label;
            EXPECT_TRUE(state.sceneData.actors.empty()) << c.label;
            EXPECT_TRUE(state.meshCache.empty()) << c.label;
        } else {
            EXPECT_EQ(state.sceneData.version, 10u) << c.label;
            EXPECT_EQ(state.sceneData.actors.size(), 1u) << c.label;
            EXPECT_EQ(state.meshCache.size(), 1u) << c.label;
        }
    }
}

TEST(ComposedRequests, SettingsAndModes) {
    State state;
    // The values stand for auto-sync, interval, actors, debug draw, meshes and the visual-mesh
    // flag, in that order. Meshes are switched on here while actors are off, and the request says
    // meshes=0.
    state.syncSettings = {true, 2.0f, false, true, true, false};
    EXPECT_EQ(vokra::dbg::test::Describe(state.MakeSettingsRequest(SceneHandle(3))),
              "sync 3 auto=1 interval=2 actors=0 draw=1 meshes=0 visual=0")
        << "meshes are never asked for without actors";
    // The counterpart: with actors on, the wish for meshes goes through. Auto-sync is off, yet the
    // request still reports the single parts as they are set.
    state.syncSettings = {false, 0.0f, true, false, true, true};
    EXPECT_EQ(vokra::dbg::test::Describe(state.MakeSettingsRequest(SceneHandle(3))),
              "sync 3 auto=0 interval=0 actors=1 draw=0 meshes=1 visual=1");
    // A mode request carries a mode and neither flag. Stepping and restoring carry one flag and no
    // mode, printed as a dash, so they cannot change the mode by accident.
    state.stepMode = StepMode::FastForward;
    EXPECT_EQ(vokra::dbg::test::Describe(state.MakeModeRequest(SceneHandle(8))),
              "step 8 mode=FastForward forward=0 restore=0");
    EXPECT_EQ(vokra::dbg::test::Describe(vokra::dbg::MakeStepForwardRequest(SceneHandle(8))),
              "step 8 mode=- forward=1 restore=0");
    EXPECT_EQ(vokra::dbg::test::Describe(vokra::dbg::MakeRestoreRequest(SceneHandle(8))),
              "step 8 mode=- forward=0 restore=1");
}

TEST(Welcome, SelectsTheLargestEligibleSceneAfterModeRequestsForAll) {
    // Mode and settings are chosen before any scene is known. The welcome then asks all three
    // scenes for the mode, the hidden 9 included, but only the selected 6 for data. The two kinds
    // of request land in separate lists, so their order relative to each other is not visible
    // here.
    State state;
    state.stepMode = StepMode::Play;
    state.syncSettings = AutoSync(true);
    State::StepRequests steps;
    State::SyncRequests syncs;
    const vokra::CoordinateSpace space = {vokra::CoordinateSpaceAxes::FLU, 100.0};
    state.ApplyWelcome(MakeWelcome({{4, "main"}, {9, "_debug"}, {6, ""}}, space), steps, syncs);
    EXPECT_EQ(Handles(state), (std::vector<uint64_t>{4, 9, 6}));
    EXPECT_EQ(state.selectedScene.value, 6u);
    EXPECT_EQ(DescribeAll(steps), (Lines{"step 4 mode=Play forward=0 restore=0", "step 9 mode=Play forward=0 restore=0",
                                         "step 6 mode=Play forward=0 restore=0"}));
    EXPECT_EQ(DescribeAll(syncs), (Lines{"sync 6 auto=1 interval=0.25 actors=1 draw=1 meshes=1 visual=1"}));
    EXPECT_EQ(state.coordinateSpace.axes, vokra::CoordinateSpaceAxes::FLU);
    EXPECT_EQ(state.coordinateSpace.unitsPerMeter, 100.0);
    EXPECT_EQ(state.sceneData.scene.value, 6u);
    // Selecting scene 6 is the one change of the data since the default state, so the version goes
    // from 0 to 1.
    EXPECT_EQ(state.sceneData.version, 1u);
}

TEST(Welcome, EdgeCases) {
    {
        State state;
        state.syncSettings = AutoSync(true);
        State::StepRequests steps;
        State::SyncRequests syncs;
        // Without scenes the default is 0, which is already the selection. Nothing changes, so the
        // data is not reset and keeps version 0.
        state.ApplyWelcome(MakeWelcome({}), steps, syncs);
        EXPECT_TRUE(steps.empty());
        EXPECT_TRUE(syncs.empty());
        EXPECT_EQ(state.selectedScene.value, 0u);
        EXPECT_EQ(state.sceneData.version, 0u);
    }
    {
        // Taken as received: checking the convention is the application's business.
        State state;
        State::StepRequests steps;
        State::SyncRequests syncs;
        vokra::dbg::protocol::WelcomeMessage welcome = MakeWelcome({{3, "x"}});
        welcome.coordinateSpace.axes = static_cast<vokra::CoordinateSpaceAxes>(0xffff);
        welcome.coordinateSpace.unitsPerMeter = -1.0;
        state.ApplyWelcome(welcome, steps, syncs);
        EXPECT_EQ(static_cast<int>(state.coordinateSpace.axes), 0xffff);
        EXPECT_EQ(state.coordinateSpace.unitsPerMeter, -1.0);
        EXPECT_EQ(state.selectedScene.value, 3u);
        EXPECT_TRUE(syncs.empty()) << "auto-sync is off";
    }
}

TEST(SceneAddRemove, Cases) {
    // Removals in the table give an empty name: the handle alone identifies the scene to remove.
    struct Event { uint64_t scene; const char* name; bool added; };
    // An added scene is told the step mode unless that is Pause, and it becomes the selection only
    // if no eligible scene was listed before. With {3, "a"} listed and 0 selected, adding 7 leaves
    // 0, because the user could have had 3. Removing the selected scene falls back to the default
    // of the rest: of 4 and 6, removing 6 selects 4. No stop is sent to 6, which has left the list
    // by then.
    struct Case {
        const char* label;
        Scenes scenes;
        uint64_t selected;
        StepMode mode;
        Event event;
        std::vector<uint64_t> listed;
        uint64_t expectedSelected;
        Lines steps;
        Lines syncs;
    };
    const Case cases[] = {
        {"add while another is selected", {{3, "a"}}, 3, StepMode::Play, {7, "b", true}, {3, 7}, 3,
         {"step 7 mode=Play forward=0 restore=0"}, {}},
        {"add while paused sends no mode", {{3, "a"}}, 3, StepMode::Pause, {7, "b", true}, {3, 7}, 3, {}, {}},
        {"add to a list without eligible scenes selects it", {{2, "_x"}}, 0, StepMode::Pause, {7, "b", true},
         {2, 7}, 7, {}, {"sync 7 auto=1 interval=0.25 actors=1 draw=1 meshes=1 visual=1"}},
        {"add while the user chose none next to eligible ones", {{3, "a"}}, 0, StepMode::Pause, {7, "b", true},
         {3, 7}, 0, {}, {}},
        {"add a hidden scene to an empty list", {}, 0, StepMode::Pause, {7, "_b", true}, {7}, 0, {}, {}},
        {"add a listed scene", {{3, "a"}}, 3, StepMode::Play, {3, "again", true}, {3}, 3, {}, {}},
        {"remove the selected scene", {{4, "a"}, {6, "b"}}, 6, StepMode::Play, {6, "", false}, {4}, 4, {},
         {"sync 4 auto=1 interval=0.25 actors=1 draw=1 meshes=1 visual=1"}},
        {"remove the last scene while selected", {{6, "b"}}, 6, StepMode::Pause, {6, "", false}, {}, 0, {}, {}},
        {"remove another scene", {{4, "a"}, {6, "b"}, {8, "c"}}, 8, StepMode::Pause, {4, "", false}, {6, 8}, 8, {}, {}},
        {"remove an unlisted scene", {{4, "a"}}, 4, StepMode::Pause, {5, "", false}, {4}, 4, {}, {}},
        {"remove a selected scene that is no longer listed", {{4, "a"}}, 9, StepMode::Pause, {9, "", false}, {4}, 4,
         {}, {"sync 4 auto=1 interval=0.25 actors=1 draw=1 meshes=1 visual=1"}},
        {"remove keeps the order of the others", {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}, 4, StepMode::Pause,
         {2, "", false}, {1, 3, 4}, 4, {}, {}},
    };
    for (const Case& c : cases) {
        // Auto-sync is on in all cases, so a move of the selection to another scene shows up as a
        // sync request.
        State state = MakeState(c.scenes, c.selected, true);
        state.stepMode = c.mode;
        State::StepRequests steps;
        State::SyncRequests syncs;
        state.ApplySceneAddRemove(MakeAddRemove(c.event.scene, c.event.name, c.event.added), steps, syncs);
        EXPECT_EQ(Handles(state), c.listed) << c.label;
        EXPECT_EQ(state.selectedScene.value, c.expectedSelected) << c.label;
        EXPECT_EQ(DescribeAll(steps), c.steps) << c.label;
        EXPECT_EQ(DescribeAll(syncs), c.syncs) << c.label;
    }
}

TEST(StepMode, ChangesOnceAndReachesEveryListedScene) {
    // The second call names the mode that is already stored and adds nothing, which leaves one
    // line per scene. Scene 9 gets its line too, as the underscore matters only for the default
    // choice.
    State state = MakeState({{4, "a"}, {9, "_b"}}, 4, false);
    State::StepRequests requests;
    state.ChangeStepMode(StepMode::Play, requests);
    state.ChangeStepMode(StepMode::Play, requests);
    EXPECT_EQ(DescribeAll(requests),
              (Lines{"step 4 mode=Play forward=0 restore=0", "step 9 mode=Play forward=0 restore=0"}));

    // Without scenes the mode is only stored; the next welcome carries it.
    State empty;
    State::StepRequests none;
    empty.ChangeStepMode(StepMode::FastForward, none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(empty.stepMode, StepMode::FastForward);
    State::SyncRequests syncs;
    // The list passed on is still empty, as checked above, so both of its lines come from this
    // welcome.
    empty.ApplyWelcome(MakeWelcome({{1, "a"}, {2, "b"}}), none, syncs);
    EXPECT_EQ(DescribeAll(none), (Lines{"step 1 mode=FastForward forward=0 restore=0",
                                        "step 2 mode=FastForward forward=0 restore=0"}));
}

TEST(StepMode, StepAndRestoreOnlyForAListedSelection) {
    // Both requests go to a single scene, so they need a selection that is listed and is not 0.
    // The last case lists a scene with handle 0 and selects it: still nothing is sent, since 0
    // means no scene wherever it comes from.
    struct Case { Scenes scenes; uint64_t selected; Lines forward; Lines restore; };
    const Case cases[] = {
        {{{4, "a"}}, 4, {"step 4 mode=- forward=1 restore=0"}, {"step 4 mode=- forward=0 restore=1"}},
        {{{4, "a"}}, 0, {}, {}},
        {{{4, "a"}}, 7, {}, {}},
        {{{0, "zero"}}, 0, {}, {}},
    };
    for (const Case& c : cases) {
        const State state = MakeState(c.scenes, c.selected, false);
        State::StepRequests forward;
        State::StepRequests restore;
        state.ComposeStepForward(forward);
        state.ComposeRestore(restore);
        EXPECT_EQ(DescribeAll(forward), c.forward) << c.selected;
        EXPECT_EQ(DescribeAll(restore), c.restore) << c.selected;
    }
}

TEST(SyncSettings, IntervalIsNeverNegativeAndSameSettingsSendNothing) {
    State state = MakeState({{4, "a"}}, 4, true);
    State::SyncSettings settings = state.syncSettings;
    // A negative interval is stored as 0, and the request carries the stored value, not the one
    // passed in.
    settings.syncInterval = -1.0f;
    State::SyncRequests requests;
    state.ChangeSyncSettings(settings, requests);
    EXPECT_EQ(state.syncSettings.syncInterval, 0.0f);
    EXPECT_EQ(DescribeAll(requests), (Lines{"sync 4 auto=1 interval=0 actors=1 draw=1 meshes=1 visual=1"}));

    // This equals what the -1 left behind, so there is no difference to send.
    settings.syncInterval = 0.0f;
    State::SyncRequests again;
    state.ChangeSyncSettings(settings, again);
    EXPECT_TRUE(again.empty());

    // A NaN passes unchanged, and never equals what is stored.
    settings.syncInterval = std::numeric_limits<float>::quiet_NaN();
    State::SyncRequests nan;
    state.ChangeSyncSettings(settings, nan);
    state.ChangeSyncSettings(settings, nan);
    EXPECT_TRUE(std::isnan(state.syncSettings.syncInterval));
    EXPECT_EQ(nan.size(), 2u);
}

// Scene data with every part present: actors, one mesh view and debug draw.
State FullState() {
    State state = MakeState({{4, "a"}}, 4, true);
    // Static because the mesh view only points at these arrays, and the returned state must still
    // be readable after this function has ended. Nine floats are three vertices, joined by three
    // indices into one triangle.
    static const float kCoordinates[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    static const int32_t kConnectivity[] = {0, 1, 2};
    state.sceneData.meshes.push_back({{kCoordinates, 9}, {kConnectivity, 3}, 1});
    state.sceneData.debugDraw = vokra::dbg::test::MakeDebugDraw(1, 1);
    return state;
}

TEST(SyncSettings, WhatIsNoLongerWantedIsEmptied) {
    // Data the new settings no longer ask for is emptied within the call, not at the next reply.
    // Auto-sync off empties all three parts, and actors off takes the meshes along. Meshes off and
    // debug draw off empty just their own part.
    struct Case {
        const char* label;
        State::SyncSettings settings;
        bool actors, meshes, debugDraw;  // left in place
        // True when something was emptied. Parts emptied by the same call share one new version:
        // auto-sync off clears three and still arrives at 11. The visual-mesh flag and the
        // interval touch no data, so the version stays, although a request goes out.
        bool newVersion;
        Lines requests;
    };
    const Case cases[] = {
        {"auto-sync off", {false, 0.25f, true, true, true, true}, false, false, false, true,
         {"sync 4 auto=0 interval=0.25 actors=1 draw=1 meshes=1 visual=1"}},
        {"meshes off", {true, 0.25f, true, true, false, true}, true, false, true, true,
         {"sync 4 auto=1 interval=0.25 actors=1 draw=1 meshes=0 visual=1"}},
        {"actors off", {true, 0.25f, false, true, true, true}, false, false, true, true,
         {"sync 4 auto=1 interval=0.25 actors=0 draw=1 meshes=0 visual=1"}},
        {"debug draw off", {true, 0.25f, true, false, true, true}, true, true, false, true,
         {"sync 4 auto=1 interval=0.25 actors=1 draw=0 meshes=1 visual=1"}},
        {"only the visual-mesh flag", {true, 0.25f, true, true, true, false}, true, true, true, false,
         {"sync 4 auto=1 interval=0.25 actors=1 draw=1 meshes=1 visual=0"}},
        {"only the interval", {true, 1.0f, true, true, true, true}, true, true, true, false,
         {"sync 4 auto=1 interval=1 actors=1 draw=1 meshes=1 visual=1"}},
    };
    for (const Case& c : cases) {
        State state = FullState();
        State::SyncRequests requests;
        state.ChangeSyncSettings(c.settings, requests);
        EXPECT_EQ(!state.sceneData.actors.empty(), c.actors) << c.label;
        EXPECT_EQ(!state.sceneData.meshes.empty(), c.meshes) << c.label;
        EXPECT_EQ(!(state.sceneData.debugDraw == vokra::dbg::protocol::DbgDrawData()), c.debugDraw) << c.label;
        EXPECT_EQ(state.sceneData.version, c.newVersion ? 11u : 10u) << c.label;
        EXPECT_EQ(state.meshCache.size(), 1u) << c.label << ": the cache is never touched";
        EXPECT_EQ(DescribeAll(requests), c.requests) << c.label;
    }
}

// Whether a drawing is held decides whether turning debug draw off empties it and tells the
// viewport: a drawing of any single primitive counts, and so does a change of any one value.
TEST(SyncSettings, DebugDrawOffEmptiesADrawingOfAnyOnePrimitive) {
    using vokra::dbg::protocol::DbgDrawData;
    // Counting first lets the loop below take the arrays one by one, by index, without naming
    // them.
    int arrays = 0;
    DbgDrawData counted;
    vokra::dbg::test::ForEachDrawArray(counted, [&](const char*, auto&) { ++arrays; });
    for (int chosen = 0; chosen < arrays; ++chosen) {
        // The first drawing gets one element in the chosen array and nothing elsewhere. The second
        // is a full drawing in which one value of that array is raised by 1. An equality that
        // skipped this array would take both pairs for equal.
        DbgDrawData only;
        DbgDrawData changed = vokra::dbg::test::MakeDebugDraw(1, 1);
        const DbgDrawData full = changed;
        const char* label = "";
        int index = 0;
        vokra::dbg::test::ForEachDrawArray(only, [&](const char* name, auto& array) {
            if (index++ != chosen) return;
            label = name;
            array.resize(1);
        });
        // The index counts visits, so it has to start again for the second walk.
        index = 0;
        vokra::dbg::test::ForEachDrawArray(changed, [&](const char*, auto& array) {
            if (index++ == chosen) array[0] += 1;
        });
        EXPECT_FALSE(only == DbgDrawData()) << label;
        EXPECT_FALSE(changed == full) << label;

        // The same at the level of the state: if comparison missed the chosen array, the drawing
        // would pass for an empty one and the version would stay at 10.
        State state = FullState();
        state.sceneData.debugDraw = only;
        State::SyncSettings settings = state.syncSettings;
        settings.syncDebugDraw = false;
        State::SyncRequests requests;
        state.ChangeSyncSettings(settings, requests);
        EXPECT_TRUE(state.sceneData.debugDraw == DbgDrawData()) << label;
        EXPECT_EQ(state.sceneData.version, 11u) << label;
    }
    // Pins the number of arrays. Without this, a walk that visited none would let the loop pass
    // without checking anything.
    EXPECT_EQ(arrays, 5);
}

TEST(SyncSettings, NothingSelectedStoresWithoutSending) {
    // There is no scene to address a request to. The settings are kept, and selecting a scene
    // later sends them.
    State state = MakeState({{4, "a"}}, 0, false);
    State::SyncRequests requests;
    state.ChangeSyncSettings(AutoSync(true), requests);
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(state.syncSettings.enableAutoSync);
}

TEST(Clear, KeepsWhatOutlivesAConnection) {
    State fresh;
    fresh.Clear();
    EXPECT_EQ(fresh.versionCounter, 0u) << "no version for data that was never stored";
    EXPECT_EQ(fresh.sceneData.version, 0u);

    // FullState is at version 10, so clearing its data gives 11. The coordinate space returns to
    // RUB with one unit per metre. The step mode and sync settings must stay, because the next
    // welcome composes its requests from them.
    State state = FullState();
    state.quitRequested = true;
    state.stepMode = StepMode::Play;
    state.currentPath.push_back("scene");
    state.coordinateSpace = {vokra::CoordinateSpaceAxes::FLU, 3.0};
    state.Clear();
    EXPECT_TRUE(state.scenes.empty());
    EXPECT_EQ(state.selectedScene.value, 0u);
    EXPECT_EQ(state.coordinateSpace.axes, vokra::CoordinateSpaceAxes::RUB);
    EXPECT_EQ(state.coordinateSpace.unitsPerMeter, 1.0);
    EXPECT_TRUE(state.meshCache.empty());
    EXPECT_EQ(state.sceneData.scene.value, 0u);
    EXPECT_TRUE(state.sceneData.actors.empty());
    EXPECT_EQ(state.sceneData.version, 11u);
    EXPECT_TRUE(state.quitRequested);
    EXPECT_EQ(state.stepMode, StepMode::Play);
    EXPECT_EQ(state.currentPath.size(), 1u);
    EXPECT_TRUE(state.syncSettings.enableAutoSync);

    // Its version is not the default one, so every later clearing hands out a new version.
    state.Clear();
    EXPECT_EQ(state.sceneData.version, 12u);
}

}  // namespace

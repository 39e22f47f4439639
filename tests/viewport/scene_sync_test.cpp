/*
 * Feeds hand-built scene snapshots to SyncSceneData and checks what comes out on two sides: the
 * panel's table of actors and the calls made on a target that records them. State and target live
 * through a whole test, so a change is described by syncing a second snapshot under a new version
 * number; a repeated number is ignored. A builder gives its data away in Build but keeps the mesh
 * arrays the data points into, so it serves one snapshot and must outlive the sync. The last tests
 * call the colour and normal functions directly, without a scene.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "viewport/scene_sync.h"

namespace {

namespace protocol = vokra::dbg::protocol;
using vokra::ActorHandle;
using vokra::ActorType;
using vokra::DynamicArray;
using vokra::dbg::ObjectTransform;
using vokra::dbg::Rgba8;
using vokra::dbg::ScenePanelState;
using SceneData = vokra::dbg::DebugClientState::SceneData;

// Lets a test write a debug-draw array as a brace list; the values go in one by one, in order.
DynamicArray<float> Floats(std::initializer_list<float> values) {
    DynamicArray<float> array;
    for (float v : values) array.push_back(v);
    return array;
}

// Keeps what the synchronisation asked for, as the render scene would, and logs each call.
class RecordingTarget final : public vokra::dbg::SceneSyncTarget {
public:
    // The state that the calls so far have left for one id. Only UpdateMeshGeometry raises the
    // update count, so zero means the object still has the shape it was added with.
    struct Object {
        std::vector<float> positions, normals;
        std::vector<int32_t> indices;
        ObjectTransform transform;
        Rgba8 color = 0;
        bool movable = false, dynamic = false, visible = true;
        int updates = 0;
    };
    std::vector<uint64_t> meshKeys;

    // Both counts are numbers of floats, not of vertices: the nine coordinates of one triangle
    // arrive as positionCount 9. Returns the new object's id, or 0 if no object was made.
    int32_t AddMesh(const float* positions, size_t positionCount, const float* normals, size_t normalCount,
                    const ObjectTransform& transform, vokra::Span<const int32_t> indices, Rgba8 color, bool movable,
                    bool dynamic, uint64_t meshKey, const vokra::dbg::MeshOwners& owners) override {
        calls.push_back("add");
        meshKeys.push_back(meshKey);
        // The call is already logged here, so an attempt to add an empty mesh still shows up in
        // the log although no object results.
        if (positionCount == 0 || indices.size == 0) return 0;
        Object& object = objects[nextId];
        object.positions.assign(positions, positions + positionCount);
        // Null normals leave the vector empty, which is how a test sees that the mesh came without
        // any.
        if (normals != nullptr) object.normals.assign(normals, normals + normalCount);
        object.indices.assign(indices.begin(), indices.end());
        object.transform = transform;
        object.color = color;
        object.movable = movable;
        object.dynamic = dynamic;
        // Ids count up from 1 and are not reused after a removal. So 0 is free to mean no object,
        // and a rebuilt mesh is recognised by its new id.
        return nextId++;
    }
    void SetObjectTransform(int32_t id, const ObjectTransform& transform) override {
        calls.push_back("move " + std::to_string(id));
        // Indexing the map with an unknown id would create an object, so a stray move is logged
        // but changes nothing.
        if (objects.count(id) != 0) objects[id].transform = transform;
    }
    void SetObjectVisible(int32_t id, bool visible) override {
        calls.push_back("visible " + std::to_string(id) + "=" + std::to_string(visible));
        if (objects.count(id) != 0) objects[id].visible = visible;
    }
    void UpdateMeshGeometry(int32_t id, const float* positions, size_t positionCount, const float* normals,
                            size_t normalCount) override {
        calls.push_back("update " + std::to_string(id));
        // An update for an id that is not there throws and fails the test, instead of bringing a
        // removed object back. No indices come with an update, so the triangles stay those given
        // to AddMesh.
        Object& object = objects.at(id);
        object.positions.assign(positions, positions + positionCount);
        object.normals.assign(normals, normals + normalCount);
        ++object.updates;
    }
    void RemoveObject(int32_t id) override {
        calls.push_back("remove " + std::to_string(id));
        objects.erase(id);
    }
    // Not written to the call log, so tests that compare the whole log need not expect it. The
    // arrays are copied flat: two line points become six floats.
    void SetDebugDraw(const vokra::dbg::protocol::DbgDrawData& draw) override {
        const auto& positions = draw.lineVertices.positions;
        lines.assign(positions.data(), positions.data() + positions.size());
        lineColorBytes = draw.lineVertices.colors.size();
        radii_.assign(draw.spheres.radii.data(), draw.spheres.radii.data() + draw.spheres.radii.size());
    }

    std::map<int32_t, Object> objects;
    std::vector<std::string> calls;
    std::vector<float> lines, radii_;
    size_t lineColorBytes = 0;
    int32_t nextId = 1;
};

// A scene built actor by actor; the mesh arrays live here, as the client's cache would hold them.
class SceneBuilder {
public:
    // Adds an empty mesh view along with the actor, so that actors and meshes stay parallel by
    // index; an actor without a Mesh call is one without a mesh. Parent 0 means no parent.
    SceneBuilder& Actor(uint64_t handle, const char* name, ActorType type = ActorType::Rigid, uint64_t parent = 0) {
        protocol::ActorSyncData actor;
        actor.handle = ActorHandle(handle);
        actor.parent = ActorHandle(parent);
        actor.type = type;
        actor.name = name;
        actor.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
        data.actors.push_back(actor);
        data.meshes.emplace_back();
        return *this;
    }
    // Fills the view of the actor added last, so it must follow an Actor call: on an empty array
    // size() - 1 would wrap round. Coordinates are three floats per vertex, and the view counts
    // floats.
    SceneBuilder& Mesh(std::vector<float> coordinates, std::vector<int32_t> connectivity, uint64_t version) {
        _coordinates.push_back(std::move(coordinates));
        _connectivity.push_back(std::move(connectivity));
        auto& view = data.meshes[data.meshes.size() - 1];
        view.coordinates = {_coordinates.back().data(), _coordinates.back().size()};
        view.connectivity = {_connectivity.back().data(), _connectivity.back().size()};
        view.meshVersion = version;
        return *this;
    }
    // A right triangle in the XY plane whose normal is +Z. Another scale changes the coordinates
    // but neither count, so a test can send a new shape under an old mesh version.
    SceneBuilder& Triangle(uint64_t version = 1, float scale = 1.0f) {
        return Mesh({0, 0, 0, scale, 0, 0, 0, scale, 0}, {0, 1, 2}, version);
    }
    // Places the actor added last, so like Mesh it must come after Actor.
    SceneBuilder& At(float x, float y, float z) {
        data.actors[data.actors.size() - 1].position = {x, y, z};
        return *this;
    }
    SceneData Build(uint64_t version) {
        data.version = version;
        // A member is not moved from by a plain return; without std::move the whole scene would be
        // copied.
        return std::move(data);
    }

    // Public so that a test can set, before Build, what has no method here, such as isStatic or
    // the debug draw.
    SceneData data;

private:
    // Moving an inner vector keeps its buffer, so earlier views stay valid as more are added.
    std::vector<std::vector<float>> _coordinates;
    std::vector<std::vector<int32_t>> _connectivity;
};

// GoogleTest makes a new fixture for each test, so no actors, versions or object ids carry over
// from one test to another.
class SceneSyncTest : public testing::Test {
protected:
    void Sync(const SceneData& data, bool showDebugDraw = true) {
        vokra::dbg::SyncSceneData(data, showDebugDraw, state, target);
    }
    // Throws for a handle that is not in the table, which fails the test. The reference is into
    // the live table, so it shows what the latest sync left.
    const vokra::dbg::ActorEntry& Entry(uint64_t handle) const { return state.actors.at(ActorHandle(handle)); }

    ScenePanelState state;
    RecordingTarget target;
};

TEST_F(SceneSyncTest, SameVersionTwiceChangesNothing) {
    SceneBuilder first;
    first.Actor(1, "a").Triangle();
    Sync(first.Build(5));
    ASSERT_EQ(target.objects.size(), 1u);
    target.calls.clear();

    SceneBuilder same;
    same.Actor(2, "b").Triangle();
    // Another actor and another debug-draw flag, but version 5 again: the number alone decides, so
    // no call is made and actor 2 does not enter the table.
    Sync(same.Build(5), false);
    EXPECT_TRUE(target.calls.empty());
    EXPECT_EQ(state.actors.count(ActorHandle(2)), 0u);
}

TEST_F(SceneSyncTest, DisplayNames) {
    struct Case {
        const char* parentName;
        const char* name;
        ActorType type;
        const char* shown;
    };
    // The parent's name is cut only together with the slash after it: "rob" starts "robot/arm" but
    // leaves it whole. Where nothing remains, as with "robot/", the type gives the name, and 42,
    // which is no known type, gives "unnamed_actor". One level is cut, so "robot/a/b" becomes
    // "a/b".
    const Case cases[] = {
        {"robot", "robot/arm", ActorType::Rigid, "arm"},
        {"rob", "robot/arm", ActorType::Rigid, "robot/arm"},
        {"robot", "robot/", ActorType::Soft, "unnamed_soft"},
        {"robot", "", ActorType::Articulated, "unnamed_articulated"},
        {"robot", "", ActorType::None, "unnamed_none"},
        {"robot", "", static_cast<ActorType>(42), "unnamed_actor"},
        {"robot", "robot/a/b", ActorType::Rod, "a/b"},
    };
    for (const Case& c : cases) {
        // Every case syncs version 1 and reuses handles 1 and 2. With a shared state the second
        // case would be ignored as already seen.
        ScenePanelState fresh;
        SceneBuilder scene;
        // The child comes first: names are made after every new actor is in the table.
        scene.Actor(2, c.name, c.type, 1).Actor(1, c.parentName);
        vokra::dbg::SyncSceneData(scene.Build(1), true, fresh, target);
        EXPECT_EQ(fresh.actors.at(ActorHandle(2)).displayName, c.shown) << c.name;
        EXPECT_TRUE(fresh.treeDirty);
    }
}

TEST_F(SceneSyncTest, FirstNameAndParentAreKept) {
    SceneBuilder first;
    first.Actor(1, "robot").Actor(2, "robot/arm", ActorType::Rigid, 1);
    Sync(first.Build(1));
    // The first sync set the flag. It is cleared by hand so that finding it still false below
    // proves the second sync did not ask for a new tree.
    state.treeDirty = false;
    SceneBuilder renamed;
    renamed.Actor(1, "robot").Actor(2, "other", ActorType::Soft, 0);
    Sync(renamed.Build(2));
    EXPECT_EQ(Entry(2).name, "robot/arm");
    EXPECT_EQ(Entry(2).displayName, "arm");
    EXPECT_EQ(Entry(2).parent, ActorHandle(1));
    EXPECT_EQ(Entry(2).type, ActorType::Rigid);
    EXPECT_FALSE(state.treeDirty);
}

TEST_F(SceneSyncTest, ParentMeshHidesChildUntilPinned) {
    SceneBuilder first;
    first.Actor(1, "parent").Triangle().Actor(2, "child", ActorType::Rigid, 1).Triangle();
    Sync(first.Build(1));
    // Both actors have a mesh, and the parent's stands for the child's, so the child starts hidden
    // in the table and in the target alike.
    EXPECT_FALSE(Entry(2).visible);
    EXPECT_TRUE(Entry(1).visible);
    EXPECT_FALSE(target.objects.at(Entry(2).objectId).visible);

    // The user's eye button: pinned and shown.
    state.actors.at(ActorHandle(2)).visibilityPinned = true;
    state.actors.at(ActorHandle(2)).visible = true;
    // The table and the target each hold their own visibility, so a click is imitated by setting
    // both. The next sync must then leave both alone, though the parent still has its mesh.
    target.SetObjectVisible(Entry(2).objectId, true);
    SceneBuilder second;
    second.Actor(1, "parent").Triangle().Actor(2, "child", ActorType::Rigid, 1).Triangle();
    Sync(second.Build(2));
    EXPECT_TRUE(Entry(2).visible);
    EXPECT_TRUE(target.objects.at(Entry(2).objectId).visible);

    // An unpinned child becomes visible again when its parent loses its mesh.
    state.actors.at(ActorHandle(2)).visibilityPinned = false;
    // Only the table entry is put back to hidden; the target's object is still visible from the
    // step before. That is why the check after this sync reads the entry.
    state.actors.at(ActorHandle(2)).visible = false;
    SceneBuilder third;
    third.Actor(1, "parent").Actor(2, "child", ActorType::Rigid, 1).Triangle();
    Sync(third.Build(3));
    EXPECT_TRUE(Entry(2).visible);
    EXPECT_EQ(Entry(1).objectId, 0);
}

// The parent leaves and the children stay, then no more data comes (a paused simulation): the
// children are roots in that same version and shown at once, the deformable one with its
// current shape; before, they stayed hidden until a version that never came.
TEST_F(SceneSyncTest, ChildrenOfAParentThatLeftAreShownInTheSameVersion) {
    SceneBuilder first;
    first.Actor(1, "robot").Triangle()
        .Actor(2, "robot/arm", ActorType::Rigid, 1).Triangle()
        .Actor(3, "robot/leg", ActorType::Rigid, 1).Triangle()
        .Actor(4, "robot/skin", ActorType::Shell, 1).Triangle();
    Sync(first.Build(1));
    for (const uint64_t child : {2, 3, 4}) {
        ASSERT_FALSE(Entry(child).visible) << child;
        ASSERT_FALSE(target.objects.at(Entry(child).objectId).visible) << child;
    }
    const int32_t skin = Entry(4).objectId;
    // A new object has its shape from AddMesh, so the count checked after the second sync comes
    // from that sync alone.
    ASSERT_EQ(target.objects.at(skin).updates, 0);

    SceneBuilder second;
    // The children still name handle 1 as their parent although no such actor is in this snapshot.
    // The skin keeps mesh version 1 and its counts, so its new coordinates can arrive only by an
    // update, not by a rebuild.
    second.Actor(2, "robot/arm", ActorType::Rigid, 1).Triangle()
        .Actor(3, "robot/leg", ActorType::Rigid, 1).Triangle()
        .Actor(4, "robot/skin", ActorType::Shell, 1).Mesh({0, 0, 0, 0, 0, 1, 0, 1, 0}, {0, 1, 2}, 1);
    Sync(second.Build(2));
    EXPECT_EQ(state.actors.count(ActorHandle(1)), 0u);
    for (const uint64_t child : {2, 3, 4}) {
        EXPECT_TRUE(Entry(child).visible) << child;
        EXPECT_TRUE(target.objects.at(Entry(child).objectId).visible) << child;
    }
    EXPECT_EQ(target.objects.at(skin).updates, 1);
    EXPECT_EQ(target.objects.at(skin).positions, (std::vector<float>{0, 0, 0, 0, 0, 1, 0, 1, 0}));
}

// Parents that lead back to the actor (itself, or A under B under A) hide nobody: such actors
// are roots, shown with their meshes; a child under the cycle still follows its parent.
TEST_F(SceneSyncTest, ActorsInAParentCycleAreNotHiddenByIt) {
    SceneBuilder scene;
    scene.Actor(1, "self", ActorType::Rigid, 1).Triangle()
        .Actor(2, "a", ActorType::Rigid, 3).Triangle()
        .Actor(3, "b", ActorType::Rigid, 2).Triangle()
        .Actor(4, "under b", ActorType::Rigid, 3).Triangle();
    Sync(scene.Build(1));
    for (const uint64_t handle : {1, 2, 3}) {
        EXPECT_TRUE(Entry(handle).inParentCycle) << handle;
        EXPECT_TRUE(Entry(handle).visible) << handle;
        EXPECT_TRUE(target.objects.at(Entry(handle).objectId).visible) << handle;
    }
    // Going up from actor 4 leads to 3, 2, 3 and so on but not back to 4, so it is no part of the
    // cycle. Its parent 3 is shown with a mesh and hides it as usual.
    EXPECT_FALSE(Entry(4).inParentCycle);
    EXPECT_FALSE(Entry(4).visible);
}

// Handle 0 names no actor. Actors 0 to 3 with parent 0 are four roots, all shown; before, actor 0
// was taken for everybody's parent and its mesh hid the other three. An actor whose own handle
// is 0 is nobody's child either, and its name is not cut by a parent's.
TEST_F(SceneSyncTest, HandleZeroIsNobodysParentAndNobodysChild) {
    SceneBuilder scene;
    scene.Actor(0, "zero").Triangle().Actor(1, "one").Triangle().Actor(2, "zero/two").Triangle().Actor(3, "three").Triangle();
    Sync(scene.Build(1));
    for (const uint64_t handle : {0, 1, 2, 3}) {
        EXPECT_TRUE(Entry(handle).visible) << handle;
        EXPECT_TRUE(target.objects.at(Entry(handle).objectId).visible) << handle;
        EXPECT_FALSE(Entry(handle).inParentCycle) << handle;
    }
    // Actor 0 is called "zero", so the prefix would match; the name stays whole because handle 0
    // is not taken as a parent.
    EXPECT_EQ(Entry(2).displayName, "zero/two");

    ScenePanelState other;
    // A fresh state forgets the first scene's actors and version. The target keeps the four old
    // objects, which does no harm since new ones get new ids.
    state = other;
    SceneBuilder under;
    // Actors 0 and 6 both name 5 as their parent and carry its prefix. Only 6 is treated as a
    // child: hidden and cut to "six".
    under.Actor(5, "five").Triangle().Actor(0, "five/zero", ActorType::Rigid, 5).Triangle().Actor(6, "five/six", ActorType::Rigid, 5).Triangle();
    Sync(under.Build(2));
    EXPECT_TRUE(Entry(0).visible);
    EXPECT_EQ(Entry(0).displayName, "five/zero");
    EXPECT_FALSE(Entry(6).visible);
    EXPECT_EQ(Entry(6).displayName, "six");
}

TEST_F(SceneSyncTest, RigidMeshesMoveAndRebuildOnChange) {
    SceneBuilder first;
    first.Actor(7, "box").Triangle(1).At(1, 2, 3);
    Sync(first.Build(1));
    const int32_t id = Entry(7).objectId;
    ASSERT_NE(id, 0);
    // This reference dies when the object is removed, which the third step below does, so it is
    // read only before the steps run.
    const RecordingTarget::Object& object = target.objects.at(id);
    EXPECT_FALSE(object.dynamic);
    EXPECT_TRUE(object.normals.empty());
    EXPECT_TRUE(object.movable);
    EXPECT_EQ(object.color, vokra::dbg::ComputeActorColor(7));
    EXPECT_EQ(object.transform.position, (vokra::NdArray<float, 3>{1, 2, 3}));

    struct Step {
        uint64_t meshVersion;
        float scale;
        bool grow;  // a fourth vertex
        bool rebuilt;
    };
    // Same version and shape: moved. Same version at scale 2: still only moved, the new
    // coordinates ignored. Version 2: rebuilt. Version 2 again but with four vertices instead of
    // three: rebuilt because the counts differ.
    const Step steps[] = {{1, 1.0f, false, false}, {1, 2.0f, false, false}, {2, 1.0f, false, true},
                          {2, 1.0f, true, true}};
    // Each step needs a scene version not yet seen, or the sync would skip it; the first scene
    // used 1.
    uint64_t version = 2;
    int32_t current = id;
    for (const Step& step : steps) {
        SceneBuilder next;
        next.Actor(7, "box").At(4, 5, 6);
        if (step.grow) {
            next.Mesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 2}, step.meshVersion);
        } else {
            next.Triangle(step.meshVersion, step.scale);
        }
        target.calls.clear();
        Sync(next.Build(version++));
        const int32_t now = Entry(7).objectId;
        EXPECT_EQ(now != current, step.rebuilt) << step.meshVersion << " " << step.grow;
        // The order counts too: the old object goes before the new one is added, and visibility is
        // set on the new id. No move follows a rebuild, since AddMesh takes the transform.
        const auto expected = step.rebuilt ? std::vector<std::string>{"remove " + std::to_string(current), "add",
                                                                      "visible " + std::to_string(now) + "=1"}
                                           : std::vector<std::string>{"move " + std::to_string(current)};
        EXPECT_EQ(target.calls, expected);
        // A rigid mesh keeps the geometry it was built with until it is rebuilt.
        if (!step.rebuilt) {
            // Float 3 is the x of the second vertex, which equals the scale. It stays 1 even after
            // the step that sends 2.
            EXPECT_FLOAT_EQ(target.objects.at(now).positions[3], 1.0f);
        }
        EXPECT_EQ(target.objects.at(now).color, vokra::dbg::ComputeActorColor(7));
        current = now;
    }
}

TEST_F(SceneSyncTest, RebuiltObjectTakesTheCurrentVisibility) {
    SceneBuilder first;
    first.Actor(1, "parent").Triangle().Actor(2, "child", ActorType::Rigid, 1).Triangle(1);
    Sync(first.Build(1));
    SceneBuilder second;
    // Mesh version 9 in place of 1 forces a new object. The target makes objects visible, so the
    // child stays hidden only if the sync passes its visibility on again.
    second.Actor(1, "parent").Triangle().Actor(2, "child", ActorType::Rigid, 1).Triangle(9);
    Sync(second.Build(2));
    EXPECT_FALSE(target.objects.at(Entry(2).objectId).visible);
}

TEST_F(SceneSyncTest, DeformableMeshesUpdateWhileVisible) {
    SceneBuilder first;
    first.Actor(3, "cloth", ActorType::Shell).Triangle(1);
    Sync(first.Build(1));
    const int32_t id = Entry(3).objectId;
    const RecordingTarget::Object& object = target.objects.at(id);
    EXPECT_TRUE(object.dynamic);
    // Deformable meshes are sent with normals: (1, 0, 0) x (0, 1, 0) = (0, 0, 1) at all three
    // vertices.
    EXPECT_EQ(object.normals, (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1}));

    SceneBuilder bent;
    bent.Actor(3, "cloth", ActorType::Shell).Mesh({0, 0, 0, 0, 0, 1, 0, 1, 0}, {0, 1, 2}, 1);
    target.calls.clear();
    Sync(bent.Build(2));
    EXPECT_EQ(target.calls, (std::vector<std::string>{"update 1", "move 1"}));
    // The second vertex went from (1, 0, 0) to (0, 0, 1), so the normal is now (0, 0, 1) x (0, 1,
    // 0) = (-1, 0, 0). Mesh version and counts are unchanged, so the object keeps its id.
    EXPECT_EQ(target.objects.at(id).normals, (std::vector<float>{-1, 0, 0, -1, 0, 0, -1, 0, 0}));

    // Hidden by the user: moved, not deformed.
    state.actors.at(ActorHandle(3)).visibilityPinned = true;
    // Hiding it is not enough: without the pin, the sync would show an actor that no parent hides.
    state.actors.at(ActorHandle(3)).visible = false;
    target.calls.clear();
    SceneBuilder again;
    again.Actor(3, "cloth", ActorType::Shell).Mesh({0, 0, 0, 0, 0, 1, 0, 1, 0}, {0, 1, 2}, 1);
    Sync(again.Build(3));
    EXPECT_EQ(target.calls, (std::vector<std::string>{"move 1"}));
}

TEST_F(SceneSyncTest, StaticActorsAreNotMovable) {
    SceneBuilder first;
    first.Actor(1, "ground").Triangle();
    first.data.actors[0].isStatic = true;
    Sync(first.Build(1));
    EXPECT_FALSE(target.objects.at(Entry(1).objectId).movable);
}

TEST_F(SceneSyncTest, DisappearingActorsLoseObjectAndSelection) {
    SceneBuilder first;
    first.Actor(1, "a").Triangle().Actor(2, "b").Triangle();
    Sync(first.Build(1));
    state.selectedActor = ActorHandle(2);
    state.treeDirty = false;
    // Taken now, because the entry that holds the id is gone after the next sync.
    const int32_t gone = Entry(2).objectId;
    SceneBuilder second;
    second.Actor(1, "a").Triangle();
    Sync(second.Build(2));
    EXPECT_EQ(state.actors.count(ActorHandle(2)), 0u);
    EXPECT_EQ(target.objects.count(gone), 0u);
    // A default handle stands for no selection; the selected actor was the one that left.
    EXPECT_EQ(state.selectedActor, ActorHandle());
    EXPECT_TRUE(state.treeDirty);

    // Losing only its mesh keeps the actor and removes its object.
    SceneBuilder third;
    third.Actor(1, "a");
    Sync(third.Build(3));
    EXPECT_EQ(Entry(1).objectId, 0);
    EXPECT_TRUE(target.objects.empty());
}

TEST_F(SceneSyncTest, MeshWithoutTrianglesGetsNoObject) {
    SceneBuilder first;
    first.Actor(1, "a").Mesh({0, 0, 0}, {}, 1);
    Sync(first.Build(1));
    // One vertex but no index does not count as a mesh. The target is not even asked, so the log
    // stays empty, without an "add" that returned 0.
    EXPECT_FALSE(Entry(1).hasMesh);
    EXPECT_TRUE(target.calls.empty());
}

TEST_F(SceneSyncTest, DebugDrawIsCopiedOnlyWhileShown) {
    SceneBuilder first;
    first.data.debugDraw.lineVertices.positions = Floats({0, 0, 0, 1, 1, 1});
    Sync(first.Build(1), false);
    EXPECT_TRUE(target.lines.empty());
    SceneBuilder second;
    second.data.debugDraw.lineVertices.positions = Floats({0, 0, 0, 1, 1, 1});
    second.data.debugDraw.spheres.radii = Floats({0.5f});
    // The first scene's version was used up while debug draw was off, so showing the lines takes a
    // snapshot with a new version.
    Sync(second.Build(2), true);
    EXPECT_EQ(target.lines.size(), 6u);
    EXPECT_EQ(target.radii_, std::vector<float>{0.5f});
}

TEST(ComputeActorColor, Examples) {
    struct Case {
        int32_t index;
        uint8_t r, g, b;
    };
    // Indices 0 to 3 share a largest channel of 224 and a smallest of 81, so they differ in hue
    // alone. Negative indices can leave that range, as green does with 39 for -1 and 255 for -2.
    const Case cases[] = {{0, 224, 81, 81}, {1, 81, 224, 123}, {2, 164, 81, 224}, {3, 224, 206, 81},
                          // Negative hues fall into the first sextant with a negative second component,
                          // whose byte is the low 8 bits of a negative integer.
                          {-1, 224, 39, 81}, {-2, 224, 255, 81}, {-3, 224, 213, 81}, {-5, 224, 130, 81}};
    for (const Case& c : cases) {
        const Rgba8 color = vokra::dbg::ComputeActorColor(c.index);
        EXPECT_EQ(vokra::dbg::Rgba8Channel(color, 0), c.r) << c.index;
        EXPECT_EQ(vokra::dbg::Rgba8Channel(color, 1), c.g) << c.index;
        EXPECT_EQ(vokra::dbg::Rgba8Channel(color, 2), c.b) << c.index;
        EXPECT_EQ(vokra::dbg::Rgba8Channel(color, 3), 255) << c.index;
    }
}

TEST(ComputeVertexNormals, AreaWeightedAndNormalised) {
    // Two triangles sharing the edge 0-1: one in the XY plane with area 2, one in the XZ plane
    // with area 0.5. Vertex 4 is used by no triangle.
    const std::vector<float> positions = {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, -1, 5, 5, 5};
    // The second triangle runs 0, 3, 1, which turns its normal to -Y. Vertices 0 and 1 belong to
    // both triangles, 2 to the first alone and 3 to the second alone.
    const std::vector<int32_t> connectivity = {0, 1, 2, 0, 3, 1};
    DynamicArray<float> normals;
    vokra::dbg::ComputeVertexNormals(positions, connectivity, normals);
    ASSERT_EQ(normals.size(), positions.size());
    // Face normals by hand: (2, 0, 0) x (0, 2, 0) = (0, 0, 4) and (0, 0, -1) x (2, 0, 0) = (0, -2, 0).
    const float a[3] = {0, 0, 4}, b[3] = {0, -2, 0};
    // The cross products are added before any normalising, so the longer one weighs more: (0, -2,
    // 4) has length sqrt(20), about 4.47, which gives about (0, -0.45, 0.89).
    const float sum[3] = {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
    const float length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(normals[k], sum[k] / length, 1e-6f);
        EXPECT_NEAR(normals[3 + k], sum[k] / length, 1e-6f);
        EXPECT_NEAR(normals[6 + k], a[k] / 4.0f, 1e-6f);
        EXPECT_NEAR(normals[9 + k], b[k] / 2.0f, 1e-6f);
        // A vertex without triangles has a zero sum, which must stay exactly zero; dividing it by
        // its length would give NaN.
        EXPECT_EQ(normals[12 + k], 0.0f);
    }
}

TEST(ComputeVertexNormals, SkipsTrianglesThatAddressNoVertex) {
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    struct Case {
        std::vector<int32_t> connectivity;
        const char* what;
    };
    // Three vertices allow indices 0 to 2. Every case starts with the good triangle 0, 1, 2, so
    // the rest must be dropped whole without disturbing its normals.
    const Case cases[] = {{{0, 1, 2, 0, 1, 3}, "index equal to the vertex count"},
                          {{0, 1, 2, -1, 1, 2}, "negative index"},
                          {{0, 1, 2, 2, 1, 1000000}, "far outside"},
                          {{0, 1, 2, 0, 1}, "trailing partial triangle"}};
    for (const Case& c : cases) {
        DynamicArray<float> normals;
        vokra::dbg::ComputeVertexNormals(positions, c.connectivity, normals);
        ASSERT_EQ(normals.size(), 9u) << c.what;
        // Checking z is enough: a unit normal with z = 1 has no room for x or y, so a share from a
        // bad triangle would show here.
        for (int v = 0; v < 3; ++v) EXPECT_FLOAT_EQ(normals[3 * v + 2], 1.0f) << c.what;
    }
}

}  // namespace

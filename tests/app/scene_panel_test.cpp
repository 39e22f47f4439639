// The Scene panel over a real viewport render scene (under Xvfb): the scene selector opened and
// clicked, the actor tree's nodes and eye switches clicked as a person would, found by hovering.
#include "scene_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/headless_gui.h"
#include "debugger_ui.h"
#include "panel.h"
#include "panel_draw.h"
#include "scene_list.h"
#include "viewport/render_scene.h"
#include "viewport/scene_sync.h"
#include "viewport/viewport_gl.h"

namespace vokra::dbg {
namespace {

using SceneData = DebugClientState::SceneData;

const std::vector<float> kCube = [] {
    std::vector<float> positions;
    for (int i = 0; i < 8; ++i) {
        for (int axis = 0; axis < 3; ++axis) positions.push_back((i >> axis) & 1 ? 0.5f : -0.5f);
    }
    return positions;
}();
const std::vector<int32_t> kCubeTriangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                             2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

struct ActorRow {
    uint64_t handle;
    std::string name;
    uint64_t parent;
    bool mesh;
};

SceneData MakeScene(const std::vector<ActorRow>& actors) {
    SceneData data;
    data.version = 1;
    for (const ActorRow& row : actors) {
        protocol::ActorSyncData actor;
        actor.handle = ActorHandle(row.handle);
        actor.parent = ActorHandle(row.parent);
        actor.type = ActorType::Rigid;
        actor.name = row.name.c_str();
        actor.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
        data.actors.push_back(actor);
        DebugClientState::MeshView view;
        if (row.mesh) {
            view.coordinates = {kCube.data(), kCube.size()};
            view.connectivity = {kCubeTriangles.data(), kCubeTriangles.size()};
            view.meshVersion = 1;
        }
        data.meshes.push_back(view);
    }
    return data;
}

class ScenePanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_gl = new dbg::test::ViewportGl(); }
    static void TearDownTestSuite() {
        delete s_gl;
        s_gl = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_gl->IsReady()) << "no GL context: run under Xvfb";
        scene = RenderScene::Create(s_gl->GetRenderer());
        ASSERT_NE(scene, nullptr);
        ui._renderScene = scene.get();
        ui._scenePanel.scenes = BuildSceneList({});
        gui.Frame(body);
    }

    void Draw() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, 700));
        ImGui::Begin("Scene", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawScenePanel(ui);
        ImGui::End();
    }
    const vokra::test::HeadlessGui::Body body = [this] { Draw(); };

    void Sync(const std::vector<ActorRow>& actors) {
        SyncSceneData(MakeScene(actors), true, ui._scenePanel, *scene);
        gui.Frame(body);
    }
    const ActorEntry& Entry(uint64_t handle) const { return ui._scenePanel.actors.at(ActorHandle(handle)); }
    bool ObjectVisible(uint64_t handle) const { return scene->GetObject(Entry(handle).objectId)->visible; }

    // The ids of an actor's row, its node and its eye switch: inside the "Actors" tab, and a
    // child inside its parent's open node.
    ImGuiID ActorSeed(uint64_t handle) const {
        const int low = static_cast<int>(static_cast<uint32_t>(handle));
        if (Depth(handle) == 1) return ImHashData(&low, sizeof(low), NodeId(Entry(handle).parent.value));
        const ImGuiWindow* window = ImGui::FindWindowByName("Scene");
        const ImGuiTabBar* bar = GImGui->TabBars.GetByKey(ImHashStr("##sceneTabs", 0, window->ID));
        return ImHashData(&low, sizeof(low), bar->Tabs[0].ID);
    }
    ImGuiID NodeId(uint64_t handle) const { return ImHashStr("##node", 0, ActorSeed(handle)); }
    ImGuiID EyeId(uint64_t handle) const { return ImHashStr("###vis", 0, ActorSeed(handle)); }

    // Hovers down the panel at x until the item is under the mouse, then clicks it.
    bool ClickDown(ImGuiID id, float x) {
        if (!gui.HoverItem(id, ImVec2(x, 0), ImVec2(x, 700), body)) return false;
        gui.GuiFrames::Click(body);
        return true;
    }
    bool ClickEye(uint64_t handle) { return ClickDown(EyeId(handle), kWidth - 16); }
    bool ClickArrow(uint64_t handle) { return ClickDown(NodeId(handle), 10 + ImGui::GetFontSize() / 2 + Depth(handle) * ImGui::GetStyle().IndentSpacing); }
    bool ClickName(uint64_t handle) { return ClickDown(NodeId(handle), kWidth / 2); }
    // A root stands at the top whatever its parent link says (an actor in a parent cycle has one).
    int Depth(uint64_t handle) const {
        const DynamicArray<ActorHandle>& roots = ui._scenePanel.roots;
        return std::find(roots.begin(), roots.end(), ActorHandle(handle)) == roots.end() ? 1 : 0;
    }

    // The scene selector's entries, in the combo's popup.
    bool ChooseScene(int index) {
        const ImGuiWindow* window = ImGui::FindWindowByName("Scene");
        if (!ClickDown(ImHashStr("##scene", 0, window->ID), 100)) return false;
        const ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        if (popup == nullptr || !popup->Active) return false;
        // The popup sizes itself over its first frames: search below the combo, not its first rect.
        const ImGuiID entry = ImHashStr("##entry", 0, ImHashData(&index, sizeof(index), popup->ID));
        if (!gui.HoverItem(entry, ImVec2(60, 0), ImVec2(60, 700), body)) return false;
        gui.GuiFrames::Click(body);
        return true;
    }

    static constexpr float kWidth = 400;
    static dbg::test::ViewportGl* s_gl;
    std::unique_ptr<RenderScene> scene;
    DebuggerUi ui;
    vokra::test::HeadlessGui gui;
};

dbg::test::ViewportGl* ScenePanelTest::s_gl = nullptr;

TEST_F(ScenePanelTest, EveryChoiceOfTheSelectorIsQueuedTheSelectedOneToo) {
    ui._scenePanel.scenes = BuildSceneList({{SceneHandle(2), "other"}, {SceneHandle(1), "main"}});
    ui._scenePanel.selectedIndex = 1;
    struct Case { int index; uint64_t scene; };
    const Case cases[] = {{2, 2}, {1, 1}, {0, 0}};
    for (const Case& c : cases) {
        ui._actions.clear();
        ASSERT_TRUE(ChooseScene(c.index)) << c.index;
        ASSERT_EQ(ui._actions.size(), 1u) << c.index;
        EXPECT_EQ(ui._actions[0].kind, UiActionKind::SelectScene);
        EXPECT_EQ(ui._actions[0].scene, c.scene);
        EXPECT_EQ(ui._scenePanel.selectedIndex, 1) << "the frame step selects, not the panel";
    }
}

TEST_F(ScenePanelTest, BeforeAnyConnectionOnlyNoneIsListed) {
    ASSERT_EQ(ui._scenePanel.scenes.size(), 1u);
    ASSERT_TRUE(ChooseScene(0));
    ASSERT_EQ(ui._actions.size(), 1u);
    EXPECT_EQ(ui._actions[0].scene, 0u);
    EXPECT_FALSE(ChooseScene(1));
}

TEST_F(ScenePanelTest, TreeOrdersByDisplayNameThenHandle) {
    Sync({{1, "root", 0, false}, {9, "root/b", 1, false}, {7, "root/a", 1, false}, {3, "root/a", 1, false},
          {5, "orphan", 42, false}, {2, "", 0, false}});
    const ScenePanelState& state = ui._scenePanel;
    EXPECT_FALSE(state.treeDirty);
    std::vector<uint64_t> roots;
    for (ActorHandle handle : state.roots) roots.push_back(handle.value);
    EXPECT_EQ(roots, (std::vector<uint64_t>{5, 1, 2})) << "orphan, root, unnamed_rigid";
    std::vector<uint64_t> children;
    for (ActorHandle handle : Entry(1).children) children.push_back(handle.value);
    EXPECT_EQ(children, (std::vector<uint64_t>{3, 7, 9}));
}

TEST_F(ScenePanelTest, EyeSwitchHidesAndShowsTheMeshAndPinsIt) {
    Sync({{1, "robot", 0, true}, {2, "robot/arm", 1, true}, {3, "robot/sensor", 1, false}, {4, "robot/arm/hand", 2, true}});
    ASSERT_TRUE(Entry(1).visible);
    ASSERT_FALSE(Entry(2).visible) << "a parent with a mesh hides its children's";

    ASSERT_TRUE(ClickEye(1));
    EXPECT_FALSE(Entry(1).visible);
    EXPECT_TRUE(Entry(1).visibilityPinned);
    EXPECT_FALSE(ObjectVisible(1));
    EXPECT_EQ(ui._scenePanel.selectedActor.value, 0u) << "the eye's click selected its row";
    // Nor does it take a selection away.
    ASSERT_TRUE(ClickName(1));
    ASSERT_EQ(ui._scenePanel.selectedActor.value, 1u);
    ASSERT_TRUE(ClickEye(1));
    EXPECT_TRUE(ObjectVisible(1));
    EXPECT_EQ(ui._scenePanel.selectedActor.value, 1u) << "the eye's click cleared its row's selection";

    // Children show once the root is opened by its arrow; the one without mesh has no switch.
    EXPECT_FALSE(gui.HoverItem(NodeId(2), ImVec2(kWidth / 2, 0), ImVec2(kWidth / 2, 700), body));
    ASSERT_TRUE(ClickArrow(1));
    EXPECT_TRUE(gui.HoverItem(NodeId(3), ImVec2(kWidth / 2, 0), ImVec2(kWidth / 2, 700), body));
    EXPECT_FALSE(gui.HoverItem(EyeId(3), ImVec2(kWidth - 16, 0), ImVec2(kWidth - 16, 700), body));
    ASSERT_TRUE(ClickEye(2));
    EXPECT_TRUE(Entry(2).visible);
    EXPECT_TRUE(Entry(2).visibilityPinned);
    EXPECT_TRUE(ObjectVisible(2));

    // A child's own children are not listed, though its arrow opens.
    ASSERT_TRUE(ClickArrow(2));
    EXPECT_FALSE(gui.HoverItem(NodeId(4), ImVec2(kWidth / 2, 0), ImVec2(kWidth / 2, 700), body));
    EXPECT_TRUE(ui._scenePanel.actors.count(ActorHandle(4)));
}

TEST_F(ScenePanelTest, ClickingANodeTogglesTheSelection) {
    Sync({{1, "a", 0, true}, {2, "b", 0, false}});
    ASSERT_TRUE(ClickName(1));
    EXPECT_EQ(ui._scenePanel.selectedActor.value, 1u);
    ASSERT_TRUE(ClickName(2));
    EXPECT_EQ(ui._scenePanel.selectedActor.value, 2u);
    ASSERT_TRUE(ClickName(2));
    EXPECT_EQ(ui._scenePanel.selectedActor.value, 0u);
}

TEST_F(ScenePanelTest, OddNamesKeepTheLayout) {
    const std::string names[] = {std::string(20000, 'n'), std::string("\xff\xfe\xc3", 3), "%s%n%d%%", "a##b###c",
                                 std::string("nul\0after", 9)};
    std::vector<ActorRow> actors;
    DynamicArray<DebugClient::SceneInfo> scenes;
    for (size_t i = 0; i < std::size(names); ++i) {
        actors.push_back({10 + i, names[i], 0, true});
        scenes.push_back({SceneHandle(10 + i), names[i]});
    }
    ui._scenePanel.scenes = BuildSceneList(scenes);
    ui._scenePanel.selectedIndex = 1;
    Sync(actors);
    // Each switch still sits at the right edge, whatever the name before it.
    for (size_t i = 0; i < std::size(names); ++i) {
        ASSERT_TRUE(ClickEye(10 + i)) << i;
        EXPECT_FALSE(ObjectVisible(10 + i)) << i;
    }
    for (int index = 0; index <= static_cast<int>(std::size(names)); ++index) EXPECT_TRUE(ChooseScene(index)) << index;
}

// Actors whose parents lead back to themselves are roots, each once; an actor under one of them
// stays its child. Before, the cycle's actors were under each other and so nowhere in the tree.
TEST_F(ScenePanelTest, ActorsInAParentCycleAreRoots) {
    Sync({{1, "a", 2, true}, {2, "b", 1, true}, {3, "self", 3, true}, {4, "under a", 1, false},
          {5, "c", 6, false}, {6, "d", 7, false}, {7, "e", 5, false}, {8, "plain", 0, false}});
    std::vector<uint64_t> roots;
    for (ActorHandle handle : ui._scenePanel.roots) roots.push_back(handle.value);
    EXPECT_EQ(roots, (std::vector<uint64_t>{1, 2, 5, 6, 7, 8, 3}));
    std::vector<uint64_t> children;
    for (ActorHandle handle : Entry(1).children) children.push_back(handle.value);
    EXPECT_EQ(children, (std::vector<uint64_t>{4}));
    EXPECT_TRUE(Entry(2).children.empty());
    EXPECT_TRUE(Entry(3).children.empty());
    // Each root's row is there to click.
    for (const uint64_t handle : {1, 2, 3, 5}) {
        ASSERT_TRUE(ClickName(handle)) << handle;
        EXPECT_EQ(ui._scenePanel.selectedActor.value, handle);
    }
}

// Handle 0 names no actor: actors 0 to 3, each with parent 0, are four roots with their eyes
// open, each row there to click. Before, the others were under actor 0, hidden behind its mesh.
TEST_F(ScenePanelTest, ActorsBesideHandleZeroAreRootsWithTheirEyesOpen) {
    Sync({{0, "zero", 0, true}, {1, "one", 0, true}, {2, "two", 0, true}, {3, "three", 0, true}});
    std::vector<uint64_t> roots;
    for (ActorHandle handle : ui._scenePanel.roots) roots.push_back(handle.value);
    EXPECT_EQ(roots, (std::vector<uint64_t>{1, 3, 2, 0})) << "one, three, two, zero";
    for (const uint64_t handle : {0, 1, 2, 3}) {
        EXPECT_TRUE(Entry(handle).children.empty()) << handle;
        EXPECT_TRUE(Entry(handle).visible) << handle;
        EXPECT_TRUE(ObjectVisible(handle)) << handle;
    }
    // Selection 0 is none, so only the others can be selected.
    for (const uint64_t handle : {1, 2, 3}) {
        ASSERT_TRUE(ClickName(handle)) << handle;
        EXPECT_EQ(ui._scenePanel.selectedActor.value, handle);
    }
    // The eye of actor 3 closes its own mesh only.
    ASSERT_TRUE(ClickEye(3));
    EXPECT_FALSE(ObjectVisible(3));
    for (const uint64_t handle : {0, 1, 2}) EXPECT_TRUE(ObjectVisible(handle)) << handle;
}

// Only the rows in view are laid out; the rows further down are there all the same once the
// list is scrolled to them, each clicking its own actor, a child of an open root among them.
TEST_F(ScenePanelTest, LongListIsScrolledToAndClickedAtItsEnd) {
    std::vector<ActorRow> actors;
    for (uint64_t i = 1; i <= 3000; ++i) actors.push_back({i, "actor " + std::to_string(100000 + i), 0, false});
    actors.push_back({5000, "actor 103000/child", 3000, false});
    Sync(actors);
    ImGui::SetScrollY(ImGui::FindWindowByName("Scene"), 1e9f);
    gui.Frame(body);
    gui.Frame(body);
    ASSERT_TRUE(ClickName(2999));
    EXPECT_EQ(ui._scenePanel.selectedActor.value, 2999u);
    ASSERT_TRUE(ClickArrow(3000));
    ImGui::SetScrollY(ImGui::FindWindowByName("Scene"), 1e9f);
    gui.Frame(body);
    gui.Frame(body);
    ASSERT_TRUE(ClickName(5000));
    EXPECT_EQ(ui._scenePanel.selectedActor.value, 5000u);
}

// A scene name from the wire is drawn on one line: a line break in it cannot draw a second entry
// of the server's choosing under it.
TEST(SceneNames, ControlCharactersAreWrittenOut) {
    EXPECT_EQ(NameForDisplay("main\nNone"), "main\\x0aNone");
    EXPECT_EQ(NameForDisplay("a\tb\x1b[2J\r"), "a\\x09b\\x1b[2J\\x0d");
    EXPECT_EQ(NameForDisplay("caf\xc3\xa9 \xff"), "caf\xc3\xa9 \\xff");
    EXPECT_EQ(NameForDisplay(std::string("nul\0after", 9)), "nul\\x00after");
}

}  // namespace
}  // namespace vokra::dbg

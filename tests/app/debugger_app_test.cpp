// The debugger's application object in this process, with a real window under the test display
// and the frame step watched from a subclass: start-up with and without an address, the queued UI
// actions, the terminal's quit and the window title. Runs in a network of its own (the
// single-instance port) and in a working directory of its own (the layout file).
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "debugger_app.h"
#include "imguios/window.h"
#include "support/command_line_forwarder.h"
#include "support/private_network.h"
#include "support/program_process.h"
#include "support/temp_folder.h"
#include "viewport/render_scene.h"
#include "viewport/render_settings.h"
#include "viewport/scene_panel_state.h"
#include "vokra_debugger/debug_client.h"
#include "vokra_debugger/single_instance_helper.h"

namespace {

using vokra::dbg::CommandLine;
using vokra::dbg::UiActionKind;
using vokra::dbg::VokraDebuggerApp;

// Calls the test's function before each frame step and records what the step left behind.
class WatchedApp : public VokraDebuggerApp {
public:
    // The base class is built first, from a real 960 x 540 window and an instance helper that gets
    // no extra arguments. _beforeStep does not exist until that is done, so the function is first
    // called from OnUpdate.
    WatchedApp(const CommandLine& commandLine, std::function<void(WatchedApp&, int frame)> beforeStep)
        : VokraDebuggerApp(std::make_unique<ImGuios::Window>(960, 540, "test", 0), commandLine,
                           std::make_unique<vokra::dbg::SingleInstanceHelper>(commandLine,
                                                                              vokra::Span<const std::string>())),
          _beforeStep(std::move(beforeStep)) {}

    // While the test's function runs this is the index of the step about to happen; after Run it
    // is the number of steps done, because it is raised behind the base step.
    int frames = 0;
    // Holds a title only when it differs from the last one held, so a title that stays for many
    // frames is one entry and one that comes back later is a second.
    std::vector<std::string> titles;
    bool dialogRequestedInFirstFrame = false;

protected:
    void OnUpdate() override {
        // Read ahead of the first step, because the dialog drawn in that step takes the request
        // and clears the flag.
        if (frames == 0) dialogRequestedInFirstFrame = GetUi()._openConnectDialog;
        // Runs ahead of the base step, so whatever the function queues or changes is seen by the
        // step of the same frame.
        _beforeStep(*this, frames);
        VokraDebuggerApp::OnUpdate();
        ++frames;
        // The empty check has to come first: back() on an empty vector is undefined.
        if (titles.empty() || titles.back() != GetTitle()) titles.push_back(GetTitle());
        // A test that forgets to close still ends.
        if (frames == 600) GetWindow().Close();
    }

private:
    std::function<void(WatchedApp&, int frame)> _beforeStep;
};

class DebuggerAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp also skips the test body, so no application is started outside
        // the private network.
        ASSERT_TRUE(vokra::test::EnterPrivateNetwork()) << "needs scripts/sandbox.sh";
        // The layout file is found through the working directory, so the change has to happen
        // before a test builds its WatchedApp.
        ASSERT_EQ(chdir(_folder.Text().c_str()), 0);
    }

private:
    const vokra::test::TempFolder _folder{"debugger_app"};
};

TEST_F(DebuggerAppTest, WithoutAddressTheDialogIsAskedForAndTheTitleSaysNoConnection) {
    WatchedApp app(CommandLine{}, [](WatchedApp& a, int frame) {
        if (frame == 2) a.GetUi()._actions.push_back({UiActionKind::CloseWindow, 0});
    });
    app.Run();
    EXPECT_TRUE(app.dialogRequestedInFirstFrame);
    // Frames 0, 1 and 2 ran. Had the action waited for the next step, the count would be 4.
    EXPECT_EQ(app.frames, 3) << "the close action runs in the step of the frame that takes it";
    EXPECT_EQ(app.titles, std::vector<std::string>{"Vokra Debugger - No Connection"});
    EXPECT_EQ(app.GetDebugClient(), nullptr) << "released by the shutdown";
}

TEST_F(DebuggerAppTest, WithAddressItConnectsPausedAndKeepsTheDialogClosed) {
    CommandLine commandLine;
    commandLine.address = "10.0.0.5";
    commandLine.port = 7000;
    // Starts as the value that is not expected, so the check below passes only if the client
    // really reported Pause.
    vokra::dbg::StepMode mode = vokra::dbg::StepMode::Play;
    WatchedApp app(commandLine, [&](WatchedApp& a, int frame) {
        // Asked before the first step: the client exists and is paused from start-up on. It has to
        // be asked here, since Run releases the client before it returns.
        if (frame == 0) mode = a.GetDebugClient()->GetStepMode();
        if (frame == 3) a.GetWindow().Close();
    });
    app.Run();
    EXPECT_FALSE(app.dialogRequestedInFirstFrame);
    EXPECT_FALSE(app.GetUi()._openConnectDialog) << "an address given at start keeps the dialog closed";
    EXPECT_EQ(mode, vokra::dbg::StepMode::Pause);
    EXPECT_EQ(app.GetUi()._address, "10.0.0.5");
    // Nothing answers on this network: it waits.
    EXPECT_EQ(app.titles, std::vector<std::string>{"Vokra Debugger - Waiting for 10.0.0.5:7000"});
}

TEST_F(DebuggerAppTest, TerminalQuitClosesTheWindowAtTheEndOfThatFrame) {
    WatchedApp app(CommandLine{}, [](WatchedApp& a, int frame) {
        if (frame == 4) a.GetDebugClient()->ExecuteCommand("quit");
    });
    app.Run();
    // Frames 0 to 4 make five steps: the one that got the command is completed and no other
    // follows.
    EXPECT_EQ(app.frames, 5);
}

// A flood of forwarded command lines never holds a frame up: each frame takes a few of them and
// connects only to the newest address among those, as each connection would replace the one
// before at once.
TEST_F(DebuggerAppTest, AFrameTakesAFewForwardedLinesAndConnectsToTheNewestOfThem) {
    // Two full batches and a rest of 8, so the third frame empties the queue and the fourth finds
    // nothing to take.
    constexpr int kLines = 2 * vokra::dbg::kForwardedCommandLinesPerFrame + 8;
    std::vector<std::string> addresses;
    WatchedApp app(CommandLine{}, [&](WatchedApp& a, int frame) {
        if (frame == 0) {
            // All lines are sent before the first step, so the batches depend only on the limit
            // per frame and not on timing.
            vokra::dbg::test::CommandLineForwarder forwarder;
            for (int i = 0; i < kLines; ++i) {
                EXPECT_EQ(forwarder.Send({"--connect", "127.0.0.1:" + std::to_string(2000 + i)}), "''");
            }
            return;
        }
        // Seen before the step of this frame, so each entry shows what the previous step did.
        // Frames 1 to 4 give the four entries compared below; frame 0 has no step behind it and
        // returns early.
        addresses.push_back(a.GetUi()._address + ":" + std::to_string(a.GetUi()._port));
        if (frame == 4) a.GetWindow().Close();
    });
    app.Run();
    const int perFrame = vokra::dbg::kForwardedCommandLinesPerFrame;
    // Ports count from 2000, so the first batch ends at 2000 + perFrame - 1 and the second
    // perFrame higher. The last address appears twice, because a step with an empty queue leaves
    // the address alone.
    const std::vector<std::string> expected = {"127.0.0.1:" + std::to_string(2000 + perFrame - 1),
                                               "127.0.0.1:" + std::to_string(2000 + 2 * perFrame - 1),
                                               "127.0.0.1:" + std::to_string(2000 + kLines - 1),
                                               "127.0.0.1:" + std::to_string(2000 + kLines - 1)};
    EXPECT_EQ(addresses, expected);
}

TEST_F(DebuggerAppTest, ResetLayoutActionShowsEveryPanelAndRebuildsTheLayout) {
    WatchedApp app(CommandLine{}, [](WatchedApp& a, int frame) {
        vokra::dbg::DebuggerUi& ui = a.GetUi();
        if (frame == 1) {
            ui._panels["Scene"].visible = false;
            ui._panels["Terminal"].visible = false;
            ui._actions.push_back({UiActionKind::ResetLayout, 0});
        }
        // Closing one frame later leaves the step of frame 1 to run the action and draw the
        // rebuilt layout.
        if (frame == 2) a.GetWindow().Close();
    });
    app.Run();
    for (const auto& [name, panel] : app.GetUi()._panels) EXPECT_TRUE(panel.visible) << name;
    EXPECT_TRUE(app.GetUi()._actions.empty());
    EXPECT_FALSE(app.GetUi()._resetLayout) << "consumed by the frame's Draw";
}

TEST_F(DebuggerAppTest, FileDisconnectLeavesNoAddressInTheTitle) {
    CommandLine commandLine;
    commandLine.address = "10.0.0.5";
    commandLine.port = 7000;
    WatchedApp app(commandLine, [](WatchedApp& a, int frame) {
        if (frame == 2) {
            // What File > Disconnect does.
            a.GetDebugClient()->Disconnect();
            a.GetUi()._address.clear();
            a.GetUi()._port = 0;
        }
        if (frame == 4) a.GetWindow().Close();
    });
    app.Run();
    const std::vector<std::string> expected = {"Vokra Debugger - Waiting for 10.0.0.5:7000",
                                               "Vokra Debugger - No Connection"};
    EXPECT_EQ(app.titles, expected);
}

TEST_F(DebuggerAppTest, ChangedRenderSettingsReachTheRenderSceneInTheNextFrame) {
    // Both flags start false, so a callback that is not reached fails the test instead of passing
    // it.
    bool takenInNextFrame = false;
    bool untouchedBefore = false;
    WatchedApp app(CommandLine{}, [&](WatchedApp& a, int frame) {
        vokra::dbg::RenderSettings& settings = a.GetUi()._renderSettings;
        if (frame == 1) {
            // What the Properties panel changes.
            settings.showOrigin = false;
            settings.sunYaw = 90.0f;
            settings.flatShading = true;
            // The UI's settings are already changed here while the scene still shows its origin:
            // the scene holds its own settings until the step hands the new ones over.
            untouchedBefore = a.GetRenderScene()->GetSettings().showOrigin;
        }
        if (frame == 2) {
            const vokra::dbg::RenderSettings& applied = a.GetRenderScene()->GetSettings();
            takenInNextFrame = !applied.showOrigin && applied.sunYaw == 90.0f && applied.flatShading;
            a.GetWindow().Close();
        }
    });
    app.Run();
    EXPECT_TRUE(untouchedBefore);
    EXPECT_TRUE(takenInNextFrame);
}

TEST_F(DebuggerAppTest, ConnectingElsewhereDropsThePreviousScene) {
    size_t objectsBefore = 0;
    // Starts at 1, not 0, so the check for an empty scene cannot pass by default.
    size_t objectsAfter = 1;
    vokra::dbg::ScenePanelState panelAfter;
    WatchedApp app(CommandLine{}, [&](WatchedApp& a, int frame) {
        if (frame != 1) return;
        // What a first server left: an actor mesh, its entry, the selection.
        const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
        const int32_t indices[] = {0, 1, 2};
        // The two counts are in floats, not vertices: 9 is three vertices of three components, and
        // the three indices make one triangle.
        a.GetRenderScene()->AddMesh(positions, 9, normals, 9, vokra::dbg::ObjectTransform(),
                                    vokra::Span<const int32_t>(indices, 3), 0xff0000ffu, true, false);
        vokra::dbg::ScenePanelState& panel = a.GetUi()._scenePanel;
        panel.selectedActor = vokra::ActorHandle(101);
        panel.actors[vokra::ActorHandle(101)] = {};
        panel.roots.push_back(vokra::ActorHandle(101));
        panel.selectedIndex = 1;
        objectsBefore = a.GetRenderScene()->GetObjectCount();
        // Counted directly before and after this call with no step between, so the clearing has to
        // happen inside Connect and not in a later frame.
        a.GetUi().Connect("10.0.0.6", 7001);
        objectsAfter = a.GetRenderScene()->GetObjectCount();
        // Copied at once, so that the steps still to come cannot change what is checked after Run.
        panelAfter = a.GetUi()._scenePanel;
        a.GetWindow().Close();
    });
    app.Run();
    EXPECT_EQ(objectsBefore, 1u);
    EXPECT_EQ(objectsAfter, 0u);
    EXPECT_TRUE(panelAfter.actors.empty());
    EXPECT_TRUE(panelAfter.roots.empty());
    EXPECT_EQ(panelAfter.selectedActor, vokra::ActorHandle());
    EXPECT_EQ(panelAfter.selectedIndex, 0);
    EXPECT_EQ(app.GetUi()._address, "10.0.0.6");
}

}  // namespace

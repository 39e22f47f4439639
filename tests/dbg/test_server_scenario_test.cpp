// The test server program as a person trying the debugger meets it: the `actors` scenario
// welcomes every client, also one that takes another's place at once, answers the terminal's ls
// with its actors without stopping what it pushes, draws its debug lines in colours, and moves
// its actors only while the scene plays, a step at a time when asked, back to where they started
// when restored. In a network of its own, for its fixed port.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/private_network.h"
#include "support/program_process.h"
#include "support/temp_folder.h"
#include "support/wait_for.h"
#include "vokra_debugger/debug_client.h"

namespace {

using vokra::dbg::DebugClient;
using vokra::test::ProgramProcess;

constexpr uint16_t kPort = 7351;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    return vokra::test::WaitFor(done, timeoutMs, 20);
}

DebugClient::SyncSettings Everything() {
    DebugClient::SyncSettings settings;
    settings.enableAutoSync = true;
    settings.syncInterval = 0.01f;
    settings.syncActors = true;
    settings.syncDebugDraw = true;
    settings.syncMeshes = true;
    return settings;
}

struct Seen {
    size_t actors = 0;
    size_t actorsWithMesh = 0;
    size_t lineVertices = 0;
    size_t blackLineVertices = 0;
    float firstX = 0.0f;
};

Seen Look(const DebugClient& client) {
    Seen seen;
    client.VisitSceneData([&](const DebugClient::SceneData& data) {
        seen.actors = data.actors.size();
        for (const auto& mesh : data.meshes) seen.actorsWithMesh += mesh.coordinates.size != 0 ? 1 : 0;
        const auto& colors = data.debugDraw.lineVertices.colors;
        seen.lineVertices = colors.size() / 4;
        for (size_t v = 0; 4 * v + 3 < colors.size(); ++v) {
            if (colors[4 * v] == 0 && colors[4 * v + 1] == 0 && colors[4 * v + 2] == 0) ++seen.blackLineVertices;
        }
        if (!data.actors.empty()) seen.firstX = data.actors[1].position[0];
    });
    return seen;
}

using Poses = std::vector<std::array<float, 3>>;

Poses PosesOf(const DebugClient& client) {
    Poses poses;
    client.VisitSceneData([&](const DebugClient::SceneData& data) {
        for (const auto& actor : data.actors) poses.push_back({actor.position[0], actor.position[1], actor.position[2]});
    });
    return poses;
}

// How far round the origin the second box has come, in radians (the first one is static).
float TurnOf(const Poses& poses) { return poses.size() > 1 ? std::atan2(poses[1][1], poses[1][0]) : 0.0f; }

class TestServerScenario : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vokra::test::EnterPrivateNetwork()) << "needs scripts/sandbox.sh";
        ASSERT_TRUE(server.Start(VOKRA_TEST_SERVER, {"actors", std::to_string(kPort), "120"}, workDir, "server"));
        client.SetPrintFunction(printed.Sink());
        client.SetSyncSettings(Everything());
        client.Connect("127.0.0.1", kPort);
        ASSERT_TRUE(WaitUntil([&] { return client.IsConnected() && Look(client).actorsWithMesh == 8; }))
            << server.ReadOutput() << server.ReadErrors();
    }

    const vokra::test::TempFolder folder{"test_server_scenario"};
    const std::string workDir = folder.Text();
    ProgramProcess server;
    vokra::test::LogRecorder printed;
    DebugClient client;
};

TEST_F(TestServerScenario, WelcomesAClientThatTakesAnothersPlaceAtOnce) {
    for (int round = 0; round < 3; ++round) {
        // The old connection goes and the new one comes within a few milliseconds.
        client.Connect("127.0.0.1", kPort);
        EXPECT_TRUE(WaitUntil([&] { return client.IsConnected(); }, 5000)) << "no welcome in round " << round;
    }
}

TEST_F(TestServerScenario, LsListsTheActorsAndThePushedMeshesGoOn) {
    client.ExecuteCommand("ls main");
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& line : printed.Records()) {
            if (line.message.find("box 7") != std::string::npos) return true;
        }
        return false;
    })) << "ls listed no actors";
    std::string listing;
    for (const auto& line : printed.Records()) {
        if (line.message.find("box 0") != std::string::npos) listing = line.message;
    }
    EXPECT_NE(listing.find("0000000000000064  Rigid  box 0\n"), std::string::npos) << listing;
    // Half a second of pushes later every actor still shows its mesh.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Look(client).actorsWithMesh, 8u) << "the meshes stopped after ls";
}

TEST_F(TestServerScenario, DebugLinesAreNotBlack) {
    ASSERT_TRUE(WaitUntil([&] { return Look(client).lineVertices > 0; }));
    EXPECT_EQ(Look(client).blackLineVertices, 0u);
}

TEST_F(TestServerScenario, ActorsMoveOnlyWhileTheScenePlays) {
    const float still = Look(client).firstX;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Look(client).firstX, still) << "a paused scene moved";
    client.SetStepMode(vokra::dbg::StepMode::Play);
    EXPECT_TRUE(WaitUntil([&] { return Look(client).firstX != still; })) << "a playing scene stood still";
}

// As the debugger's step controls steer a simulation: each single step moves the boxes by one
// step, a restore puts them back where they started, also when a step follows it at once or
// they played before (as the issue met it: Play, five steps, Restore).
TEST_F(TestServerScenario, StepsAndRestoreMoveTheBoxesAsASimulationWould) {
    const Poses start = PosesOf(client);
    ASSERT_EQ(start.size(), 8u);
    client.Step();
    ASSERT_TRUE(WaitUntil([&] { return PosesOf(client) != start; })) << "a single step moved nothing";
    const Poses oneStep = PosesOf(client);
    const float turn = TurnOf(oneStep) - TurnOf(start);
    ASSERT_GT(turn, 0.0f);
    const auto stepsTaken = [&] { return (TurnOf(PosesOf(client)) - TurnOf(start)) / turn; };
    for (int i = 0; i < 4; ++i) client.Step();
    EXPECT_TRUE(WaitUntil([&] { return std::fabs(stepsTaken() - 5.0f) < 1e-3f; })) << stepsTaken() << " steps of 5";

    client.RestoreInitialState();
    client.Step();
    EXPECT_TRUE(WaitUntil([&] { return PosesOf(client) == oneStep; })) << stepsTaken() << " steps after Restore and Step";
    client.RestoreInitialState();
    EXPECT_TRUE(WaitUntil([&] { return PosesOf(client) == start; })) << stepsTaken() << " steps after Restore";

    client.SetStepMode(vokra::dbg::StepMode::Play);
    ASSERT_TRUE(WaitUntil([&] { return stepsTaken() > 2.5f; })) << "a playing scene stood still";
    for (int i = 0; i < 5; ++i) client.Step();
    client.RestoreInitialState();
    EXPECT_TRUE(WaitUntil([&] { return PosesOf(client) == start; })) << stepsTaken() << " steps after Play, steps, Restore";
}

}  // namespace

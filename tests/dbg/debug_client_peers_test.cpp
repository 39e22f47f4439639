// The debug client against a server written from the protocol's bytes, which does what no
// server of ours would: it stops reading while it goes on sending.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/raw_debug_server.h"
#include "support/wait_for.h"
#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {
namespace {

using test::Bytes;
using test::RawDebugServer;
using vokra::test::LogCapture;
using vokra::test::WaitFor;

constexpr int kTimeoutMs = 20000;
constexpr uint64_t kStormScene = 7;
constexpr uint64_t kLastScene = 9;

// A log line far larger than anything the client sends on its own: while one of them holds the
// socket of a server that does not read, everything the client sends after it waits.
protocol::LogMessage Filler(size_t bytes) {
    protocol::LogMessage message;
    const std::string text(bytes, 'f');
    message.message.assign(text.data(), text.size());
    return message;
}

uint64_t TypeIdOfSync() { return test::TypeIdOf("vokra::dbg::protocol::SceneSyncRequest"); }
uint64_t TypeIdOfLog() { return test::TypeIdOf("vokra::dbg::protocol::LogMessage"); }

class DebugClientPeersTest : public testing::Test {
protected:
    void SetUp() override {
        DebugClient::SyncSettings settings;
        settings.enableAutoSync = true;
        settings.syncActors = true;
        client.SetSyncSettings(settings);
        client.Connect("127.0.0.1", server.GetPort());
        ASSERT_TRUE(server.Accept(kTimeoutMs));
        ASSERT_TRUE(server.SendFrame(test::WelcomeBytes({})));
        ASSERT_TRUE(WaitFor([&] { return client.IsConnected(); }, kTimeoutMs));
    }

    // Reads frames until none comes for a moment: the log lines' sizes, and the scenes of the
    // settings requests, in order.
    void ReadAll(std::vector<size_t>& logSizes, std::vector<uint64_t>& syncScenes) {
        Bytes payload;
        while (server.ReadFrame(payload, 500)) {
            if (test::TypeIdOf(payload) == TypeIdOfLog()) logSizes.push_back(payload.size());
            if (test::TypeIdOf(payload) == TypeIdOfSync()) syncScenes.push_back(test::SyncRequestScene(payload));
        }
    }

    LogCapture log;
    RawDebugServer server{16 * 1024};
    DebugClient client;
};

// The server stops reading and adds and removes a scene over and over; each addition selects
// the scene and makes the client send its settings. A request still waiting for the same scene
// is merged with the new one, so the whole storm leaves one request behind the line that holds
// the socket: before, every one of them waited (17 million in a minute of the report's peer).
TEST_F(DebugClientPeersTest, SettingsRequestsWaitingForTheSameSceneAreMerged) {
    constexpr int kStorm = 5000;
    ASSERT_TRUE(client.Send(Filler(8u << 20)));
    for (int i = 0; i < kStorm; ++i) {
        ASSERT_TRUE(server.SendFrame(test::SceneAddRemoveBytes(kStormScene, "storm", true)));
        ASSERT_TRUE(server.SendFrame(test::SceneAddRemoveBytes(kStormScene, "storm", false)));
    }
    ASSERT_TRUE(server.SendFrame(test::SceneAddRemoveBytes(kLastScene, "last", true)));
    ASSERT_TRUE(WaitFor([&] { return client.GetSelectedScene().value == kLastScene; }, kTimeoutMs));

    std::vector<size_t> logSizes;
    std::vector<uint64_t> syncScenes;
    ReadAll(logSizes, syncScenes);
    EXPECT_EQ(logSizes.size(), 1u);
    EXPECT_EQ(syncScenes, (std::vector<uint64_t>{kStormScene, kLastScene}));
    EXPECT_TRUE(client.IsConnected());
}

// Past one largest frame of waiting messages the client drops the connection, with a Warning
// that names the server and says why, and reports the end as any other: the status is no
// longer Connected and the client says "Disconnected".
TEST_F(DebugClientPeersTest, AServerThatStopsReadingIsDroppedWithAWarningPastTheBound) {
    int accepted = 0;
    while (accepted < 10 && client.Send(Filler((16u << 20) - 4096))) ++accepted;
    EXPECT_GE(accepted, 4);
    EXPECT_LE(accepted, 5);
    ASSERT_TRUE(WaitFor([&] { return client.GetStatus() == net::SocketStatus::Disconnected; }, kTimeoutMs));
    EXPECT_FALSE(client.IsConnected());
    const std::string head =
        "Warning vokra::net: server 127.0.0.1:" + std::to_string(server.GetPort()) + " cannot keep up (";
    const auto said = [&](const std::string& start) {
        int count = 0;
        for (const std::string& line : log.Lines()) count += line.compare(0, start.size(), start) == 0 ? 1 : 0;
        return count;
    };
    EXPECT_EQ(said(head), 1);
    EXPECT_TRUE(WaitFor([&] { return said("Info Disconnected") == 1; }, kTimeoutMs));
}

}  // namespace
}  // namespace vokra::dbg

/*
 * Runs a real client against a scripted server, first over a local socket and in the last tests
 * within one process. Over the socket the client applies what it receives away from the test's own
 * thread, so a test waits for a visible effect, such as a new version or a printed line, before
 * checking what depends on it. What the client sent is read back from the server as text lines,
 * with a ping marking the point up to which they have arrived. The order of calls matters: print
 * function, connect, then the welcome, without which the client stays at Connecting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "net/net_test_support.h"
#include "support/assertion_recorder.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/protocol_fixtures.h"
#include "support/scripted_server.h"
#include "vokra_debugger/debug_client.h"

namespace {

namespace protocol = vokra::dbg::protocol;
using vokra::LogChannel;
using vokra::SceneHandle;
using vokra::dbg::DebugClient;
using vokra::dbg::StepMode;
using vokra::dbg::test::MakeWelcome;
using vokra::test::LogRecord;
using vokra::net::SocketStatus;
using vokra::net::test::WaitFor;
using Lines = std::vector<std::string>;

// An upper limit for waiting on the server or the client. It can be generous, since the time is
// used up only when the awaited thing does not happen.
constexpr int kTimeoutMs = 5000;

// The values stand for auto-sync, interval, actors, debug draw, meshes and the visual-mesh flag,
// in that order.
DebugClient::SyncSettings EverythingSynced() { return {true, 0.1f, true, true, true, true}; }

class DebugClientTest : public testing::Test {
protected:
    // The server has to be running before a test connects, as the client is given its port. A
    // fatal failure in SetUp makes GoogleTest skip the test body.
    void SetUp() override { ASSERT_TRUE(server.Start()); }

    void Connect() {
        // Has to come before connecting: the client asserts that its socket status is still None
        // when a print function is set.
        client.SetPrintFunction(printer.Sink());
        client.Connect("127.0.0.1", server.GetPort());
        ASSERT_TRUE(server.WaitForClient(kTimeoutMs));
    }

    void ConnectWith(const protocol::WelcomeMessage& welcome) {
        Connect();
        server.SendWelcome(welcome);
        // Once this holds, the welcome has been applied, and the scene list and selection can be
        // read without another wait.
        ASSERT_TRUE(WaitFor([&] { return client.IsConnected(); }, kTimeoutMs));
    }

    // A ping goes after everything the client sent before it, on the same connection: once the
    // server has it, the earlier requests have all arrived. Returns them and forgets them.
    Lines TakeRequests() {
        client.Send(protocol::PingRequest());
        // EXPECT and not ASSERT, because an ASSERT can be used only in a function that returns
        // void.
        EXPECT_TRUE(WaitFor([&] { const Lines r = server.Requests(); return !r.empty() && r.back() == "ping"; },
                            kTimeoutMs));
        Lines requests = server.Requests();
        server.ClearRequests();
        // Takes the ping itself off the end. The check covers a wait that ran out with no request
        // at all, where pop_back would be undefined.
        if (!requests.empty()) requests.pop_back();
        return requests;
    }

    uint64_t Version() const {
        uint64_t version = 0;
        // The visit holds the client's mutex, so the version is never read while a reply is being
        // applied.
        client.VisitSceneData([&](const DebugClient::SceneData& data) { version = data.version; });
        return version;
    }

    // Sends the reply and waits until the client has applied something after it.
    void SendAndWaitApplied(const protocol::SceneSyncReply& reply) {
        // Read before sending: afterwards the reply might already be applied, and the wait for a
        // change would run out. The helper suits only replies the client accepts, because a
        // refused one leaves the version as it is.
        const uint64_t before = Version();
        server.Send(reply);
        ASSERT_TRUE(WaitFor([&] { return Version() != before; }, kTimeoutMs));
    }

    std::vector<uint64_t> SceneHandles() const {
        vokra::DynamicArray<DebugClient::SceneInfo> scenes;
        client.GetScenes(scenes);
        std::vector<uint64_t> handles;
        for (const DebugClient::SceneInfo& info : scenes) handles.push_back(info.handle.value);
        return handles;
    }

    // Members are destroyed in reverse order, so the client goes first, while the printer it
    // writes to and the server it is connected to still exist. Keep it last.
    vokra::dbg::test::ScriptedServer server;
    vokra::test::LogRecorder printer;
    DebugClient client;
};

TEST_F(DebugClientTest, WelcomeSelectsTheDefaultSceneAndSendsModesBeforeSettings) {
    // Before a connection both calls only store their values. The welcome turns them into
    // requests.
    client.SetStepMode(StepMode::Play);
    client.SetSyncSettings(EverythingSynced());
    Connect();
    EXPECT_EQ(client.GetStatus(), SocketStatus::Connecting) << "connected, but no welcome yet";
    EXPECT_FALSE(client.IsConnected());

    server.SendWelcome(MakeWelcome({{4, "main"}, {9, "_debug"}, {6, ""}}, {vokra::CoordinateSpaceAxes::RUF, 100.0}));
    ASSERT_TRUE(WaitFor([&] { return client.IsConnected(); }, kTimeoutMs));
    EXPECT_EQ(client.GetStatus(), SocketStatus::Connected);
    // The lines are in the order they reached the server: first the mode for all three scenes, the
    // hidden 9 included, then the settings for 6 alone. That is the largest handle whose name has
    // no leading underscore.
    EXPECT_EQ(TakeRequests(), (Lines{"step 4 mode=Play forward=0 restore=0", "step 9 mode=Play forward=0 restore=0",
                                     "step 6 mode=Play forward=0 restore=0",
                                     "sync 6 auto=1 interval=0.1 actors=1 draw=1 meshes=1 visual=1"}));
    EXPECT_EQ(client.GetSelectedScene().value, 6u);
    EXPECT_EQ(SceneHandles(), (std::vector<uint64_t>{4, 9, 6}));
    EXPECT_EQ(client.GetCoordinateSpace().axes, vokra::CoordinateSpaceAxes::RUF);
    EXPECT_EQ(client.GetCoordinateSpace().unitsPerMeter, 100.0);
    const std::string connected = "Connected to 127.0.0.1:" + std::to_string(server.GetPort()) + "\n";
    EXPECT_TRUE(printer.Contains(connected));
    EXPECT_EQ(client.GetProtocolVersion(), server.GetProtocolVersion());
}

TEST_F(DebugClientTest, WelcomeWithoutScenesSendsNothing) {
    // With auto-sync on, it is the lack of a scene and not the settings that keeps the client
    // silent.
    client.SetSyncSettings(EverythingSynced());
    ConnectWith(MakeWelcome({}));
    EXPECT_EQ(client.GetStatus(), SocketStatus::Connected);
    EXPECT_EQ(client.GetSelectedScene().value, 0u);
    EXPECT_EQ(TakeRequests(), Lines{});
}

TEST_F(DebugClientTest, InvalidWelcomeIsReportedAndIgnored) {
    // Whatever the reporter answers (here: stop), the client carries on.
    const vokra::test::AssertionRecorder asserts(true);
    Connect();
    protocol::WelcomeMessage broken = MakeWelcome({{4, "main"}});
    // Gives the welcome one name more than it has handles, so names and handles can no longer be
    // paired.
    broken.scenes.names.push_back("extra");
    server.SendWelcome(broken);
    ASSERT_TRUE(WaitFor([&] { return asserts.Count() == 1; }, kTimeoutMs));
    const vokra::test::AssertionRecord report = asserts.Records()[0];
    EXPECT_EQ(report.expression + " | " + report.message + " | " + report.file,
              "false | Invalid WelcomeMessage received from server. Scene array size mismatch. | "
              "vokra_debugger/lib/src/debug_client.cpp");
    EXPECT_EQ(client.GetStatus(), SocketStatus::Connecting);
    EXPECT_TRUE(SceneHandles().empty());

    // A scene announced before a valid welcome does not count.
    server.AddScene(3, "early");
    // Both messages travel over one connection in this order. Once the welcome has been applied,
    // the announcement has been handled too, so scene 3 would be in the list by now if it counted.
    server.SendWelcome(MakeWelcome({{4, "main"}}));
    ASSERT_TRUE(WaitFor([&] { return client.IsConnected(); }, kTimeoutMs));
    EXPECT_EQ(SceneHandles(), std::vector<uint64_t>{4});
}

TEST_F(DebugClientTest, SecondWelcomeIsIgnoredWithAWarning) {
    vokra::test::LogCapture log;
    ConnectWith(MakeWelcome({{4, "main"}}));
    server.SendWelcome(MakeWelcome({{8, "other"}}));
    // This warning is found in the log, although the client has a print function. Its arrival also
    // shows that the second welcome has been dealt with, so the list can be checked without a
    // further wait.
    ASSERT_TRUE(log.WaitForText("Redundant WelcomeMessage received from the server. Ignoring.\n", kTimeoutMs));
    EXPECT_EQ(SceneHandles(), std::vector<uint64_t>{4});
    EXPECT_EQ(log.Records().back().file, "vokra_debugger/lib/src/debug_client.cpp");
    EXPECT_EQ(log.Records().back().channel, LogChannel::Warning);
}

TEST_F(DebugClientTest, InvalidCoordinateSpaceIsTakenAsReceived) {
    protocol::WelcomeMessage welcome = MakeWelcome({{4, "main"}});
    // Neither value is rejected or replaced on the way in, so code that divides by the scale must
    // be ready for 0.
    welcome.coordinateSpace.axes = static_cast<vokra::CoordinateSpaceAxes>(7);
    welcome.coordinateSpace.unitsPerMeter = 0.0;
    ConnectWith(welcome);
    EXPECT_EQ(static_cast<int>(client.GetCoordinateSpace().axes), 7);
    EXPECT_EQ(client.GetCoordinateSpace().unitsPerMeter, 0.0);
}

TEST_F(DebugClientTest, SceneAdditionsAndRemovalsUpdateTheList) {
    client.SetStepMode(StepMode::Play);
    client.SetSyncSettings(EverythingSynced());
    ConnectWith(MakeWelcome({{4, "a"}, {6, "b"}}));
    // Discards the requests caused by the welcome, so the next call returns only those that follow
    // from the addition.
    TakeRequests();

    server.AddScene(7, "c");
    ASSERT_TRUE(WaitFor([&] { return SceneHandles().size() == 3; }, kTimeoutMs));
    // 7 is larger than 6, but an addition does not move a selection that exists.
    EXPECT_EQ(client.GetSelectedScene().value, 6u);
    EXPECT_EQ(TakeRequests(), Lines{"step 7 mode=Play forward=0 restore=0"});

    server.RemoveScene(6);
    ASSERT_TRUE(WaitFor([&] { return SceneHandles().size() == 2; }, kTimeoutMs));
    EXPECT_EQ(SceneHandles(), (std::vector<uint64_t>{4, 7}));
    // Of the remaining 4 and 7 the default is 7. It gets the settings, while the removed scene 6
    // is sent no stop.
    EXPECT_EQ(client.GetSelectedScene().value, 7u);
    EXPECT_EQ(TakeRequests(), Lines{"sync 7 auto=1 interval=0.1 actors=1 draw=1 meshes=1 visual=1"});
}

TEST_F(DebugClientTest, SelectingAnotherSceneStopsTheOldOne) {
    client.SetSyncSettings(EverythingSynced());
    ConnectWith(MakeWelcome({{4, "a"}, {6, "b"}}));
    TakeRequests();
    // The welcome had selected 6, so this stops 6 and then starts 4. The second call names the
    // current selection and must add nothing, which leaves exactly two lines.
    client.SelectScene(SceneHandle(4));
    client.SelectScene(SceneHandle(4));
    EXPECT_EQ(TakeRequests(), (Lines{"sync 6 auto=0 interval=0 actors=0 draw=0 meshes=0 visual=1",
                                     "sync 4 auto=1 interval=0.1 actors=1 draw=1 meshes=1 visual=1"}));
}

TEST_F(DebugClientTest, SyncRepliesUpdateTheSceneData) {
    client.SetSyncSettings(EverythingSynced());
    ConnectWith(MakeWelcome({{6, "main"}}));

    // Coordinates and indices lie in arrays of the reply, and an actor refers to its part by
    // ranges. Actor 11 takes all nine floats, which are three vertices, and all three indices. The
    // 5 is the mesh version.
    protocol::SceneSyncReply reply = vokra::dbg::test::MakeActorsReply(6);
    vokra::dbg::test::SetMeshData(reply, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, 5);
    vokra::dbg::test::AddActorWithRanges(reply, 11, {0, 9}, {0, 3});
    (*reply.actors)[0].name = "box";
    reply.debugDraw = vokra::dbg::test::MakeDebugDraw(1, 2);
    SendAndWaitApplied(reply);
    client.VisitSceneData([&](const DebugClient::SceneData& data) {
        EXPECT_EQ(data.scene.value, 6u);
        ASSERT_EQ(data.actors.size(), 1u);
        EXPECT_EQ(std::string(data.actors[0].name.c_str()), "box");
        ASSERT_EQ(data.meshes.size(), 1u);
        EXPECT_EQ(data.meshes[0].coordinates.size, 9u);
        EXPECT_EQ(data.meshes[0].connectivity.size, 3u);
        EXPECT_EQ(data.meshes[0].meshVersion, 5u);
        EXPECT_EQ(data.debugDraw.spheres.radii.size(), 2u);
        EXPECT_EQ(data.debugDraw.lineVertices.positions.size(), 6u);
        // The mutex is recursive: accessors work inside the visit.
        EXPECT_EQ(client.GetSelectedScene().value, 6u);
    });

    // Same mesh version, empty ranges: the cached mesh stays; a new version drops it.
    protocol::SceneSyncReply same = vokra::dbg::test::MakeActorsReply(6);
    vokra::dbg::test::SetMeshData(same, {}, {}, 5);
    vokra::dbg::test::AddActorWithRanges(same, 11, {0, 0}, {0, 0});
    SendAndWaitApplied(same);
    client.VisitSceneData([](const DebugClient::SceneData& data) { EXPECT_EQ(data.meshes[0].coordinates.size, 9u); });
    // A copy in which only the mesh version differs, 6 instead of 5, so the loss of the mesh can
    // have no other cause. The actor is still there, and so is its mesh entry, now with an empty
    // view.
    protocol::SceneSyncReply next = same;
    next.meshVersionCounter = 6;
    SendAndWaitApplied(next);
    client.VisitSceneData([](const DebugClient::SceneData& data) { EXPECT_TRUE(data.meshes[0].coordinates.empty()); });
}

TEST_F(DebugClientTest, InvalidReplyIsDroppedWithAWarning) {
    vokra::test::LogCapture log;
    client.SetSyncSettings(EverythingSynced());
    ConnectWith(MakeWelcome({{6, "main"}}));
    const uint64_t version = Version();

    protocol::SceneSyncReply bad = vokra::dbg::test::MakeActorsReply(6);
    // Three floats make one vertex, so 0 is the only index that fits. Indices 1 and 2 point past
    // it, and the reply is refused as a whole.
    vokra::dbg::test::SetMeshData(bad, {0, 0, 0}, {0, 1, 2}, 1);
    vokra::dbg::test::AddActorWithRanges(bad, 11, {0, 3}, {0, 3});
    server.Send(bad);
    const std::string warning =
        "Ignoring an invalid SceneSyncReply from the server: triangle index outside the actor's vertices\n";
    ASSERT_TRUE(log.WaitForText(warning, kTimeoutMs));
    // The warning shows that the reply has been judged, so no wait is needed here. The unchanged
    // version means that nothing of it was stored.
    EXPECT_EQ(Version(), version);

    // The connection stays and the next good reply is applied.
    protocol::SceneSyncReply good = vokra::dbg::test::MakeActorsReply(6);
    good.actors->push_back(vokra::dbg::test::MakeActor(12));
    SendAndWaitApplied(good);
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(DebugClientTest, VisitHoldsTheMutexAgainstReplies) {
    client.SetSyncSettings(EverythingSynced());
    ConnectWith(MakeWelcome({{6, "main"}}));
    protocol::SceneSyncReply reply = vokra::dbg::test::MakeActorsReply(6);
    reply.actors->push_back(vokra::dbg::test::MakeActor(12));
    client.VisitSceneData([&](const DebugClient::SceneData& data) {
        // The reply is sent from inside the visit, so it reaches the client while the mutex is
        // held. The sleep leaves it time to arrive; if the visit did not keep it out, the version
        // and the actors would change under the reader.
        const uint64_t seen = data.version;
        server.Send(reply);
        // The reply cannot be applied while this visit runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(data.version, seen);
        EXPECT_TRUE(data.actors.empty());
    });
    // With the mutex free again the reply goes through, which shows that it was delayed and not
    // lost.
    EXPECT_TRUE(WaitFor([&] {
        size_t count = 0;
        client.VisitSceneData([&](const DebugClient::SceneData& data) { count = data.actors.size(); });
        return count == 1;
    }, kTimeoutMs));
}

TEST_F(DebugClientTest, DisconnectionPrintsAndClears) {
    client.SetSyncSettings(EverythingSynced());
    client.SetStepMode(StepMode::Play);
    ConnectWith(MakeWelcome({{6, "main"}}, {vokra::CoordinateSpaceAxes::FLU, 2.0}));
    protocol::SceneSyncReply reply = vokra::dbg::test::MakeActorsReply(6);
    reply.actors->push_back(vokra::dbg::test::MakeActor(12));
    SendAndWaitApplied(reply);
    const uint64_t version = Version();

    server.Stop();
    // The status, the printed line and the emptied list are waited for one by one, so the test
    // does not depend on which of them comes first.
    ASSERT_TRUE(WaitFor([&] { return client.GetStatus() == SocketStatus::Disconnected; }, kTimeoutMs));
    ASSERT_TRUE(printer.WaitForText("Disconnected\n", kTimeoutMs));
    EXPECT_TRUE(WaitFor([&] { return SceneHandles().empty(); }, kTimeoutMs));
    EXPECT_EQ(client.GetSelectedScene().value, 0u);
    EXPECT_EQ(client.GetCoordinateSpace().axes, vokra::CoordinateSpaceAxes::RUB);
    EXPECT_EQ(client.GetCoordinateSpace().unitsPerMeter, 1.0);
    client.VisitSceneData([&](const DebugClient::SceneData& data) {
        EXPECT_TRUE(data.actors.empty());
        EXPECT_EQ(data.scene.value, 0u);
        // The version goes on rising instead of starting over, so a reader that compares versions
        // notices that the old actors are gone.
        EXPECT_GT(data.version, version);
    });
    EXPECT_FALSE(client.IsConnected());
    // What outlives a connection.
    EXPECT_EQ(client.GetStepMode(), StepMode::Play);
    EXPECT_TRUE(client.GetSyncSettings().enableAutoSync);

    // A new connection is asked for the same mode and settings.
    server.ClearRequests();
    ASSERT_TRUE(server.Start());
    // Connects directly instead of through Connect(), which would set the print function again.
    // That is accepted only at status None, and the client is now at Disconnected. The port is
    // read again, since the server was started anew.
    client.Connect("127.0.0.1", server.GetPort());
    ASSERT_TRUE(server.WaitForClient(kTimeoutMs));
    server.SendWelcome(MakeWelcome({{6, "main"}}));
    ASSERT_TRUE(WaitFor([&] { return client.IsConnected(); }, kTimeoutMs));
    EXPECT_EQ(TakeRequests(), (Lines{"step 6 mode=Play forward=0 restore=0",
                                     "sync 6 auto=1 interval=0.1 actors=1 draw=1 meshes=1 visual=1"}));
}

TEST_F(DebugClientTest, LogMessagesArePrintedAsTheyCame) {
    ConnectWith(MakeWelcome({}));
    server.SendLog(LogChannel::Warning, "solver slow", "sim/solver.cpp", 42);
    // A channel the log does not know is shown as information, and never trips anything.
    server.SendLog(static_cast<LogChannel>(9), "odd", "sim/x.cpp", 1);
    // The messages arrive in the order they were sent, so waiting for the second covers both.
    // Counting from the end skips the client's own line about the connection. Neither text ends in
    // a line break, and none is added.
    ASSERT_TRUE(printer.WaitForText("odd", kTimeoutMs));
    const std::vector<LogRecord> lines = printer.Records();
    EXPECT_EQ(lines[lines.size() - 2], (LogRecord{LogChannel::Warning, "solver slow", "sim/solver.cpp", 42}));
    EXPECT_EQ(lines.back(), (LogRecord{LogChannel::Info, "odd", "sim/x.cpp", 1}));
}

// The log's sinks take C strings: a NUL in a server's message is written out, so the line keeps
// everything after it and its own line break, and the next line stays a line of its own.
TEST_F(DebugClientTest, LogMessageWithANulKeepsItsWholeLine) {
    ConnectWith(MakeWelcome({}));
    protocol::LogMessage message;
    message.channel = LogChannel::Info;
    // The length is given because a plain C string would end at the NUL: six characters, the NUL,
    // five more and the line break make 13.
    message.message.assign("before\0after\n", 13);
    message.file = "sim/nul.cpp";
    message.line = 3;
    server.Send(message);
    server.SendLog(LogChannel::Info, "next\n", "sim/nul.cpp", 4);
    ASSERT_TRUE(printer.WaitForText("next\n", kTimeoutMs));
    const std::vector<LogRecord> lines = printer.Records();
    ASSERT_GE(lines.size(), 2u);
    // The NUL has become four visible characters: a backslash, x, 0 and 0.
    EXPECT_EQ(lines[lines.size() - 2], (LogRecord{LogChannel::Info, "before\\x00after\n", "sim/nul.cpp", 3}));
    EXPECT_EQ(lines.back(), (LogRecord{LogChannel::Info, "next\n", "sim/nul.cpp", 4}));
}

// A line break in a server's message or file cannot start a line that passes for the client's
// own ("Connected to ..."): every line after the first continues the server's, behind the
// prefix; a last line break stays the line's end.
TEST_F(DebugClientTest, LinesAfterTheFirstOfAServersTextContinueIt) {
    // A line break with text after it is followed by the prefix. "a\n\nb" has two such breaks and
    // becomes three lines, the empty one prefixed as well. A break at the very end gets no prefix,
    // so "\n" stays as it is. The file name is treated like the message.
    struct Case { const char* message; const char* file; const char* printed; const char* printedFile; };
    const Case cases[] = {
        {"hi\nConnected to 6.6.6.6:1\n", "sim/a.cpp", "hi\n  | Connected to 6.6.6.6:1\n", "sim/a.cpp"},
        {"one line\n", "sim/a.cpp", "one line\n", "sim/a.cpp"},
        {"a\n\nb", "sim/a.cpp", "a\n  | \n  | b", "sim/a.cpp"},
        {"\nleading break", "sim/a.cpp", "\n  | leading break", "sim/a.cpp"},
        {"\n", "sim/a.cpp", "\n", "sim/a.cpp"},
        {"from a file\n", "sim\nConnected to 6.6.6.6:1", "from a file\n", "sim\n  | Connected to 6.6.6.6:1"},
    };
    ConnectWith(MakeWelcome({}));
    for (const Case& c : cases) {
        // Starting empty makes the count of two exact: the case's own record and the end marker.
        // It also shows that a text of several lines stays one record.
        printer.Clear();
        server.SendLog(LogChannel::Info, c.message, c.file, 5);
        server.SendLog(LogChannel::Info, "end", "sim/end.cpp", 6);
        ASSERT_TRUE(printer.WaitForText("end", kTimeoutMs)) << c.message;
        const std::vector<LogRecord> lines = printer.Records();
        ASSERT_EQ(lines.size(), 2u) << c.message;
        EXPECT_EQ(lines[0], (LogRecord{LogChannel::Info, c.printed, c.printedFile, 5})) << c.message;
    }
}

// Without a print function the server's line goes to the log's default sink and so to the
// terminal: escape sequences from the wire are shown, not obeyed.
TEST(DebugClientTerminal, ServerLogLinesReachStandardOutputEscaped) {
    // Runs in a child process so that everything written to standard output can be collected and
    // compared.
    const vokra::test::ChildResult child = vokra::test::RunInChild([] {
        vokra::dbg::test::ScriptedServer server;
        if (!server.Start()) return;
        {
            // The inner block destroys the client while the server still exists, and before the
            // final flush, so what the client prints on its way out is flushed too.
            DebugClient client;
            client.Connect("127.0.0.1", server.GetPort());
            server.WaitForClient(kTimeoutMs);
            server.SendWelcome(MakeWelcome({}));
            WaitFor([&] { return client.IsConnected(); }, kTimeoutMs);
            std::fflush(stdout);
            // Separates the lines under test from what connecting has printed before.
            std::printf("--\n");
            server.SendLog(LogChannel::Info, "\x1b]0;owned\x07\x1b[2Jsolver slow\n", "sim/solver.cpp", 42);
            server.SendLog(LogChannel::Info, "end\n", "sim/solver.cpp", 43);
            // A condition that is never true turns the wait into a fixed pause. Nothing in the
            // child can signal that the lines have been printed, so they get 300 ms before the
            // client disconnects.
            WaitFor([] { return false; }, 300);
            client.Disconnect();
        }
        std::fflush(stdout);
    });
    ASSERT_TRUE(child.exited) << child.out << child.err;
    // Each control byte from the message comes out as a backslash, x and two hex digits. The line
    // break at the end is the one that stays real.
    const std::string expected = "sim/solver.cpp(42): [Vokra] \\x1b]0;owned\\x07\\x1b[2Jsolver slow\n"
                                 "sim/solver.cpp(43): [Vokra] end\n";
    // Skips the marker, which is three characters long. Only the beginning of the rest is
    // compared, so lines printed by disconnecting may follow.
    const std::string after = child.out.substr(child.out.find("--\n") + 3);
    EXPECT_EQ(after.substr(0, expected.size()), expected) << child.out;
    // Looks at the whole output, including the part before the marker.
    EXPECT_EQ(child.out.find('\x1b'), std::string::npos);
}

TEST_F(DebugClientTest, SteppingSendsExactlyTheseRequests) {
    ConnectWith(MakeWelcome({{4, "a"}, {6, "b"}}));
    EXPECT_EQ(TakeRequests(), Lines{}) << "paused and no auto-sync: the welcome asks nothing";

    // Two equal calls produce one request per scene, because the second changes nothing.
    client.SetStepMode(StepMode::Play);
    client.SetStepMode(StepMode::Play);
    EXPECT_EQ(TakeRequests(),
              (Lines{"step 4 mode=Play forward=0 restore=0", "step 6 mode=Play forward=0 restore=0"}));

    // Restoring goes to the selected scene 6 only, and the mode stays at Play.
    client.RestoreInitialState();
    EXPECT_EQ(TakeRequests(), Lines{"step 6 mode=- forward=0 restore=1"});
    EXPECT_EQ(client.GetStepMode(), StepMode::Play);

    // A step taken during Play first pauses all listed scenes and then moves the selected one
    // forward, so the client is left in Pause.
    client.Step();
    EXPECT_EQ(TakeRequests(), (Lines{"step 4 mode=Pause forward=0 restore=0", "step 6 mode=Pause forward=0 restore=0",
                                     "step 6 mode=- forward=1 restore=0"}));
    EXPECT_EQ(client.GetStepMode(), StepMode::Pause);

    // Neither half of a step has anything to send now: the mode is already Pause and no scene is
    // selected. The deselection is silent as well, since auto-sync is off.
    client.SelectScene(SceneHandle(0));
    client.Step();
    EXPECT_EQ(TakeRequests(), Lines{}) << "paused already, nothing selected";
}

TEST_F(DebugClientTest, SyncSettingsSendTheSettingsRequest) {
    ConnectWith(MakeWelcome({{6, "main"}}));
    DebugClient::SyncSettings settings = EverythingSynced();
    // Stored as 0, so the second call with 0 finds no difference, and the two calls lead to a
    // single request.
    settings.syncInterval = -1.0f;
    client.SetSyncSettings(settings);
    settings.syncInterval = 0.0f;
    client.SetSyncSettings(settings);
    EXPECT_EQ(TakeRequests(), Lines{"sync 6 auto=1 interval=0 actors=1 draw=1 meshes=1 visual=1"});
    EXPECT_EQ(client.GetSyncSettings().syncInterval, 0.0f);

    settings.enableAutoSync = false;
    client.SetSyncSettings(settings);
    // Turning auto-sync off in the settings leaves the other values as they are. The stop sent
    // when the selection moves away differs: it has interval 0 and the actors, draw and meshes
    // fields at 0.
    EXPECT_EQ(TakeRequests(), Lines{"sync 6 auto=0 interval=0 actors=1 draw=1 meshes=1 visual=1"});
}

TEST_F(DebugClientTest, StepReplyErrorsArePrinted) {
    server.SetStepReplyError("scene is busy");
    ConnectWith(MakeWelcome({{6, "main"}}));
    // The mode is Pause from the start, so the step sends one request and the server's error is
    // printed once.
    client.Step();
    ASSERT_TRUE(printer.WaitForText("Scene step request failed: scene is busy\n", kTimeoutMs));
    const std::vector<LogRecord> lines = printer.Records();
    EXPECT_EQ(lines.back(), (LogRecord{LogChannel::Warning, "Scene step request failed: scene is busy\n", "", 0}));

    // The server's text continues its line.
    server.SetStepReplyError("busy\nConnected to 6.6.6.6:1");
    printer.Clear();
    client.Step();
    const std::string continued = "Scene step request failed: busy\n  | Connected to 6.6.6.6:1\n";
    ASSERT_TRUE(printer.WaitForText(continued, kTimeoutMs));
    EXPECT_EQ(printer.Records().back(), (LogRecord{LogChannel::Warning, continued, "", 0}));

    // An empty error prints nothing.
    server.SetStepReplyError("");
    printer.Clear();
    client.RestoreInitialState();
    // Shows that the server has received the restore request. The ping and the short sleep after
    // it leave time for the reply to come back, since silence is not something that can be waited
    // for.
    TakeRequests();
    client.Send(protocol::PingRequest());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(printer.Records().empty());
}

TEST_F(DebugClientTest, SettingThePrintFunctionAfterConnectingIsReported) {
    const vokra::test::AssertionRecorder asserts;
    Connect();
    // Connect() has set a print function as well, but before connecting, which raised nothing.
    // That is why exactly one expression is recorded.
    client.SetPrintFunction([](LogChannel, const char*, const char*, int) {});
    EXPECT_EQ(asserts.Expressions(), std::vector<std::string>{"_socket.GetStatus() == net::SocketStatus::None"});
}

TEST(DebugClientPrint, WithoutAPrintFunctionGoesToTheLog) {
    vokra::test::LogCapture log;
    const DebugClient client;
    client.Print("plain", LogChannel::Warning, "f.cpp", 3, false);
    client.Print("line", LogChannel::Info, "g.cpp", 4, true);
    client.PrintError("bad");
    EXPECT_EQ(log.Records(), (std::vector<LogRecord>{{LogChannel::Warning, "plain", "f.cpp", 3},
                                                     {LogChannel::Info, "line\n", "g.cpp", 4},
                                                     {LogChannel::Error, "bad\n", "", 0}}));
}

TEST(DebugClientInProc, ServerLogLinesAreDroppedWithoutAPrintFunction) {
    vokra::test::LogCapture log;
    vokra::dbg::test::ScriptedServer server;
    // Server and client share one process here, and with it one log. A server's line forwarded by
    // the client would turn up in that log a second time, so without a print function it is
    // dropped, unlike over a socket.
    server.StartInProc();
    DebugClient client;
    client.ConnectInProc(server.GetMessageServer());
    ASSERT_TRUE(server.WaitForClient(kTimeoutMs));
    server.SendWelcome(MakeWelcome({}));
    // There is no wait after the welcome: within the process it must have been handled by the time
    // SendWelcome returns. The check after SendLog relies on the same.
    ASSERT_TRUE(client.IsConnected());
    // The client's own lines still go to the log; only those of the server are held back.
    EXPECT_TRUE(log.Contains("Connected to in-process server\n"));
    server.SendLog(LogChannel::Warning, "already logged here", "sim.cpp", 1);
    EXPECT_FALSE(log.Contains("already logged here"));
}

TEST(DebugClientInProc, ServerLogLinesReachAPrintFunction) {
    vokra::test::LogRecorder printer;
    vokra::dbg::test::ScriptedServer server;
    server.StartInProc();
    DebugClient client;
    // With a print function set, the server's lines are passed on even within one process. As with
    // a socket, it has to be set before connecting.
    client.SetPrintFunction(printer.Sink());
    client.ConnectInProc(server.GetMessageServer());
    ASSERT_TRUE(server.WaitForClient(kTimeoutMs));
    server.SendWelcome(MakeWelcome({}));
    server.SendLog(LogChannel::Error, "shown", "sim.cpp", 8);
    ASSERT_TRUE(printer.WaitForText("shown", kTimeoutMs));
    EXPECT_EQ(printer.Records().back(), (LogRecord{LogChannel::Error, "shown", "sim.cpp", 8}));
}

}  // namespace

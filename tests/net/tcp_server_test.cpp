// The TCP server transport: ports, the client limit, ids, events and teardown.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "net/net_test_support.h"
#include "net/recording_sockets.h"
#include "support/child_process.h"

namespace vokra::net::test {
namespace {

using Strings = std::vector<std::string>;
using vokra::test::ChildResult;
using vokra::test::RunInChild;

// Fixed ports below the ephemeral range, one block per test that needs one, so that tests
// running side by side never meet.
constexpr uint16_t kFallbackBase = 24000;
constexpr uint16_t kAllTakenBase = 24100;
constexpr uint16_t kLoopbackOnlyPort = 24120;

// Connects a raw client and sends its hello; returns the open connection.
Fd JoinRaw(RecordingServer& server, size_t expectedEvents) {
    Fd raw = ConnectRaw(server.socket.GetPort());
    WriteRaw(raw.Get(), Hello(0));
    server.events.WaitForCount(expectedEvents, 2000);
    return raw;
}

DynamicArray<uint32_t> Ids(std::initializer_list<uint32_t> ids) { return DynamicArray<uint32_t>(ids); }

bool SameIds(const DynamicArray<uint32_t>& a, const DynamicArray<uint32_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

TEST(ServerPort, TakesTheNextPortWhenOneIsTaken) {
    Fd taken = OccupyPort(kFallbackBase);
    ASSERT_TRUE(taken.IsOpen());
    RecordingServer server;
    server.socket.Start(kFallbackBase, 4, "ports");
    EXPECT_EQ(server.socket.GetPort(), kFallbackBase + 1);
    // Bound to every interface, so reachable on loopback.
    Fd raw = ConnectRaw(kFallbackBase + 1);
    EXPECT_TRUE(raw.IsOpen());
}

TEST(ServerPort, LogsWhenAllSixteenAreTaken) {
    std::vector<Fd> taken;
    for (uint16_t i = 0; i < 16; ++i) {
        taken.push_back(OccupyPort(kAllTakenBase + i));
        ASSERT_TRUE(taken.back().IsOpen()) << i;
    }
    LogCapture log;
    RecordingServer server;
    server.socket.Start(kAllTakenBase, 4, "ports");
    EXPECT_EQ(server.socket.GetPort(), 0);
    EXPECT_EQ(log.Lines(), Strings({"Info vokra::net: failed to bind server socket after 16 attempts; not hosting"}));
    // Without a transport everything answers its neutral value.
    EXPECT_FALSE(server.socket.SendTo(1, "x", 1));
    EXPECT_TRUE(server.socket.GetClientIds().empty());

    // Freeing the seventeenth candidate is not enough; freeing the sixteenth is.
    taken[15].Reset();
    server.socket.Start(kAllTakenBase, 4, "ports");
    EXPECT_EQ(server.socket.GetPort(), kAllTakenBase + 15);
}

TEST(ServerPort, LoopbackOnlyListensOnTheLoopbackAddressAlone) {
    struct Case { bool loopbackOnly; bool reachableElsewhere; };
    const Case cases[] = {{false, true}, {true, false}};
    for (const Case& c : cases) {
        RecordingServer server;
        server.socket.SetLoopbackOnly(c.loopbackOnly);
        server.socket.Start(kLoopbackOnlyPort, 4, "loopback");
        ASSERT_EQ(server.socket.GetPort(), kLoopbackOnlyPort) << c.loopbackOnly;
        EXPECT_TRUE(ConnectRaw("127.0.0.1", kLoopbackOnlyPort).IsOpen()) << c.loopbackOnly;
        // Local, but not 127.0.0.1: only a server bound to every interface answers there.
        EXPECT_EQ(ConnectRaw("127.0.0.2", kLoopbackOnlyPort).IsOpen(), c.reachableElsewhere) << c.loopbackOnly;
    }
}

TEST(ServerPort, PortZeroLetsTheSystemChoose) {
    RecordingServer server;
    server.socket.Start(0, 4, "ports");
    EXPECT_NE(server.socket.GetPort(), 0);
    server.socket.Stop();
    EXPECT_EQ(server.socket.GetPort(), 0);
}

TEST(ServerClients, AdmitsAtMostItsMaximumAndNeverReusesIds) {
    RecordingServer server;
    server.socket.Start(0, 2, "limit");
    Fd first = JoinRaw(server, 1);
    Fd second = JoinRaw(server, 2);
    EXPECT_TRUE(SameIds(server.socket.GetClientIds(), Ids({1, 2})));

    // The third is closed at once, with nothing exchanged and no event; it still uses up id 3.
    Fd third = ConnectRaw(server.socket.GetPort());
    WriteRaw(third.Get(), Hello(0));
    bool closedSilently = false;
    EXPECT_TRUE(WaitClosed(third.Get(), 2000, &closedSilently));
    EXPECT_TRUE(closedSilently);

    first.Reset();
    ASSERT_TRUE(server.events.WaitForCount(3, 2000));
    ASSERT_TRUE(WaitFor([&] { return server.socket.GetClientIds().size() == 1; }, 2000));
    Fd fourth = JoinRaw(server, 4);
    EXPECT_EQ(server.events.Entries(), Strings({"connected 1", "connected 2", "gone 1", "connected 4"}));
    EXPECT_TRUE(SameIds(server.socket.GetClientIds(), Ids({2, 4})));
}

TEST(ServerClients, IdsStartAtOneAgainAfterRestart) {
    RecordingServer server;
    server.socket.Start(0, 4, "restart");
    Fd a = JoinRaw(server, 1);
    Fd b = JoinRaw(server, 2);
    server.socket.Stop();
    ASSERT_TRUE(server.events.WaitForCount(4, 2000));
    server.socket.Start(0, 4, "restart");
    Fd c = JoinRaw(server, 5);
    EXPECT_EQ(server.events.Entries().back(), "connected 1");
}

TEST(ServerClients, DestroyingTheServerReportsEveryClientGoneFirst) {
    Recorder gone;
    auto server = std::make_unique<RecordingServer>();
    server->socket.Start(0, 8, "teardown");
    std::vector<Fd> clients;
    for (size_t i = 1; i <= 3; ++i) clients.push_back(JoinRaw(*server, i));
    server->socket.SetClientEventCallback([&](uint32_t id, int32_t event) {
        if (event == kClientEventGone) gone.Add(std::to_string(id));
    });
    server->socket.Stop();
    // Stop has returned: every report is in.
    std::vector<std::string> reported = gone.Entries();
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, Strings({"1", "2", "3"}));
    for (Fd& client : clients) EXPECT_TRUE(WaitClosed(client.Get(), 2000));
    server.reset();
}

TEST(ServerClients, SendToAndBroadcast) {
    RecordingServer server;
    server.socket.Start(0, 8, "send");
    Fd a = JoinRaw(server, 1);
    Fd b = JoinRaw(server, 2);
    EXPECT_TRUE(server.socket.SendTo(2, "to2", 3));
    server.socket.Broadcast("all", 3);
    Bytes bytes;
    ASSERT_TRUE(ReadRaw(a.Get(), 7, bytes, 2000));
    EXPECT_EQ(bytes, Frame({'a', 'l', 'l'}));
    ASSERT_TRUE(ReadRaw(b.Get(), 14, bytes, 2000));
    EXPECT_EQ(bytes, Concat({Frame({'t', 'o', '2'}), Frame({'a', 'l', 'l'})}));

    a.Reset();
    ASSERT_TRUE(server.events.WaitForCount(3, 2000));
    EXPECT_FALSE(server.socket.SendTo(1, "x", 1));
    EXPECT_FALSE(server.socket.SendTo(0, "x", 1));
    EXPECT_FALSE(server.socket.SendTo(99, "x", 1));
}

TEST(ServerClients, CallbacksInstalledWhileRunningTakeEffect) {
    Recorder later;  // outlives the server, which may still report while it stops
    RecordingServer server;
    server.socket.Start(0, 8, "callbacks");
    Fd raw = JoinRaw(server, 1);
    server.socket.SetReceiveCallback([&](uint32_t id, const uint8_t* data, uint64_t size) {
        later.Add(std::to_string(id) + ":" + Describe(data, size));
    });
    WriteRaw(raw.Get(), Frame({'n', 'e', 'w'}));
    ASSERT_TRUE(later.WaitForCount(1, 2000));
    EXPECT_EQ(later.Entries(), Strings({"1:new"}));
    EXPECT_EQ(server.received.Count(), 0u);

    // An empty callback drops what arrives.
    server.socket.SetReceiveCallback({});
    WriteRaw(raw.Get(), Frame({'x'}));
    WriteRaw(raw.Get(), Frame({}));
    raw.Reset();
    EXPECT_TRUE(server.events.WaitForCount(2, 2000));
    EXPECT_EQ(later.Count(), 1u);
}

TEST(ServerClients, CallbacksRunOnTheClientsReceiveThread) {
    Recorder names;
    RecordingServer server;
    server.socket.Start(0, 8, "threads");
    server.socket.SetClientEventCallback([&](uint32_t, int32_t) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        names.Add(name);
    });
    Fd raw = JoinRaw(server, 0);
    ASSERT_TRUE(names.WaitForCount(1, 2000));
    EXPECT_EQ(names.Entries(), Strings({"Vokra Net Recv "}));
}

// Peers that connect and send a byte of a hello, again and again, take no client slot: a client
// whose hello is complete is served however many of them wait, and none of them is listed.
TEST(ServerSlots, ConnectionsInTheirHelloKeepNoClientOut) {
    RecordingServer server;
    server.socket.Start(0, 4, "slots");
    const uint16_t port = server.socket.GetPort();
    std::vector<Fd> hostile;
    size_t served = 0;
    constexpr size_t kAttempts = 8;
    for (size_t attempt = 0; attempt < kAttempts; ++attempt) {
        // Four fresh one-byte connections before each attempt, the older ones still open.
        for (int i = 0; i < 4; ++i) {
            hostile.push_back(ConnectRaw(port));
            WriteRaw(hostile.back().Get(), "V", 1);
        }
        Fd client = ConnectRaw(port);
        WriteRaw(client.Get(), Concat({Hello(0), Frame({'h', 'i'})}));
        if (server.received.WaitForCount(served + 1, 2000)) ++served;
        EXPECT_EQ(server.socket.GetClientIds().size(), 1u) << attempt;
        client.Reset();
        EXPECT_TRUE(WaitFor([&] { return server.socket.GetClientIds().empty(); }, 2000)) << attempt;
    }
    EXPECT_EQ(served, kAttempts);
    // Every event is an honest client's: one came and went per attempt. The last one's leaving is
    // reported after it left the list, so it is waited for; a hostile peer's event would be extra.
    EXPECT_TRUE(server.events.WaitForCount(2 * kAttempts, 2000));
    EXPECT_FALSE(server.events.WaitForCount(2 * kAttempts + 1, 200));
}

// More silent connections than may wait at once: the oldest are closed to make room, the
// newest still wait, and a client that then says its hello is admitted at once.
TEST(ServerSlots, AFloodOfSilentConnectionsPushesOutTheOldest) {
    RecordingServer server;
    server.socket.Start(0, 2, "flood");
    std::vector<Fd> silent;
    // Connected one after another, each at once: the listen backlog makes room for the burst.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) silent.push_back(ConnectRaw(server.socket.GetPort()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    bool closedSilently = false;
    EXPECT_TRUE(WaitClosed(silent.front().Get(), 2000, &closedSilently));
    EXPECT_TRUE(closedSilently);
    EXPECT_TRUE(StaysSilent(silent.back().Get(), 200)) << "the newest connection still waits for its hello";
    Fd client = JoinRaw(server, 1);
    EXPECT_EQ(server.events.Entries(), Strings({"connected 101"}));
    EXPECT_TRUE(SameIds(server.socket.GetClientIds(), Ids({101})));
}

// Four clients that begin the largest frame and stop sending hold the server full only until the
// stall limit drops them; a fifth client is refused while they hold it and admitted after.
TEST(ServerSlots, ClientsThatStopInsideAFrameFreeTheirSlots) {
    LogCapture log;
    RecordingServer server;
    server.socket.Start(0, 4, "stall");
    std::vector<Fd> hogs;
    for (size_t i = 1; i <= 4; ++i) {
        hogs.push_back(JoinRaw(server, i));
        WriteRaw(hogs.back().Get(), Concat({LengthPrefix(67108864), Bytes{1}}));
    }
    const auto stopped = std::chrono::steady_clock::now();
    Fd early = ConnectRaw(server.socket.GetPort());
    WriteRaw(early.Get(), Hello(0));
    bool refusedSilently = false;
    EXPECT_TRUE(WaitClosed(early.Get(), 2000, &refusedSilently));
    EXPECT_TRUE(refusedSilently);

    ASSERT_TRUE(server.events.WaitForCount(8, 6000));
    const auto held = std::chrono::steady_clock::now() - stopped;
    EXPECT_GE(held, std::chrono::milliseconds(2900));
    EXPECT_LT(held, std::chrono::milliseconds(5000));
    for (Fd& hog : hogs) EXPECT_TRUE(WaitClosed(hog.Get(), 2000));
    Fd late = JoinRaw(server, 9);
    EXPECT_EQ(server.events.Entries().back(), "connected 6");
    EXPECT_EQ(server.received.Count(), 0u);
    size_t warnings = 0;
    for (const std::string& line : log.Lines()) {
        if (line.find("Warning vokra::net: client ") == 0 &&
            line.find(" stopped sending in the middle of a message; disconnecting it") != std::string::npos) {
            ++warnings;
        }
    }
    EXPECT_EQ(warnings, 4u);
}

// A raw client that sends a one-byte frame every 100 ms while it lives.
class KeepSending {
public:
    explicit KeepSending(int fd)
        : _thread([this, fd] {
              while (!_stop && WriteRaw(fd, Frame({'b'}))) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }) {}
    ~KeepSending() {
        _stop = true;
        _thread.join();
    }

private:
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// With an idle limit a client may not sit on its slot: one that says nothing after its hello is
// dropped with a Warning once the limit is over, and one that keeps sending stays. A client that
// arrives while both slots are taken waits, unread, for the one that frees and then gets its
// message through; without the limit it would have been refused at once.
TEST(ServerIdleLimit, IdleClientsAreDroppedAndANewcomerWaitsForTheirSlot) {
    constexpr int kLimitMs = 300;
    LogCapture log;
    RecordingServer server;
    server.socket.SetIdleLimit(kLimitMs);
    server.socket.Start(0, 2, "idle");
    Fd idle = JoinRaw(server, 1);
    const auto joined = std::chrono::steady_clock::now();
    Fd busy = JoinRaw(server, 2);
    auto keepSending = std::make_unique<KeepSending>(busy.Get());
    Fd newcomer = ConnectRaw(server.socket.GetPort());
    ASSERT_TRUE(WriteRaw(newcomer.Get(), Concat({Hello(0), Frame({'n', 'e', 'w'})})));

    EXPECT_TRUE(WaitClosed(idle.Get(), 3000));
    const auto held = std::chrono::steady_clock::now() - joined;
    EXPECT_GE(held, std::chrono::milliseconds(kLimitMs - 20));
    EXPECT_LT(held, std::chrono::milliseconds(kLimitMs + 700));
    ASSERT_TRUE(WaitFor([&] {
        const Strings got = server.received.Entries();
        return std::find(got.begin(), got.end(), "3:new") != got.end();
    }, 3000));
    EXPECT_TRUE(StaysSilent(busy.Get(), 2 * kLimitMs)) << "the client that keeps sending stays connected";
    keepSending.reset();
    const Strings events = server.events.Entries();
    for (const char* event : {"connected 1", "connected 2", "gone 1", "connected 3"}) {
        EXPECT_NE(std::find(events.begin(), events.end(), event), events.end()) << event;
    }
    EXPECT_EQ(std::find(events.begin(), events.end(), "gone 2"), events.end());
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines()[0], "Warning vokra::net: client 1 sent nothing for 300 ms; disconnecting it");
}

// The wait for a slot is bounded: while the holders keep sending, a newcomer is closed, unread
// and without an event, after twice the idle limit. Inside a frame the idle limit bounds each
// pause too, so a holder that stops in the middle of one frees its slot as soon.
TEST(ServerIdleLimit, TheWaitForASlotEndsAndAPauseInsideAFrameCountsAsIdle) {
    constexpr int kLimitMs = 300;
    LogCapture log;
    RecordingServer server;
    server.socket.SetIdleLimit(kLimitMs);
    server.socket.Start(0, 1, "idle");
    Fd busy = JoinRaw(server, 1);
    auto keepSending = std::make_unique<KeepSending>(busy.Get());
    Fd newcomer = ConnectRaw(server.socket.GetPort());
    const auto arrived = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteRaw(newcomer.Get(), Concat({Hello(0), Frame({'n'})})));
    bool closedSilently = false;
    EXPECT_TRUE(WaitClosed(newcomer.Get(), 3000, &closedSilently));
    EXPECT_TRUE(closedSilently);
    const auto waited = std::chrono::steady_clock::now() - arrived;
    EXPECT_GE(waited, std::chrono::milliseconds(2 * kLimitMs - 20));
    EXPECT_LT(waited, std::chrono::milliseconds(2 * kLimitMs + 700));
    keepSending.reset();

    // The holder begins a frame and stops in it.
    ASSERT_TRUE(WriteRaw(busy.Get(), Concat({LengthPrefix(100), Bytes(10, 1)})));
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitClosed(busy.Get(), 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(kLimitMs + 700));
    // Its slot is freed before it is reported gone.
    EXPECT_TRUE(server.events.WaitForCount(2, 2000));
    EXPECT_EQ(server.events.Entries(), Strings({"connected 1", "gone 1"}));
    EXPECT_EQ(log.Lines(),
              Strings({"Warning vokra::net: client 1 stopped sending in the middle of a message; disconnecting it"}));
}

TEST(ServerMisuse, StopFromAReceiveCallbackIsReported) {
    const ChildResult child = RunInChild([] {
        ServerSocket server;
        server.SetReceiveCallback([&](uint32_t, const uint8_t*, uint64_t) { server.Stop(); });
        server.Start(0, 4, "misuse");
        Fd raw = ConnectRaw(server.GetPort());
        WriteRaw(raw.Get(), Concat({Hello(0), Frame({'x'})}));
        // The assertion ends the child within a moment; this only bounds a child it never ends,
        // long enough for a machine busy with the rest of the suite.
        std::this_thread::sleep_for(std::chrono::seconds(60));
    });
    EXPECT_TRUE(child.signaled) << child.out;
    EXPECT_EQ(child.signal, SIGILL);
    EXPECT_NE(child.out.find("    Message:   ServerSocket::Stop must not be called from a TCP server callback.\n"),
              std::string::npos)
        << child.out;
    EXPECT_NE(child.out.find("    Expected:  (false)\n"), std::string::npos) << child.out;
}

TEST(ServerStop, WaitsForASendBlockedOnAStalledClient) {
    // A receive callback is stuck sending to a client that never reads when another thread
    // stops the server. Stop must wake that send and wait for it, so that the server is torn
    // down on the stopping thread and not later, on the receive thread, joining itself.
    const ChildResult child = RunInChild([] {
        Recorder trace;
        ServerSocket server;
        std::atomic<bool> sending{false};
        const Bytes big(16 << 20, 1);
        server.SetReceiveCallback([&](uint32_t, const uint8_t*, uint64_t) {
            sending.store(true);
            const bool sent = server.SendTo(1, big.data(), big.size());
            trace.Add(sent ? "send succeeded" : "send failed");
        });
        server.SetClientEventCallback([&](uint32_t id, int32_t event) {
            if (event == kClientEventGone) trace.Add("gone " + std::to_string(id));
        });
        server.Start(0, 4, "stall");
        Fd stalled = ConnectRaw(server.GetPort());
        WriteRaw(stalled.Get(), Hello(0));
        WaitFor([&] { return server.GetClientIds().size() == 1; }, 2000);
        Fd asking = ConnectRaw(server.GetPort());
        WriteRaw(asking.Get(), Concat({Hello(0), Frame({'g', 'o'})}));
        WaitFor([&] { return sending.load(); }, 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        server.Stop();
        trace.Add("stopped");
        Strings entries = trace.Entries();
        std::sort(entries.begin(), entries.end() - 1);
        for (const std::string& entry : entries) std::printf("%s\n", entry.c_str());
    });
    EXPECT_TRUE(child.exited) << child.out << child.err;
    EXPECT_EQ(child.out, "gone 1\ngone 2\nsend failed\nstopped\n");
}

// A client that connects and never reads must not hold the server: broadcasts keep reaching the
// client that reads, the one that does not is disconnected with a Warning, and Stop returns. The
// alarm turns a send that waits forever into a failed test rather than a stalled run.
TEST(ServerStop, AClientThatNeverReadsIsDisconnectedAndHoldsNobody) {
    const ChildResult child = RunInChild([] {
        ::alarm(40);
        LogCapture log;
        RecordingServer server;
        server.socket.Start(0, 4, "stall");
        Fd stalled = JoinRaw(server, 1);
        const int small = 4096;
        setsockopt(stalled.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        Fd reading = JoinRaw(server, 2);
        constexpr int kMessages = 6;
        std::atomic<int> received{0};
        std::thread reader([&] {
            Bytes frame;
            for (int i = 0; i < kMessages && ReadRaw(reading.Get(), 4 + (4u << 20), frame, 20000); ++i) received++;
        });
        const Bytes big(4u << 20, 7);
        for (int i = 0; i < kMessages; ++i) server.socket.Broadcast(big.data(), big.size());
        reader.join();
        std::printf("reader %d\n", received.load());
        std::printf("gone 1 %d\n", server.events.WaitForCount(3, 5000) ? 1 : 0);
        const DynamicArray<uint32_t> left = server.socket.GetClientIds();
        std::printf("clients %zu first %u\n", left.size(), left.empty() ? 0u : left[0]);
        for (const std::string& line : log.Lines()) std::printf("%s\n", line.c_str());
        server.socket.Stop();
        std::printf("stopped\n");
    });
    EXPECT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.out;
    EXPECT_EQ(child.out,
              "reader 6\ngone 1 1\nclients 1 first 2\nWarning vokra::net: client 1 takes no data; disconnecting it\n"
              "stopped\n");
}

// A client that reads, only more slowly than the server sends, must not set everybody's pace
// either: the broadcasts run at the speed of the client that keeps up, and the slow one is
// disconnected once it is a largest frame behind. Each of its waits is short, so a limit on one
// wait never drops it; before the backlog had a bound, 96 broadcasts of 1 MiB took the slow
// client's 96 s and the alarm ended the child. The sender keeps within 16 frames of the reading
// client, as a real sender does of its peer: broadcasting all 96 at once would put the reading
// client itself past the bound whenever its thread is scheduled late on a loaded machine.
TEST(ServerStop, AClientThatReadsTooSlowlyIsDisconnectedAndHoldsNobody) {
    const ChildResult child = RunInChild([] {
        ::alarm(60);
        LogCapture log;
        RecordingServer server;
        server.socket.Start(0, 4, "slow");
        Fd slow = JoinRaw(server, 1);
        Fd reading = JoinRaw(server, 2);
        std::thread drain([&] {
            uint8_t chunk[4096];  // about 256 KB/s, a largest frame behind well within the run
            while (recv(slow.Get(), chunk, sizeof(chunk), 0) > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
        });
        constexpr int kMessages = 96;
        const Bytes big = Pattern(1u << 20);
        constexpr int kAhead = 16;
        std::atomic<int> received{0};
        bool intact = true;
        std::thread reader([&] {
            Bytes frame;
            for (int i = 0; i < kMessages && ReadRaw(reading.Get(), 4 + big.size(), frame, 20000); ++i) {
                intact = intact && MatchesPattern(frame.data() + 4, big.size());
                ++received;
            }
        });
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kMessages; ++i) {
            WaitFor([&] { return received.load() >= i - kAhead; }, 20000);
            server.socket.Broadcast(big.data(), big.size());
        }
        const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(20);
        reader.join();
        std::printf("reader %d intact %d quick %d\n", received.load(), intact ? 1 : 0, quick ? 1 : 0);
        std::printf("gone 1 %d\n", server.events.WaitForCount(3, 5000) ? 1 : 0);
        drain.join();
        const DynamicArray<uint32_t> left = server.socket.GetClientIds();
        std::printf("clients %zu first %u\n", left.size(), left.empty() ? 0u : left[0]);
        for (const std::string& line : log.Lines()) {
            const bool dropped = line.find("Warning vokra::net: client 1 cannot keep up (") == 0 &&
                                 line.find(" bytes waiting); disconnecting it") != std::string::npos;
            std::printf("%s\n", dropped ? "dropped 1" : line.c_str());
        }
        server.socket.Stop();
        std::printf("stopped\n");
    });
    EXPECT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.out;
    EXPECT_EQ(child.out, "reader 96 intact 1 quick 1\ngone 1 1\nclients 1 first 2\ndropped 1\nstopped\n");
}

TEST(ServerMisuse, SetVersionAndDiscoveryPortOnlyWhileStopped) {
    struct Case { const char* name; std::function<void(ServerSocket&)> misuse; const char* message; };
    const Case cases[] = {
        {"SetVersion after Start", [](ServerSocket& s) { s.Start(0, 1, "x"); s.SetVersion(1); },
         "ServerSocket::SetVersion must be called before Start / StartInProc"},
        {"SetVersion after StartInProc", [](ServerSocket& s) { s.StartInProc(1, "x"); s.SetVersion(1); },
         "ServerSocket::SetVersion must be called before Start / StartInProc"},
        {"SetDiscoveryPort after Start", [](ServerSocket& s) { s.Start(0, 1, "x"); s.SetDiscoveryPort(1); },
         "ServerSocket::SetDiscoveryPort must be called before Start / StartInProc or after Stop"},
        {"SetDiscoveryPort after StartInProc", [](ServerSocket& s) { s.StartInProc(1, "x"); s.SetDiscoveryPort(1); },
         "ServerSocket::SetDiscoveryPort must be called before Start / StartInProc or after Stop"},
        {"SetLoopbackOnly after Start", [](ServerSocket& s) { s.Start(0, 1, "x"); s.SetLoopbackOnly(true); },
         "ServerSocket::SetLoopbackOnly must be called before Start / StartInProc or after Stop"},
        {"SetIdleLimit after Start", [](ServerSocket& s) { s.Start(0, 1, "x"); s.SetIdleLimit(100); },
         "ServerSocket::SetIdleLimit must be called before Start / StartInProc or after Stop"},
    };
    for (const Case& c : cases) {
        const ChildResult child = RunInChild([&] {
            ServerSocket server;
            c.misuse(server);
        });
        EXPECT_EQ(child.signal, SIGILL) << c.name;
        EXPECT_NE(child.out.find(std::string("    Message:   ") + c.message + "\n"), std::string::npos) << child.out;
        EXPECT_NE(child.out.find("    Expected:  (_impl->transport.Load() == nullptr)\n"), std::string::npos)
            << child.out;
    }
    // Allowed again once stopped.
    const ChildResult child = RunInChild([] {
        ServerSocket server;
        server.Start(0, 1, "x");
        server.Stop();
        server.SetVersion(7);
        server.SetDiscoveryPort(7);
        server.SetLoopbackOnly(true);
        server.SetIdleLimit(7);
    });
    EXPECT_TRUE(child.exited) << child.out;
    EXPECT_EQ(child.exitCode, 0);
}

}  // namespace
}  // namespace vokra::net::test

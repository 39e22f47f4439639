// The connection hello and the frames, byte for byte, against raw POSIX peers.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>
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

constexpr uint32_t kCap = 67108864;
constexpr uint64_t kVersion = 0x0102030405060708ull;

struct ServerWithRawClient {
    explicit ServerWithRawClient(uint64_t version = kVersion) : server(version) {
        server.socket.Start(0, 8, "frames");
        raw = ConnectRaw(server.socket.GetPort());
    }
    RecordingServer server;
    Fd raw;
};

TEST(ServerHello, GoodHelloIsAcceptedAndFramesFollow) {
    LogCapture log;
    ServerWithRawClient s;
    ASSERT_TRUE(s.raw.IsOpen());
    ASSERT_TRUE(WriteRaw(s.raw.Get(), Hello(kVersion)));
    ASSERT_TRUE(s.server.events.WaitForCount(1, 2000));
    // One write holding two frames, one of them empty, and a frame written in three writes.
    ASSERT_TRUE(WriteRaw(s.raw.Get(), Concat({Frame({'a', 'b', 'c'}), Frame({})})));
    ASSERT_TRUE(WriteRaw(s.raw.Get(), Bytes{0, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(WriteRaw(s.raw.Get(), Bytes{0, 2, 'x'}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(WriteRaw(s.raw.Get(), Bytes{'y'}));
    ASSERT_TRUE(s.server.received.WaitForCount(3, 2000));
    EXPECT_EQ(s.server.events.Entries(), Strings({"connected 1"}));
    EXPECT_EQ(s.server.received.Entries(), Strings({"1:abc", "1:", "1:xy"}));
    EXPECT_TRUE(log.Lines().empty());
}

TEST(ServerHello, WrongHelloClosesWithoutEventOrLog) {
    struct Case { const char* name; Bytes hello; };
    const Bytes good = Hello(kVersion);
    auto with = [&](size_t index, uint8_t value) {
        Bytes bytes = good;
        bytes[index] = value;
        return bytes;
    };
    const Case cases[] = {
        {"magic byte 0", with(0, 'X')}, {"magic byte 1", with(1, 'X')}, {"magic byte 2", with(2, 'X')},
        {"magic byte 3", with(3, 'X')}, {"lower-case magic", with(0, 'v')}, {"format 2", with(7, 2)},
        {"format 0", with(7, 0)},       {"format high byte", with(4, 1)},  {"version last byte", with(15, 9)},
        {"version first byte", with(8, 0x81)}, {"little-endian version", Concat({Bytes(good.begin(), good.begin() + 8),
                                                                          Bytes{8, 7, 6, 5, 4, 3, 2, 1}})},
    };
    LogCapture log;
    RecordingServer server(kVersion);
    server.socket.Start(0, 8, "frames");
    for (const Case& c : cases) {
        Fd raw = ConnectRaw(server.socket.GetPort());
        ASSERT_TRUE(raw.IsOpen()) << c.name;
        ASSERT_TRUE(WriteRaw(raw.Get(), c.hello)) << c.name;
        bool noAnswer = false;
        EXPECT_TRUE(WaitClosed(raw.Get(), 2000, &noAnswer)) << c.name;
        EXPECT_TRUE(noAnswer) << c.name;
    }
    EXPECT_TRUE(WaitFor([&] { return server.socket.GetClientIds().empty(); }, 2000));
    EXPECT_EQ(server.events.Count(), 0u);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(ServerHello, VersionZeroOnBothSidesByDefault) {
    RecordingServer server;
    server.socket.Start(0, 8, "frames");
    Fd raw = ConnectRaw(server.socket.GetPort());
    ASSERT_TRUE(WriteRaw(raw.Get(), Hello(0)));
    EXPECT_TRUE(server.events.WaitForCount(1, 2000));
}

TEST(ServerHello, HelloInPartsWithinTheTimeOutIsAccepted) {
    ServerWithRawClient s;
    for (uint8_t byte : Hello(kVersion)) {
        ASSERT_TRUE(WriteRaw(s.raw.Get(), &byte, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(s.server.events.WaitForCount(1, 2000));
}

// A hello trickled a byte at a time never completes within the five seconds, however short each
// pause: the client is dropped without an event instead of holding its slot for longer.
TEST(ServerHello, TimeOutCoversTheWholeHello) {
    ServerWithRawClient s;
    const auto start = std::chrono::steady_clock::now();
    const Bytes hello = Hello(kVersion);
    bool closed = false;
    for (size_t i = 0; i < hello.size() && !closed; ++i) {
        closed = !WriteRaw(s.raw.Get(), &hello[i], 1) || WaitClosed(s.raw.Get(), 400);
    }
    EXPECT_TRUE(closed || WaitClosed(s.raw.Get(), 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6300));
    EXPECT_EQ(s.server.events.Count(), 0u);
}

// The one slow test of the suite: five seconds of silence. While its hello is pending the silent
// connection is nobody's client: it is not listed, takes none of the server's one slot and gets
// no broadcast.
TEST(ServerHello, SilentClientWaitsUnlistedThenIsDroppedAfterFiveSeconds) {
    LogCapture log;
    RecordingServer server;
    server.socket.Start(0, 1, "frames");
    const auto start = std::chrono::steady_clock::now();
    Fd silent = ConnectRaw(server.socket.GetPort());
    ASSERT_TRUE(silent.IsOpen());

    Fd client = ConnectRaw(server.socket.GetPort());
    ASSERT_TRUE(WriteRaw(client.Get(), Hello(0)));
    ASSERT_TRUE(server.events.WaitForCount(1, 2000));
    EXPECT_EQ(server.events.Entries(), Strings({"connected 2"}));
    EXPECT_EQ(server.socket.GetClientIds().size(), 1u);
    server.socket.Broadcast("hey", 3);
    Bytes frame;
    ASSERT_TRUE(ReadRaw(client.Get(), 7, frame, 2000));
    EXPECT_EQ(frame, Frame({'h', 'e', 'y'}));

    bool droppedSilently = false;
    EXPECT_TRUE(WaitClosed(silent.Get(), 8000, &droppedSilently));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(droppedSilently);
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LT(waited, std::chrono::milliseconds(7500));
    EXPECT_EQ(server.events.Count(), 1u);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(ServerFrames, LargestFrameArrivesWhole) {
    ServerWithRawClient s;
    ASSERT_TRUE(WriteRaw(s.raw.Get(), Hello(kVersion)));
    const Bytes payload = Pattern(kCap);
    ASSERT_TRUE(WriteRaw(s.raw.Get(), LengthPrefix(kCap)));
    ASSERT_TRUE(WriteRaw(s.raw.Get(), payload));
    ASSERT_TRUE(s.server.received.WaitForCount(1, 20000));
    EXPECT_EQ(s.server.received.Entries(), Strings({"1:size=67108864 pattern"}));
}

size_t ResidentBytes() {
    FILE* file = std::fopen("/proc/self/statm", "r");
    unsigned long total = 0;
    unsigned long resident = 0;
    if (file == nullptr) return 0;
    if (std::fscanf(file, "%lu %lu", &total, &resident) != 2) resident = 0;
    std::fclose(file);
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Four clients announce the largest frame and send none of it: no memory is set aside for the
// bytes that never come, and a fifth client is served as usual.
TEST(ServerFrames, AnnouncedLengthPinsNoMemoryBeforeTheBytesArrive) {
    RecordingServer server(kVersion);
    server.socket.Start(0, 8, "frames");
    const size_t before = ResidentBytes();
    std::vector<Fd> hogs;
    for (int i = 0; i < 4; ++i) {
        hogs.push_back(ConnectRaw(server.socket.GetPort()));
        ASSERT_TRUE(WriteRaw(hogs.back().Get(), Concat({Hello(kVersion), LengthPrefix(kCap)})));
    }
    ASSERT_TRUE(server.events.WaitForCount(4, 5000));
    EXPECT_FALSE(WaitFor([&] { return ResidentBytes() > before + kCap; }, 1000))
        << (ResidentBytes() - before) / 1048576 << " MiB more resident";
    Fd fifth = ConnectRaw(server.socket.GetPort());
    ASSERT_TRUE(WriteRaw(fifth.Get(), Concat({Hello(kVersion), Frame({'o', 'k'})})));
    ASSERT_TRUE(server.received.WaitForCount(1, 5000));
    EXPECT_EQ(server.received.Entries(), Strings({"5:ok"}));
}

// A raw client whose hello the server took: its events reached the count.
Fd JoinWithHello(RecordingServer& server, size_t events) {
    Fd raw = ConnectRaw(server.socket.GetPort());
    WriteRaw(raw.Get(), Hello(kVersion));
    EXPECT_TRUE(server.events.WaitForCount(events, 2000));
    return raw;
}

using Clock = std::chrono::steady_clock;

std::string StoppedSending(uint32_t id) {
    return "vokra::net: client " + std::to_string(id) + " stopped sending in the middle of a message; disconnecting it";
}
std::string SendsTooSlowly(uint32_t id) {
    return "vokra::net: client " + std::to_string(id) + " sends its message slower than 65536 bytes a second; "
           "disconnecting it";
}

// When the server dropped a client, by its own log, from the two moments that bound where its
// limit may start: the test's first write of the frame, before which it cannot start, and the
// moment the server's system held every byte written, after which it cannot. On a busy machine
// the test sees the close later, and the server's reader takes the bytes later, than either.
struct DropTime {
    Clock::duration sinceWrite;
    Clock::duration sinceTaken;
};
DropTime DroppedAt(const LogCapture& log, const std::string& message, Clock::time_point write, Clock::time_point taken) {
    const std::optional<Clock::time_point> at = log.TimeOf(message);
    if (!at.has_value()) {
        ADD_FAILURE() << "never logged: " << message;
        return {std::chrono::hours(24), std::chrono::hours(24)};
    }
    return {*at - write, *at - taken};
}

// Between frames a client may be silent for as long as it likes. Inside a frame each wait for
// more is bounded as a send is: a client that stops there is dropped with a Warning after three
// seconds, while one that only pauses, each time for less, gets its message through.
TEST(ServerFrames, AFrameThatStopsPartWayIsDroppedAfterTheStallLimit) {
    LogCapture log;
    RecordingServer server(kVersion);
    server.socket.Start(0, 8, "frames");
    Fd insideLength = JoinWithHello(server, 1);
    Fd insidePayload = JoinWithHello(server, 2);
    Fd idle = JoinWithHello(server, 3);
    Fd pausing = JoinWithHello(server, 4);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteRaw(insideLength.Get(), Bytes{0, 0}));
    ASSERT_TRUE(WriteRaw(insidePayload.Get(), Concat({LengthPrefix(kCap), Bytes(1000, 7)})));
    // Two bytes every 0.8 s: 2.4 s for the frame, never three without a byte (and within the
    // three seconds a frame has before it must keep the floor rate).
    std::thread slowWriter([&] {
        const Bytes message = Frame({'s', 'l', 'o', 'w'});
        for (size_t at = 0; at < message.size(); at += 2) {
            if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(800));
            WriteRaw(pausing.Get(), &message[at], 2);
        }
    });

    ASSERT_TRUE(WaitTaken(insideLength.Get(), 5000));
    ASSERT_TRUE(WaitTaken(insidePayload.Get(), 5000));
    const auto taken = Clock::now();

    bool droppedSilently = false;
    EXPECT_TRUE(WaitClosed(insideLength.Get(), 8000, &droppedSilently));
    EXPECT_TRUE(droppedSilently);
    EXPECT_TRUE(WaitClosed(insidePayload.Get(), 8000));
    for (uint32_t id : {1u, 2u}) {
        const DropTime waited = DroppedAt(log, StoppedSending(id), start, taken);
        EXPECT_GE(waited.sinceWrite, std::chrono::milliseconds(2900)) << id;
        EXPECT_LT(waited.sinceTaken, std::chrono::milliseconds(4500)) << id;
    }
    slowWriter.join();
    ASSERT_TRUE(server.received.WaitForCount(1, 2000));
    EXPECT_EQ(server.received.Entries(), Strings({"4:slow"}));
    ASSERT_TRUE(server.events.WaitForCount(6, 2000));
    const Strings events = server.events.Entries();
    Strings gone(events.begin() + 4, events.end());
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, Strings({"gone 1", "gone 2"}));
    Strings lines = log.Lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, Strings({"Warning vokra::net: client 1 stopped sending in the middle of a message; disconnecting it",
                              "Warning vokra::net: client 2 stopped sending in the middle of a message; disconnecting it"}));

    // The idle client is still connected and is served.
    EXPECT_TRUE(StaysSilent(idle.Get(), 100));
    ASSERT_TRUE(WriteRaw(idle.Get(), Frame({'s', 't', 'i', 'l', 'l'})));
    ASSERT_TRUE(server.received.WaitForCount(2, 2000));
    EXPECT_EQ(server.received.Entries().back(), "3:still");
}

// Bytes of a frame that came before the server waits for the rest count as come then, not when
// the wait ends: a client that stops after sending much of a frame is dropped after one stall
// limit, where a wait that began with bytes still unread gave it up to two.
TEST(ServerFrames, AFrameThatStopsAfterManyBytesIsDroppedAfterOneStallLimit) {
    LogCapture log;
    RecordingServer server(kVersion);
    server.socket.Start(0, 8, "frames");
    Fd stopping = JoinWithHello(server, 1);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteRaw(stopping.Get(), Concat({LengthPrefix(1 << 20), Pattern(200000)})));
    ASSERT_TRUE(WaitTaken(stopping.Get(), 8000));
    const auto taken = Clock::now();
    EXPECT_TRUE(WaitClosed(stopping.Get(), 10000));
    const DropTime waited = DroppedAt(log, StoppedSending(1), start, taken);
    EXPECT_GE(waited.sinceWrite, std::chrono::milliseconds(2900));
    EXPECT_LT(waited.sinceTaken, std::chrono::milliseconds(4500));
    EXPECT_EQ(server.received.Count(), 0u);
    EXPECT_EQ(log.Lines(),
              Strings({"Warning vokra::net: client 1 stopped sending in the middle of a message; disconnecting it"}));
}

// Writes first at once, then 1 KiB every 2 s, each pause shorter than the stall limit, until
// stopped or the connection ends.
class Trickler {
public:
    Trickler(int fd, Bytes first)
        : _thread([this, fd, chunk = std::move(first)]() mutable {
              auto next = std::chrono::steady_clock::now();
              while (!_stop && WriteRaw(fd, chunk)) {
                  ++_writes;
                  chunk = Bytes(1024, 7);
                  next += std::chrono::seconds(2);
                  while (!_stop && std::chrono::steady_clock::now() < next) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  }
              }
          }) {}
    ~Trickler() { Stop(); }
    void Stop() {
        _stop = true;
        if (_thread.joinable()) _thread.join();
    }
    // Once the first write went out and the peer's system took it: the frame has begun there.
    bool WaitFirstTaken(int fd) const { return WaitFor([&] { return _writes > 0; }, 8000) && WaitTaken(fd, 8000); }

private:
    std::atomic<int> _writes{0};
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// The peer of the report: 1 KiB of an announced 64 MiB every 2.5 s (every 2 s here, for a margin
// below the stall limit on a busy machine), each pause shorter than the stall limit, held its
// slot for as long as it liked. A frame must keep coming at the floor
// rate once its three seconds of grace are over: the trickler is dropped with a Warning soon
// after them, while a client that sends a larger frame steadily above the floor, for longer
// than the grace, gets it through.
TEST(ServerFrames, AFrameTrickledBelowTheFloorRateIsDropped) {
    LogCapture log;
    RecordingServer server(kVersion);
    server.socket.Start(0, 8, "frames");
    Fd trickler = JoinWithHello(server, 1);
    Fd steady = JoinWithHello(server, 2);
    const auto start = std::chrono::steady_clock::now();
    Trickler trickle(trickler.Get(), Concat({LengthPrefix(kCap), Bytes(1024, 7)}));
    // 1 MiB at 256 KiB a second, four times the floor: four seconds.
    constexpr size_t kSteadySize = 1u << 20;
    std::thread steadyWriter([&] {
        const Bytes frame = Concat({LengthPrefix(kSteadySize), Pattern(kSteadySize)});
        constexpr size_t kPiece = 64 * 1024;
        for (size_t at = 0; at < frame.size(); at += kPiece) {
            if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
            WriteRaw(steady.Get(), &frame[at], std::min(kPiece, frame.size() - at));
        }
    });

    ASSERT_TRUE(trickle.WaitFirstTaken(trickler.Get()));
    const auto taken = Clock::now();
    EXPECT_TRUE(WaitClosed(trickler.Get(), 8000));
    trickle.Stop();
    const DropTime held = DroppedAt(log, SendsTooSlowly(1), start, taken);
    EXPECT_GE(held.sinceWrite, std::chrono::milliseconds(2900));
    EXPECT_LT(held.sinceTaken, std::chrono::milliseconds(4500));
    steadyWriter.join();
    ASSERT_TRUE(server.received.WaitForCount(1, 5000));
    EXPECT_EQ(server.received.Entries(), Strings({"2:size=1048576 pattern"}));
    EXPECT_EQ(log.Lines(),
              Strings({"Warning vokra::net: client 1 sends its message slower than 65536 bytes a second; disconnecting it"}));
}

// Frames whose payloads are read in pieces as they arrive, each with bytes left unread, and the
// frames behind them in the same writes.
Bytes FramesReadInPieces() {
    const std::string text = "hello there";
    return Concat({Frame(Bytes(text.begin(), text.end())), Frame(Pattern(300000)), Frame({}), Frame(Pattern(3 << 20)),
                   Frame({'o', 'k'})});
}

const Strings kReadInPieces = {"hello the unread=2", "size=299990 pattern unread=10", " unread=0",
                               "size=3145718 pattern unread=10", "ok unread=0"};

Strings WithClient(const std::string& id, const Strings& entries) {
    Strings prefixed;
    for (const std::string& entry : entries) prefixed.push_back(id + ":" + entry);
    return prefixed;
}

// A payload callback reads each message as it arrives, as much of it as it likes: what is at
// hand, in place, and a long run straight from the socket; what it leaves is skipped, and the
// next frame, whose bytes may have come with the last one, is read from its start.
TEST(ServerPayloads, ReadInPiecesAsTheyArriveAndTheRestSkipped) {
    // Made before the connection: the server gives a hello only so long from the connect, and
    // the first pattern of a run builds its whole source, which a busy machine takes seconds for.
    const Bytes bytes = Concat({Hello(kVersion), FramesReadInPieces()});
    ServerWithRawClient s;
    s.server.socket.SetPayloadCallback([&](uint32_t id, PayloadReader& payload) {
        s.server.received.Add(std::to_string(id) + ":" + ReadInPieces(payload));
    });
    ASSERT_TRUE(WriteRaw(s.raw.Get(), bytes));
    ASSERT_TRUE(s.server.received.WaitForCount(kReadInPieces.size(), 20000));
    EXPECT_EQ(s.server.received.Entries(), WithClient("1", kReadInPieces));
    EXPECT_EQ(s.server.events.Entries(), Strings({"connected 1"}));
}

// The receive limits hold for a payload read as it arrives, also for a read that waits for its
// bytes straight from the socket: the reader sees the connection fail under it.
TEST(ServerPayloads, ALimitThatRunsOutInsideAReadFailsIt) {
    LogCapture log;
    RecordingServer server(kVersion);
    server.socket.Start(0, 8, "frames");
    server.socket.SetPayloadCallback([&](uint32_t id, PayloadReader& payload) {
        server.received.Add(std::to_string(id) + ":" + ReadInPieces(payload));
    });
    Fd stopping = JoinWithHello(server, 1);
    Fd trickler = JoinWithHello(server, 2);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteRaw(stopping.Get(), Concat({LengthPrefix(1 << 20), Pattern(200000)})));
    Trickler trickle(trickler.Get(), Concat({LengthPrefix(kCap), Pattern(2048)}));
    ASSERT_TRUE(WaitTaken(stopping.Get(), 8000));
    ASSERT_TRUE(trickle.WaitFirstTaken(trickler.Get()));
    const auto taken = Clock::now();
    const bool bothDropped = WaitClosed(stopping.Get(), 10000) && WaitClosed(trickler.Get(), 10000);
    trickle.Stop();
    EXPECT_TRUE(bothDropped);
    for (const std::string& message : {StoppedSending(1), SendsTooSlowly(2)}) {
        const DropTime held = DroppedAt(log, message, start, taken);
        EXPECT_GE(held.sinceWrite, std::chrono::milliseconds(2900)) << message;
        EXPECT_LT(held.sinceTaken, std::chrono::milliseconds(4500))
            << message << "; since the first write: " << held.sinceWrite.count() << " ns";
    }
    ASSERT_TRUE(server.received.WaitForCount(2, 2000));
    Strings received = server.received.Entries();
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, Strings({"1:failed", "2:failed"}));
    Strings lines = log.Lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              Strings({"Warning vokra::net: client 1 stopped sending in the middle of a message; disconnecting it",
                       "Warning vokra::net: client 2 sends its message slower than 65536 bytes a second; "
                       "disconnecting it"}));
}

TEST(ServerFrames, OversizedLengthOrClosingMidFrameDropsTheClient) {
    struct Case { const char* name; Bytes bytes; };
    const Case cases[] = {
        {"length one over the cap", LengthPrefix(kCap + 1)},
        {"largest length", LengthPrefix(0xFFFFFFFFu)},
        {"closed inside the payload", Concat({LengthPrefix(10), Bytes{1, 2, 3, 4, 5}})},
        {"closed inside the length", Bytes{0, 0}},
    };
    for (const Case& c : cases) {
        ServerWithRawClient s;
        ASSERT_TRUE(WriteRaw(s.raw.Get(), Hello(kVersion))) << c.name;
        ASSERT_TRUE(s.server.events.WaitForCount(1, 2000)) << c.name;
        ASSERT_TRUE(WriteRaw(s.raw.Get(), c.bytes)) << c.name;
        s.raw.Reset();
        EXPECT_TRUE(s.server.events.WaitForCount(2, 2000)) << c.name;
        EXPECT_EQ(s.server.events.Entries(), Strings({"connected 1", "gone 1"})) << c.name;
        EXPECT_EQ(s.server.received.Count(), 0u) << c.name;
    }
}

TEST(ServerFrames, OversizedLengthDropsAnOpenConnection) {
    ServerWithRawClient s;
    ASSERT_TRUE(WriteRaw(s.raw.Get(), Hello(kVersion)));
    ASSERT_TRUE(WriteRaw(s.raw.Get(), Concat({LengthPrefix(kCap + 1), Bytes(16, 0)})));
    bool noAnswer = false;
    EXPECT_TRUE(WaitClosed(s.raw.Get(), 2000, &noAnswer));
    EXPECT_TRUE(noAnswer);
    EXPECT_TRUE(s.server.events.WaitForCount(2, 2000));
}

TEST(ServerFrames, SendsLargestFrameAndRefusesOneByteMoreUnwritten) {
    ServerWithRawClient s;
    ASSERT_TRUE(WriteRaw(s.raw.Get(), Hello(kVersion)));
    ASSERT_TRUE(s.server.events.WaitForCount(1, 2000));
    const Bytes payload = Pattern(kCap);
    bool sent = false;
    Bytes length;
    // Room for all of it before the server sends: on a busy machine, clearing 64 MiB once the
    // bytes come can keep the reader from taking any for the server's stall limit.
    Bytes received(kCap);
    std::thread sender([&] { sent = s.server.socket.SendTo(1, payload.data(), payload.size()); });
    const bool gotLength = ReadRaw(s.raw.Get(), 4, length, 5000);
    const bool gotPayload = ReadRaw(s.raw.Get(), kCap, received, 20000);
    sender.join();
    EXPECT_TRUE(sent);
    ASSERT_TRUE(gotLength && gotPayload);
    EXPECT_EQ(length, (Bytes{0x04, 0, 0, 0}));
    EXPECT_TRUE(received == payload);

    const Bytes oversized(kCap + 1, 0xAB);
    EXPECT_FALSE(s.server.socket.SendTo(1, oversized.data(), oversized.size()));
    s.server.socket.Broadcast(oversized.data(), oversized.size());
    EXPECT_TRUE(StaysSilent(s.raw.Get(), 200));
    // The connection stays usable.
    EXPECT_TRUE(s.server.socket.SendTo(1, "ok", 2));
    Bytes after;
    ASSERT_TRUE(ReadRaw(s.raw.Get(), 6, after, 2000));
    EXPECT_EQ(after, Frame({'o', 'k'}));
}

TEST(ServerFrames, WritingToVanishedPeerFailsWithoutSignal) {
    ServerWithRawClient s;
    ASSERT_TRUE(WriteRaw(s.raw.Get(), Hello(kVersion)));
    ASSERT_TRUE(s.server.events.WaitForCount(1, 2000));
    // Keep the server from noticing through its read: stop the peer reading and writing, then
    // send until the kernel reports the broken connection.
    shutdown(s.raw.Get(), SHUT_RDWR);
    s.raw.Reset();
    const Bytes chunk(1 << 16, 1);
    bool failed = false;
    for (int i = 0; i < 200 && !failed; ++i) failed = !s.server.socket.SendTo(1, chunk.data(), chunk.size());
    EXPECT_TRUE(failed);
}

struct ClientWithRawServer {
    explicit ClientWithRawServer(uint64_t version = kVersion) : client(version) {
        listener = ListenRaw(port);
        client.socket.Connect("127.0.0.1", port);
        raw = AcceptRaw(listener.Get(), 3000);
    }
    bool ReadHello() {
        Bytes hello;
        return ReadRaw(raw.Get(), 16, hello, 2000) && hello == Hello(kVersion);
    }
    uint16_t port = 0;
    Fd listener;
    RecordingClient client;
    Fd raw;
};

TEST(ClientHello, HelloBytesThenFrames) {
    ClientWithRawServer c;
    ASSERT_TRUE(c.raw.IsOpen());
    Bytes hello;
    ASSERT_TRUE(ReadRaw(c.raw.Get(), 16, hello, 2000));
    EXPECT_EQ(hello, (Bytes{'V', 'C', 'N', 'T', 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(c.client.WaitForStatus(SocketStatus::Connected));
    EXPECT_TRUE(c.client.Send("hi"));
    EXPECT_TRUE(c.client.Send(""));
    Bytes frames;
    ASSERT_TRUE(ReadRaw(c.raw.Get(), 10, frames, 2000));
    EXPECT_EQ(frames, (Bytes{0, 0, 0, 2, 'h', 'i', 0, 0, 0, 0}));
}

TEST(ClientFrames, ReceivesFramesIncludingEmptyOnes) {
    ClientWithRawServer c;
    ASSERT_TRUE(c.ReadHello());
    ASSERT_TRUE(WriteRaw(c.raw.Get(), Concat({Frame({'x'}), Frame({}), Frame({'y', 'z'})})));
    ASSERT_TRUE(c.client.received.WaitForCount(3, 2000));
    EXPECT_EQ(c.client.received.Entries(), Strings({"x", "", "yz"}));
}

TEST(ClientFrames, LargestFrameBothWays) {
    ClientWithRawServer c;
    ASSERT_TRUE(c.ReadHello());
    const Bytes payload = Pattern(kCap);
    // The raw server does not read yet: the client's send thread waits out the full buffer.
    ASSERT_TRUE(c.client.socket.Send(payload.data(), payload.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Bytes length;
    Bytes received;
    ASSERT_TRUE(ReadRaw(c.raw.Get(), 4, length, 5000));
    ASSERT_TRUE(ReadRaw(c.raw.Get(), kCap, received, 20000));
    EXPECT_EQ(length, (Bytes{0x04, 0, 0, 0}));
    EXPECT_TRUE(received == payload);

    std::thread writer([&] {
        WriteRaw(c.raw.Get(), LengthPrefix(kCap));
        WriteRaw(c.raw.Get(), payload);
    });
    EXPECT_TRUE(c.client.received.WaitForCount(1, 20000));
    writer.join();
    EXPECT_EQ(c.client.received.Entries(), Strings({"size=67108864 pattern"}));
}

// A send writes what the socket takes at once on the caller's thread and queues the rest: a
// large frame cut there, and the small ones sent behind it, still arrive whole and in order.
TEST(ClientFrames, FramesCutByAFullSocketArriveWholeAndInOrder) {
    ClientWithRawServer c;
    ASSERT_TRUE(c.ReadHello());
    ASSERT_TRUE(c.client.WaitForStatus(SocketStatus::Connected));
    const Bytes large = Pattern(8 << 20);  // more than the socket buffers hold while nobody reads
    const Bytes small = {'a', 'b'};
    ASSERT_TRUE(c.client.socket.Send(small.data(), small.size()));
    ASSERT_TRUE(c.client.socket.Send(large.data(), large.size()));
    ASSERT_TRUE(c.client.socket.Send(small.data(), small.size()));
    ASSERT_TRUE(c.client.socket.Send(large.data(), large.size()));
    ASSERT_TRUE(c.client.socket.Send(nullptr, 0));
    const Bytes expected = Concat({Frame(small), Frame(large), Frame(small), Frame(large), Frame({})});
    Bytes received;
    ASSERT_TRUE(ReadRaw(c.raw.Get(), expected.size(), received, 20000));
    EXPECT_TRUE(received == expected);
    EXPECT_TRUE(StaysSilent(c.raw.Get(), 100));
}

TEST(ClientPayloads, ReadInPiecesAsTheyArriveAndTheRestSkipped) {
    ClientWithRawServer c;
    c.client.socket.SetPayloadCallback([&](PayloadReader& payload) { c.client.received.Add(ReadInPieces(payload)); });
    ASSERT_TRUE(c.ReadHello());
    ASSERT_TRUE(WriteRaw(c.raw.Get(), FramesReadInPieces()));
    ASSERT_TRUE(c.client.received.WaitForCount(kReadInPieces.size(), 20000));
    EXPECT_EQ(c.client.received.Entries(), kReadInPieces);
    EXPECT_EQ(c.client.socket.GetStatus(), SocketStatus::Connected);
}

TEST(ClientFrames, OversizedMessageIsNeverWrittenAndLaterSendsFail) {
    LogCapture log;
    ClientWithRawServer c;
    ASSERT_TRUE(c.ReadHello());
    ASSERT_TRUE(c.client.WaitForStatus(SocketStatus::Connected));
    const Bytes oversized(kCap + 1, 0xAB);
    EXPECT_TRUE(c.client.socket.Send(oversized.data(), oversized.size()));
    // Once the send thread has given up, Send says so instead of queueing into nowhere.
    EXPECT_TRUE(WaitFor([&] { return !c.client.Send("late"); }, 2000));
    EXPECT_TRUE(StaysSilent(c.raw.Get(), 200));
    // Receiving goes on.
    ASSERT_TRUE(WriteRaw(c.raw.Get(), Frame({'s', 't', 'i', 'l', 'l'})));
    ASSERT_TRUE(c.client.received.WaitForCount(1, 2000));
    EXPECT_EQ(c.client.received.Entries(), Strings({"still"}));
    EXPECT_EQ(c.client.socket.GetStatus(), SocketStatus::Connected);
}

TEST(ClientFrames, OversizedLengthOrClosingMidFrameDisconnects) {
    struct Case { const char* name; Bytes bytes; };
    const Case cases[] = {
        {"length one over the cap", LengthPrefix(kCap + 1)},
        {"closed inside the payload", Concat({LengthPrefix(10), Bytes{1, 2, 3}})},
        {"closed inside the length", Bytes{0}},
    };
    for (const Case& c : cases) {
        ClientWithRawServer s;
        ASSERT_TRUE(s.ReadHello()) << c.name;
        ASSERT_TRUE(WriteRaw(s.raw.Get(), c.bytes)) << c.name;
        s.raw.Reset();
        EXPECT_TRUE(s.client.WaitForStatus(SocketStatus::Disconnected, 2000)) << c.name;
        EXPECT_EQ(s.client.received.Count(), 0u) << c.name;
    }
}

// The once-per-process reports, counted in a child process of their own.
TEST(OversizedReports, EachPlaceReportsOncePerProcess) {
    const ChildResult child = RunInChild([] {
        const Bytes oversized(kCap + 1, 0);
        {
            RecordingServer server(kVersion);
            server.socket.Start(0, 8, "reports");
            for (int i = 0; i < 2; ++i) {
                Fd raw = ConnectRaw(server.socket.GetPort());
                WriteRaw(raw.Get(), Concat({Hello(kVersion), LengthPrefix(kCap + 1)}));
                WaitClosed(raw.Get(), 2000);
            }
            Fd raw = ConnectRaw(server.socket.GetPort());
            WriteRaw(raw.Get(), Hello(kVersion));
            WaitFor([&] { return server.events.Count() == 5; }, 2000);
            server.socket.SendTo(3, oversized.data(), oversized.size());
            server.socket.SendTo(3, oversized.data(), oversized.size());
        }
        for (int i = 0; i < 2; ++i) {
            ClientWithRawServer c;
            c.ReadHello();
            c.client.WaitForStatus(SocketStatus::Connected);
            c.client.socket.Send(oversized.data(), oversized.size());
            WaitFor([&] { return !c.client.Send("x"); }, 2000);
            // The receive side's report is shared with the server's: no line here.
            WriteRaw(c.raw.Get(), LengthPrefix(kCap + 1));
            c.client.WaitForStatus(SocketStatus::Disconnected, 2000);
        }
    });
    ASSERT_TRUE(child.exited) << child.out << child.err;
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = child.out.find(text); at != std::string::npos; at = child.out.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("[Vokra] [ERROR] vokra::net: received oversized message length (67108865 bytes > 67108864 byte "
                    "cap); dropping connection\n"),
              1u)
        << child.out;
    EXPECT_EQ(count("[Vokra] [ERROR] vokra::net: refusing to send oversized message (67108865 bytes > 67108864 byte "
                    "cap)\n"),
              2u)
        << child.out;
    EXPECT_EQ(count("vokra::net:"), 3u) << child.out;
}

}  // namespace
}  // namespace vokra::net::test

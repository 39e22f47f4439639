// The TCP client transport against raw servers: connecting, retrying, statuses and queueing.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>

#include "net/net_test_support.h"
#include "net/recording_sockets.h"
#include "support/child_process.h"
#include "vazoreva/stream.h"

namespace vokra::net::test {
namespace {

using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// A loopback port that nothing listens on right now.
uint16_t FreePort() {
    uint16_t port = 0;
    Fd probe = ListenRaw(port);
    return port;
}

TEST(ClientConnect, InvalidAddressesAreRefusedWithoutRetry) {
    const char* const addresses[] = {"localhost", "::1", "127.0.0.256", "127.0.0", "", " 127.0.0.1"};
    for (const char* address : addresses) {
        LogCapture log;
        RecordingClient client;
        client.socket.Connect(address, 7333);
        ASSERT_TRUE(client.statuses.WaitForCount(3, 2000)) << address;
        EXPECT_EQ(client.statuses.Entries(), Strings({"None", "Connecting", "Disconnected"})) << address;
        EXPECT_EQ(log.Lines(), Strings({std::string("Error vokra::net: invalid IPv4 address '") + address +
                                        "'; not retrying"}));
        EXPECT_FALSE(client.Send("x")) << address;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(client.statuses.Count(), 3u) << address;
    }
}

TEST(ClientConnect, RetriesUntilTheServerAppearsAndSendsQueuedMessagesAfterTheHello) {
    const uint16_t port = FreePort();
    RecordingClient client(0x1122334455667788ull);
    client.socket.Connect("127.0.0.1", port);
    ASSERT_TRUE(client.statuses.WaitForCount(2, 2000));
    EXPECT_TRUE(client.Send("one"));
    EXPECT_TRUE(client.Send("two"));
    EXPECT_TRUE(client.Send("three"));
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    // Attempts go on silently.
    EXPECT_EQ(client.statuses.Entries(), Strings({"None", "Connecting"}));

    uint16_t listenPort = port;
    Fd listener = ListenRaw(listenPort);
    ASSERT_TRUE(listener.IsOpen());
    const auto listening = Clock::now();
    Fd raw = AcceptRaw(listener.Get(), 2000);
    ASSERT_TRUE(raw.IsOpen());
    EXPECT_LT(Clock::now() - listening, std::chrono::milliseconds(1000));
    Bytes bytes;
    ASSERT_TRUE(ReadRaw(raw.Get(), 16 + 7 + 7 + 9, bytes, 2000));
    EXPECT_EQ(bytes, Concat({Hello(0x1122334455667788ull), Frame({'o', 'n', 'e'}), Frame({'t', 'w', 'o'}),
                             Frame({'t', 'h', 'r', 'e', 'e'})}));
    EXPECT_TRUE(client.WaitForStatus(SocketStatus::Connected));
    EXPECT_EQ(client.statuses.Entries(), Strings({"None", "Connecting", "Connected"}));
}

TEST(ClientConnect, ServerClosingEndsTheConnectionForGood) {
    uint16_t port = 0;
    Fd listener = ListenRaw(port);
    RecordingClient client;
    client.socket.Connect("127.0.0.1", port);
    Fd raw = AcceptRaw(listener.Get(), 2000);
    Bytes hello;
    ASSERT_TRUE(ReadRaw(raw.Get(), 16, hello, 2000));
    ASSERT_TRUE(client.WaitForStatus(SocketStatus::Connected));
    raw.Reset();
    ASSERT_TRUE(client.WaitForStatus(SocketStatus::Disconnected));
    EXPECT_FALSE(client.Send("x"));
    EXPECT_FALSE(AcceptRaw(listener.Get(), 300).IsOpen());
    EXPECT_EQ(client.statuses.Entries(), Strings({"None", "Connecting", "Connected", "Disconnected"}));
}

TEST(ClientConnect, RejectedHelloShowsAsConnectedThenDisconnected) {
    RecordingServer server(5);
    server.socket.Start(0, 4, "versions");
    RecordingClient client(6);
    client.socket.Connect("127.0.0.1", server.socket.GetPort());
    ASSERT_TRUE(client.statuses.WaitForCount(4, 3000));
    EXPECT_EQ(client.statuses.Entries(), Strings({"None", "Connecting", "Connected", "Disconnected"}));
    EXPECT_EQ(server.events.Count(), 0u);
}

TEST(ClientConnect, DisconnectWhileAttemptingIsPromptAndQuiet) {
    RecordingClient client;
    client.socket.Connect("127.0.0.1", FreePort());
    ASSERT_TRUE(client.statuses.WaitForCount(2, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto start = Clock::now();
    client.socket.Disconnect();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(client.statuses.Entries(), Strings({"None", "Connecting", "None"}));
    EXPECT_EQ(client.socket.GetStatus(), SocketStatus::None);
}

TEST(ClientConnect, ConnectingAgainReportsTheOldEndFirst) {
    uint16_t port = 0;
    Fd listener = ListenRaw(port);
    Recorder threads;
    RecordingClient client;
    client.socket.Connect("127.0.0.1", port);
    Fd first = AcceptRaw(listener.Get(), 2000);
    ASSERT_TRUE(client.WaitForStatus(SocketStatus::Connected));
    client.socket.SetStatusCallback([&](SocketStatus status) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        threads.Add(std::string(StatusName(static_cast<int>(status))) + " on " + name);
    });
    client.socket.Connect("127.0.0.1", port);
    Fd second = AcceptRaw(listener.Get(), 2000);
    ASSERT_TRUE(threads.WaitForCount(4, 2000));
    char testThread[32] = {};
    pthread_getname_np(pthread_self(), testThread, sizeof(testThread));
    // The old connection's end is told by the caller: its own thread may still be ending.
    EXPECT_EQ(threads.Entries(),
              Strings({"Disconnected on " + std::string(testThread), "None on " + std::string(testThread),
                       "Connecting on Vokra Net Clien", "Connected on Vokra Net Clien"}));
}

// A connection let go of ends beside the caller: connecting elsewhere does not wait for its
// thread (held here inside the log, where it reports its address as invalid), and nothing that
// thread reports afterwards reaches the socket.
TEST(ClientConnect, ConnectingAgainDoesNotWaitForTheOldConnectionsThread) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool opened = false;
    const auto open = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        changed.notify_all();
    };
    const LogCallback previous = GetLogCallback();
    SetLogCallback([&](LogChannel, const char* message, const char*, int) {
        if (std::string(message).find("invalid IPv4 address") == std::string::npos) return;
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return opened; });
    });
    uint16_t port = 0;
    Fd listener = ListenRaw(port);
    {
        RecordingClient client;
        client.socket.Connect("not an address", 7333);
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
        }
        // A Connect that waits for the old thread is let go of after a while, so the case ends.
        std::thread opener([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(3), [&] { return opened; })) {
                opened = true;
                changed.notify_all();
            }
        });
        client.socket.Connect("127.0.0.1", port);
        bool waited = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            waited = opened;
        }
        EXPECT_FALSE(waited) << "Connect waited for the old connection's thread";
        Fd raw = AcceptRaw(listener.Get(), 2000);
        EXPECT_TRUE(client.WaitForStatus(SocketStatus::Connected));
        open();
        opener.join();
        // The old thread goes on to report its end: to nobody.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(client.socket.GetStatus(), SocketStatus::Connected);
        EXPECT_EQ(client.statuses.Entries(), Strings({"None", "Connecting", "None", "Connecting", "Connected"}));
    }
    SetLogCallback(previous);
}

TEST(ClientConnect, ServerAddressStaysWhatWasGiven) {
    RecordingClient client;
    std::string address = "junk";
    uint16_t port = 1;
    client.socket.GetServerAddress(address, port);
    EXPECT_EQ(address, "");
    EXPECT_EQ(port, 0);

    uint16_t listenPort = 0;
    Fd listener = ListenRaw(listenPort);
    client.socket.Connect("127.0.0.1", listenPort);
    client.socket.GetServerAddress(address, port);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, listenPort);
    Fd raw = AcceptRaw(listener.Get(), 2000);
    ASSERT_TRUE(client.WaitForStatus(SocketStatus::Connected));
    raw.Reset();
    ASSERT_TRUE(client.WaitForStatus(SocketStatus::Disconnected));
    client.socket.GetServerAddress(address, port);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, listenPort);
    client.socket.Disconnect();
    client.socket.GetServerAddress(address, port);
    EXPECT_EQ(address, "");
    EXPECT_EQ(port, 0);
}

// A raw server that reads the hello and then nothing, with a receive buffer small enough that
// the client's socket fills after a few mebibytes at most.
struct StalledServer {
    StalledServer() {
        listener = ListenRaw(port);
        const int small = 16 * 1024;
        setsockopt(listener.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    }
    bool Take(RecordingClient& client) {
        client.socket.Connect("127.0.0.1", port);
        raw = AcceptRaw(listener.Get(), 5000);
        Bytes hello;
        return raw.IsOpen() && ReadRaw(raw.Get(), 16, hello, 5000) && client.WaitForStatus(SocketStatus::Connected);
    }
    bool ReadFrame(Bytes& payload) {
        Bytes length;
        if (!ReadRaw(raw.Get(), 4, length, 5000)) return false;
        const uint32_t size = (uint32_t{length[0]} << 24) | (uint32_t{length[1]} << 16) | (uint32_t{length[2]} << 8) | length[3];
        return ReadRaw(raw.Get(), size, payload, 5000);
    }
    uint16_t port = 0;
    Fd listener;
    Fd raw;
};

DynamicArray<uint8_t> Message(const std::string& text) {
    DynamicArray<uint8_t> bytes;
    bytes.append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return bytes;
}

// What waits for a server that stops reading is bounded by one largest frame: the send that
// would pass it drops the connection with a Warning that says why, and every send after fails.
// Before, the queue grew for as long as the caller sent.
TEST(ClientBacklog, AServerThatStopsReadingIsDroppedPastOneLargestFrame) {
    LogCapture log;
    StalledServer server;
    RecordingClient client;
    ASSERT_TRUE(server.Take(client));
    const std::string mebibyte(1u << 20, 'm');
    size_t accepted = 0;
    while (accepted < 200 && client.Send(mebibyte)) ++accepted;
    // 64 MiB waited; what the sockets took at once came on top.
    EXPECT_GE(accepted, 64u);
    EXPECT_LT(accepted, 80u);
    EXPECT_TRUE(client.WaitForStatus(SocketStatus::Disconnected));
    EXPECT_FALSE(client.Send("x"));
    EXPECT_EQ(client.statuses.Entries(), Strings({"None", "Connecting", "Connected", "Disconnected"}));
    const Strings lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string head = "Warning vokra::net: server 127.0.0.1:" + std::to_string(server.port) + " cannot keep up (";
    EXPECT_EQ(lines[0].substr(0, head.size()), head) << lines[0];
    EXPECT_NE(lines[0].find(" bytes waiting to be sent); disconnecting"), std::string::npos) << lines[0];
    EXPECT_TRUE(WaitClosed(server.raw.Get(), 5000));
}

// While a large message holds the socket, a message with a merge key takes the place of the one
// of its key that still waits, where it waits; messages without a key, and one whose key's
// message already began to go out, queue as always.
TEST(ClientBacklog, AMessageWithAMergeKeyTakesThePlaceOfTheOneWaiting) {
    StalledServer server;
    RecordingClient client;
    ASSERT_TRUE(server.Take(client));
    constexpr size_t kLarge = 8u << 20;
    DynamicArray<uint8_t> large;
    large.append(Pattern(kLarge).data(), kLarge);
    ASSERT_TRUE(client.socket.SendBuffer(large, 9));
    const std::pair<const char*, uint64_t> sends[] = {
        {"seven 1", 7}, {"plain 1", 0}, {"eight 1", 8}, {"nine", 9}, {"seven 2", 7},
        {"plain 2", 0}, {"seven 3", 7}, {"eight 2", 8}};
    for (const auto& [text, key] : sends) {
        DynamicArray<uint8_t> message = Message(text);
        ASSERT_TRUE(client.socket.SendBuffer(message, key)) << text;
    }
    Bytes payload;
    ASSERT_TRUE(server.ReadFrame(payload));
    EXPECT_EQ(payload.size(), kLarge);
    EXPECT_TRUE(MatchesPattern(payload.data(), payload.size()));
    Strings received;
    for (int i = 0; i < 5 && server.ReadFrame(payload); ++i) received.push_back(std::string(payload.begin(), payload.end()));
    EXPECT_EQ(received, Strings({"seven 3", "plain 1", "eight 2", "nine", "plain 2"}));
    EXPECT_TRUE(StaysSilent(server.raw.Get(), 200));
    // Nothing waits now: the next of a key goes out as it is.
    DynamicArray<uint8_t> message = Message("seven 4");
    ASSERT_TRUE(client.socket.SendBuffer(message, 7));
    ASSERT_TRUE(server.ReadFrame(payload));
    EXPECT_EQ(std::string(payload.begin(), payload.end()), "seven 4");
}

// A payload written in parts of the given sizes, together the position pattern, that announces
// a size of its own, which may be a lie.
class PatternPayload final : public PayloadWriter {
public:
    PatternPayload(std::vector<size_t> parts, size_t announced) : _parts(std::move(parts)), _announced(announced) {
        size_t total = 0;
        for (size_t part : _parts) total += part;
        _bytes = Pattern(total);
    }
    explicit PatternPayload(std::vector<size_t> parts) : PatternPayload(parts, 0) { _announced = _bytes.size(); }
    size_t GetSize() const override { return _announced; }
    void WriteTo(VAzoreva::StreamWriter& writer) const override {
        size_t at = 0;
        for (size_t part : _parts) {
            if (!writer.Write(_bytes.data() + at, part)) return;
            at += part;
        }
    }
    const Bytes& Written() const { return _bytes; }

private:
    std::vector<size_t> _parts;
    size_t _announced;
    Bytes _bytes;
};

// A payload whose large parts leave from where its writer has them, cut where the socket fills,
// arrives whole, and a frame sent behind it comes after it.
TEST(ClientWrittenSends, APayloadCutByAFullSocketArrivesWholeBeforeWhatFollows) {
    StalledServer server;
    RecordingClient client;
    ASSERT_TRUE(server.Take(client));
    const PatternPayload large({16, 4u << 20, 3, 4u << 20, 5, 4u << 20, 70000, 1});
    ASSERT_TRUE(client.socket.SendWritten(large));
    ASSERT_TRUE(client.Send("after"));
    const PatternPayload small({3, 4});
    ASSERT_TRUE(client.socket.SendWritten(small));
    Bytes payload;
    ASSERT_TRUE(server.ReadFrame(payload));
    EXPECT_TRUE(payload == large.Written());
    ASSERT_TRUE(server.ReadFrame(payload));
    EXPECT_EQ(std::string(payload.begin(), payload.end()), "after");
    ASSERT_TRUE(server.ReadFrame(payload));
    EXPECT_TRUE(payload == small.Written());
    EXPECT_TRUE(StaysSilent(server.raw.Get(), 100));
}

// A payload that comes to another size than it announced is no frame: refused with an Error
// while nothing of it went out, and the connection ends once part of it has.
TEST(ClientWrittenSends, APayloadOfAnotherSizeThanAnnouncedIsRefused) {
    struct Case {
        const char* what;
        std::vector<size_t> parts;
        size_t announced;
        bool partWentOut;
    };
    const Case cases[] = {
        {"short, in small parts", {100, 200}, 400, false},
        {"long, in small parts", {100, 200}, 250, false},
        {"short after a large part", {1u << 20}, (1u << 20) + 5, true},
        {"long after a large part", {1u << 20, 10}, 1u << 20, true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        StalledServer server;
        RecordingClient client;
        ASSERT_TRUE(server.Take(client)) << c.what;
        EXPECT_FALSE(client.socket.SendWritten(PatternPayload(c.parts, c.announced))) << c.what;
        const std::string line = "Error vokra::net: a message came to another size than measured (" +
                                 std::to_string(c.announced) + " bytes); " +
                                 (c.partWentOut ? "disconnecting" : "not sent");
        EXPECT_EQ(log.Lines(), Strings({line})) << c.what;
        if (c.partWentOut) {
            EXPECT_TRUE(client.WaitForStatus(SocketStatus::Disconnected)) << c.what;
            EXPECT_FALSE(client.Send("next")) << c.what;
            continue;
        }
        ASSERT_TRUE(client.Send("next")) << c.what;
        Bytes payload;
        ASSERT_TRUE(server.ReadFrame(payload)) << c.what;
        EXPECT_EQ(std::string(payload.begin(), payload.end()), "next") << c.what;
    }
}

TEST(ClientMisuse, DisconnectFromAStatusCallbackIsReported) {
    const vokra::test::ChildResult child = vokra::test::RunInChild([] {
        uint16_t port = 0;
        Fd listener = ListenRaw(port);
        ClientSocket client;
        client.SetStatusCallback([&](SocketStatus status) {
            if (status == SocketStatus::Connected) client.Disconnect();
        });
        client.Connect("127.0.0.1", port);
        Fd raw = AcceptRaw(listener.Get(), 2000);
        // The assertion ends the child within a moment; this only bounds a child it never ends,
        // long enough for a machine busy with the rest of the suite.
        std::this_thread::sleep_for(std::chrono::seconds(60));
    });
    EXPECT_EQ(child.signal, SIGILL) << child.out;
    EXPECT_NE(child.out.find("    Message:   ClientSocket::Disconnect must not be called from a TCP client callback.\n"),
              std::string::npos)
        << child.out;
}

}  // namespace
}  // namespace vokra::net::test

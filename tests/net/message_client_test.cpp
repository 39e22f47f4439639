// The message client: dispatch by type, dropped payloads and their log lines, statuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/message_peers.h"
#include "vokra_core/net/server_socket.h"

namespace vokra::net::test {
namespace {

using Strings = std::vector<std::string>;

// Builds the complete expected line, prefix included, because the tests compare whole log lines
// and not just the error text.
std::string ClientWarning(const std::string& error) {
    return "Warning [Client] Received an invalid network message. Ignoring. Error: " + error;
}

// A raw in-process server socket that hands the client hand-made payloads.
struct RawInProcServer {
    // The socket is started before the client connects to it. This client is the only connection
    // and has id 1, the id Send uses.
    RawInProcServer() {
        socket.StartInProc(4, "raw");
        peer.client.ConnectInProc(socket);
    }
    // The payload goes in without a length prefix; only the TCP tests wrap theirs in Frame().
    // Callers check the log and the recorder right after this returns, so they rely on in-process
    // delivery having finished by then.
    void Send(const Bytes& payload) { socket.SendTo(1, payload.data(), payload.size()); }

    // Declared before peer, so the client is destroyed first, while the socket it is connected to
    // still exists.
    ServerSocket socket;
    RecordingMessageClient peer;
};

TEST(MessageClientReceive, HandlersGetTheirTypesBothWays) {
    EchoServer echo;
    echo.server.StartInProc(4, "echo");
    RecordingMessageClient peer;
    peer.client.ConnectInProc(echo.server);
    ASSERT_EQ(peer.client.GetStatus(), SocketStatus::Connected);

    EXPECT_TRUE(peer.client.Send(MakeText("hello")));
    EXPECT_EQ(echo.texts.Entries(), Strings({"1:hello"}));
    EXPECT_TRUE(echo.server.SendTo(1, MakeText("back")));
    echo.server.Broadcast(MakeText("all"));
    EXPECT_EQ(peer.received.Entries(), Strings({"text:back", "text:all"}));

    // Values other than the expected ones, so the checks prove that the call overwrites both: an
    // in-process connection has an empty address and port 0.
    std::string address = "x";
    uint16_t port = 1;
    peer.client.GetServerAddress(address, port);
    EXPECT_EQ(address, "");
    EXPECT_EQ(port, 0);
}

TEST(MessageClientReceive, BadPayloadsAreDroppedWithAWarningAndTheConnectionStays) {
    // The payload is 23 bytes: 8 of type id, 8 of text length, 3 of text and 4 of number. Cutting
    // 2 leaves the number with half its bytes.
    const Bytes text = Payload(MakeText("abc", 4));
    struct Case { const char* name; Bytes payload; std::string line; };
    // The cases follow a payload's way through the client: size, type lookup, fields, leftover
    // bytes, handler. A bare Message is a full 8-byte id, so it passes the size check and fails
    // only because the peer never registers that type.
    const Case cases[] = {
        {"short", Bytes{1, 2, 3, 4, 5}, ClientWarning("Insufficient message size")},
        {"unregistered type", Payload(Message()), ClientWarning("Unknown message type")},
        {"cut inside a field", Bytes(text.begin(), text.end() - 2), ClientWarning("Malformed message payload")},
        {"one byte more", Concat({text, Bytes{0}}), ClientWarning("Trailing bytes in message payload")},
        {"reader throws", Payload(PoisonMessage()), ClientWarning("Malformed message payload")},
        {"handler throws", Payload(MakeText("throw")), ThrowingHandlerLine("[Client]")},
    };
    // One connection serves all cases, so harm done by an earlier payload would show in a later
    // one.
    RawInProcServer raw;
    for (const Case& c : cases) {
        // A new capture per case, so the comparison also proves that exactly one line was written.
        LogCapture log;
        raw.Send(c.payload);
        EXPECT_EQ(log.Lines(), Strings({c.line})) << c.name;
        EXPECT_EQ(raw.peer.client.GetStatus(), SocketStatus::Connected) << c.name;
    }
    // The intact payload is the only entry: the recording handler throws on "throw" before it adds
    // anything.
    raw.Send(text);
    EXPECT_EQ(raw.peer.received.Entries(), Strings({"text:abc"}));

    // The channel setting outlives this test, so it is switched back on right after the send.
    SetLogChannelEnabled(LogChannel::Warning, false);
    LogCapture log;
    raw.Send(Payload(Message()));
    SetLogChannelEnabled(LogChannel::Warning, true);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(MessageClientReceive, ATypeWithoutHandlerWritesAVerboseLineOnlyWhenEnabled) {
    RawInProcServer raw;
    EchoRequest request;
    {
        // The inner scope ends this capture before the second one starts.
        LogCapture log;
        // RegisterKnownTypes registers EchoRequest with an empty handler, so the type is known and
        // decodes, but nothing is there to call.
        raw.Send(Payload(request));
        EXPECT_TRUE(log.Lines().empty());
    }
    SetLogChannelEnabled(LogChannel::Verbose, true);
    LogCapture log;
    raw.Send(Payload(request));
    SetLogChannelEnabled(LogChannel::Verbose, false);
    EXPECT_EQ(log.Lines(), Strings({"Verbose [Client] Received a message of type vokra::net::test::EchoRequest, but "
                                    "no callback was registered for it. "}));
    EXPECT_EQ(raw.peer.received.Count(), 0u);
}

TEST(MessageClientReceive, OnlyRepliesWithIdZeroReachTheirHandler) {
    RawInProcServer raw;
    LogCapture log;
    // requestId keeps its default of 0, which marks a reply that belongs to no request and goes to
    // the handler.
    EchoReply reply;
    reply.value = 9;
    raw.Send(Payload(reply));
    // Nobody waits for request 5: dropped without a line, and never handed to the handler.
    reply.requestId = 5;
    raw.Send(Payload(reply));
    // The peer has a handler for OtherReply too, so dispatch by type alone would record "other:6"
    // here.
    OtherReply other;
    other.requestId = 6;
    raw.Send(Payload(other));
    EXPECT_EQ(raw.peer.received.Entries(), Strings({"reply:0:9"}));
    EXPECT_TRUE(log.Lines().empty());
}

TEST(MessageClientTcp, TheClientThreadSurvivesBadFrames) {
    RecordingMessageClient peer;
    uint16_t port = 0;
    Fd raw = AcceptFromRawServer(peer, port);
    ASSERT_TRUE(raw.IsOpen());

    LogCapture log;
    // All five frames go out in one write. Four are bad in different ways, {0xFF} being shorter
    // than a type id, and the valid one comes last as a marker.
    ASSERT_TRUE(WriteRaw(raw.Get(), Concat({Frame(Payload(PoisonMessage())), Frame(Payload(MakeText("throw"))),
                                           Frame(Payload(Message())), Frame({0xFF}), Frame(Payload(MakeText("ok")))})));
    // Frames are handled in order, so once "ok" is recorded the four warnings have been written
    // and the log needs no wait of its own.
    ASSERT_TRUE(peer.received.WaitForCount(1, 2000));
    EXPECT_EQ(peer.received.Entries(), Strings({"text:ok"}));
    EXPECT_EQ(log.Lines(), Strings({ClientWarning("Malformed message payload"), ThrowingHandlerLine("[Client]"),
                                    ClientWarning("Unknown message type"), ClientWarning("Insufficient message size")}));
    EXPECT_EQ(peer.client.GetStatus(), SocketStatus::Connected);

    std::string address;
    uint16_t serverPort = 0;
    peer.client.GetServerAddress(address, serverPort);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(serverPort, port);
}

// Large messages sent faster than the peer reads are queued in the blocks they were serialised
// in, the sender getting spare ones back: every frame still arrives whole, in order, with its
// own bytes, whatever the sizes before it.
TEST(MessageClientTcp, AStreamOfLargeMessagesArrivesWholeAndInOrder) {
    RecordingMessageClient peer;
    uint16_t port = 0;
    Fd raw = AcceptFromRawServer(peer, port);
    ASSERT_TRUE(raw.IsOpen());

    // Small messages follow large ones, such as 100 bytes after 3 MiB, so a reused block that kept
    // old content or its old size would show up.
    const size_t sizes[] = {size_t{3} << 20, size_t{1} << 20, size_t{3} << 20, 100, size_t{2} << 20, size_t{3} << 20};
    std::vector<std::string> texts;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        std::string text(sizes[i], static_cast<char>('a' + i));
        // Message 1 is 1 MiB of 'b' with a 'B' at offset 524288. The letter tells messages apart,
        // and the capital reveals bytes that were shifted or lost.
        text[sizes[i] / 2] = static_cast<char>('A' + i);
        texts.push_back(text);
        // Nothing reads the socket until this loop is done, so each Send has to succeed without
        // waiting for the peer.
        ASSERT_TRUE(peer.client.Send(MakeText(text, static_cast<int32_t>(i)))) << i;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        Bytes frame;
        ASSERT_TRUE(ReadFrame(raw.Get(), frame, kPeerWaitMs)) << i;
        EXPECT_TRUE(frame == Payload(MakeText(texts[i], static_cast<int32_t>(i)))) << i;
    }
}

// Read as they arrive, as on the server: every message from the server arrives whole, a long
// text straight from the socket into its own storage.
TEST(MessageClientTcp, LargeMessagesFromTheServerArriveWhole) {
    RecordingMessageClient peer;
    uint16_t port = 0;
    Fd raw = AcceptFromRawServer(peer, port);
    ASSERT_TRUE(raw.IsOpen());
    Bytes frames;
    Strings expected;
    for (const std::string& text : LargeTexts({size_t{5} << 20, 10, size_t{1} << 20, size_t{70} << 10})) {
        frames = Concat({frames, Frame(Payload(MakeText(text)))});
        expected.push_back("text:" + text);
    }
    // The frames are written back to back, so a 10-byte text sits between two large ones and its
    // frame need not start where a read starts.
    ASSERT_TRUE(WriteRaw(raw.Get(), frames));
    ASSERT_TRUE(peer.received.WaitForCount(expected.size(), kPeerWaitMs));
    const Strings received = peer.received.Entries();
    ASSERT_EQ(received.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(received[i] == expected[i]) << i;
}

TEST(MessageClientStatus, ForwardsEveryChangeToTheOwner) {
    EchoServer echo;
    echo.server.StartInProc(4, "echo");
    RecordingMessageClient peer;
    peer.client.ConnectInProc(echo.server);
    // Losing the server leaves the client in Disconnected; only its own Disconnect() below takes
    // it back to None.
    echo.server.Stop();
    EXPECT_EQ(peer.client.GetStatus(), SocketStatus::Disconnected);
    peer.client.Disconnect();
    EXPECT_EQ(peer.statuses.Entries(), Strings({"None", "Connected", "Disconnected", "None"}));

    Recorder replaced;
    peer.client.SetStatusCallback([&](SocketStatus status) { replaced.Add(StatusName(static_cast<int>(status))); });
    peer.client.Disconnect();
    EXPECT_EQ(replaced.Entries(), Strings({"None"}));
    // Still the four entries from before: a new callback replaces the old one instead of joining
    // it.
    EXPECT_EQ(peer.statuses.Count(), 4u);
    // The lambda refers to replaced, which is destroyed before peer, so it is removed while both
    // still exist.
    peer.client.SetStatusCallback({});
}

}  // namespace
}  // namespace vokra::net::test

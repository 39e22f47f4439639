// The message server: handlers with client ids, dropped payloads, sending to one or all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/message_peers.h"

namespace vokra::net::test {
namespace {

using Strings = std::vector<std::string>;

// The tests compare whole captured lines, so this text has to match the server's warning to the
// letter, with error as its varying tail.
std::string ServerWarning(const std::string& error) {
    return "Warning [Server] Received an invalid network message. Ignoring. Error: " + error;
}

TEST(MessageServerReceive, ATypeWithoutHandlerIsDroppedWithoutALine) {
    MessageServer server;
    RegisterKnownTypes(server);
    server.StartInProc(4, "quiet");
    RecordingMessageClient peer;
    peer.client.ConnectInProc(server);
    // Verbose is switched on around the send alone, so a line reported even at that level would be
    // captured and fail the check. It goes off again before the result is looked at.
    SetLogChannelEnabled(LogChannel::Verbose, true);
    LogCapture log;
    // Send reports true although nothing handles the text: its result says nothing about a handler
    // having run.
    EXPECT_TRUE(peer.client.Send(MakeText("unheard")));
    SetLogChannelEnabled(LogChannel::Verbose, false);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(MessageServerReceive, BadPayloadsOverTcpAreDroppedAndTheClientStays) {
    EchoServer echo;
    echo.server.Start(0, 4, "echo");
    Fd raw = JoinRawClient(echo);
    ASSERT_TRUE(raw.IsOpen());

    const Bytes text = Payload(MakeText("abc"));
    LogCapture log;
    // Six bad messages in the order of the expected log lines: an unregistered type, a poison
    // payload, a text whose handler throws, three bytes that are too few, a text without its last
    // byte, and a text with one byte too many. Every length prefix is right for the bytes behind
    // it, so the fault lies in the payload and the next frame can still be found.
    ASSERT_TRUE(WriteRaw(raw.Get(), Concat({Frame(Payload(Message())), Frame(Payload(PoisonMessage())),
                                           Frame(Payload(MakeText("throw"))), Frame({1, 2, 3}),
                                           Frame(Bytes(text.begin(), text.end() - 1)), Frame(Concat({text, {7}}))})));
    // Request 9 with value 1, by hand.
    const Bytes request = Concat({IdBytes("vokra::net::test::EchoRequest"), {9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}});
    ASSERT_TRUE(WriteRaw(raw.Get(), Frame(request)));
    Bytes reply;
    // The request goes last on the same connection, so its reply shows that the six frames before
    // it have been dealt with. Reading it first is what lets the log and the counts below be
    // checked without another wait.
    ASSERT_TRUE(ReadFrame(raw.Get(), reply, 5000));
    // After the type id come request number 9 in eight little-endian bytes and the answer in four:
    // value 1 comes back as 2.
    EXPECT_EQ(reply, Concat({IdBytes("vokra::net::test::EchoReply"), {9, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}}));
    EXPECT_EQ(log.Lines(), Strings({ServerWarning("Unknown message type"), ServerWarning("Malformed message payload"),
                                    ThrowingHandlerLine("[Server]"), ServerWarning("Insufficient message size"),
                                    ServerWarning("Malformed message payload"),
                                    ServerWarning("Trailing bytes in message payload")}));
    EXPECT_EQ(echo.texts.Count(), 0u);
    EXPECT_EQ(echo.server.GetClientIds().size(), 1u);
}

// Messages are read as their bytes arrive, a long text straight from the socket into its own
// storage: each arrives whole and in order, and a bad one among them is dropped once its bytes
// have come, the connection going on.
TEST(MessageServerReceive, LargeMessagesOverTcpArriveWholeAndInOrder) {
    EchoServer echo;
    echo.server.Start(0, 4, "echo");
    Fd raw = JoinRawClient(echo);
    ASSERT_TRUE(raw.IsOpen());
    // The sizes are 3 MiB, 100 bytes, 1 MiB and one byte, 300 KiB and 17 MiB. Long and short ones
    // alternate, so a long text that took a byte too many or too few would spoil the message right
    // behind it.
    const std::vector<std::string> texts =
        LargeTexts({size_t{3} << 20, 100, (size_t{1} << 20) + 1, size_t{300} << 10, size_t{17} << 20});
    Bytes frames;
    Strings expected;
    for (const std::string& text : texts) {
        frames = Concat({frames, Frame(Payload(MakeText(text)))});
        expected.push_back("1:" + text);
    }
    // The frame's length matches the shortened payload, so it is the text inside that runs out
    // early, not the stream. The "ok" behind it arrives only if the server stopped exactly at the
    // end of the cut frame.
    const Bytes cut = Payload(MakeText(texts[0]));
    frames = Concat({frames, Frame(Bytes(cut.begin(), cut.end() - 1)), Frame(Payload(MakeText("ok")))});
    expected.push_back("1:ok");
    LogCapture log;
    ASSERT_TRUE(WriteRaw(raw.Get(), frames));
    // Six entries are expected: the five texts and "ok". As "ok" was sent last, its arrival also
    // means the cut message has been dropped and its warning can be checked.
    ASSERT_TRUE(echo.texts.WaitForCount(expected.size(), kPeerWaitMs));
    const Strings received = echo.texts.Entries();
    ASSERT_EQ(received.size(), expected.size());
    // Comparing inside EXPECT_TRUE makes a failure print the index, where EXPECT_EQ would print
    // texts of many megabytes.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(received[i] == expected[i]) << i;
    EXPECT_EQ(log.Lines(), Strings({ServerWarning("Malformed message payload")}));
    EXPECT_EQ(echo.server.GetClientIds().size(), 1u);
}

// A message whose connection ends part way was never sent: nothing handles it, and nothing
// reports it as a bad message.
TEST(MessageServerReceive, AMessageCutShortIsNeitherHandledNorReported) {
    EchoServer echo;
    echo.server.Start(0, 4, "echo");
    Fd raw = JoinRawClient(echo);
    ASSERT_TRUE(raw.IsOpen());
    const Bytes text = Payload(MakeText(std::string(size_t{1} << 20, 'c')));
    LogCapture log;
    // The prefix announces the whole payload but only half of it follows, so the server is still
    // waiting for the rest when the connection ends.
    ASSERT_TRUE(WriteRaw(raw.Get(), Concat({LengthPrefix(static_cast<uint32_t>(text.size())),
                                           Bytes(text.begin(), text.begin() + text.size() / 2)})));
    raw.Reset();
    // The id going away shows that the server has noticed the end. Checked sooner, an empty log
    // and a zero count would prove nothing.
    EXPECT_TRUE(WaitFor([&] { return echo.server.GetClientIds().empty(); }, kPeerWaitMs));
    EXPECT_EQ(echo.texts.Count(), 0u);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(MessageServerReceive, HandlersSeeWhichClientSent) {
    EchoServer echo;
    echo.server.StartInProc(4, "echo");
    RecordingMessageClient first;
    RecordingMessageClient second;
    first.client.ConnectInProc(echo.server);
    second.client.ConnectInProc(echo.server);
    // The second client sends first, so ids given by order of sending would show: the entries must
    // carry 2 and then 1, the order of connecting. There is no wait, as in-process sends are
    // expected to be handled before Send returns.
    second.client.Send(MakeText("b"));
    first.client.Send(MakeText("a"));
    EXPECT_EQ(echo.texts.Entries(), Strings({"2:b", "1:a"}));
}

TEST(MessageServerSend, BroadcastReachesEveryClientAndSendToALeftClientFails) {
    EchoServer echo;
    echo.server.StartInProc(4, "echo");
    // With no client there is nobody to reach, and the text must not be kept for later: the exact
    // lists below would show "text:nobody" if it were.
    echo.server.Broadcast(MakeText("nobody"));

    RecordingMessageClient first;
    RecordingMessageClient second;
    first.client.ConnectInProc(echo.server);
    second.client.ConnectInProc(echo.server);
    echo.server.Broadcast(MakeText("all"));
    EXPECT_EQ(first.received.Entries(), Strings({"text:all"}));
    EXPECT_EQ(second.received.Entries(), Strings({"text:all"}));

    first.client.Disconnect();
    // Id 1 belonged to the client that left. The other keeps id 2 and can still be reached.
    EXPECT_FALSE(echo.server.SendTo(1, MakeText("late")));
    EXPECT_TRUE(echo.server.SendTo(2, MakeText("still")));
    EXPECT_EQ(second.received.Entries(), Strings({"text:all", "text:still"}));
}

TEST(MessageServerSend, SendToATcpClientThatJustLeftFails) {
    EchoServer echo;
    echo.server.Start(0, 4, "echo");
    RecordingMessageClient peer;
    peer.client.Connect("127.0.0.1", echo.server.GetPort());
    // The server takes a TCP client in on its own time, so the id has to be there before the first
    // element of the list is read.
    ASSERT_TRUE(WaitFor([&] { return echo.server.GetClientIds().size() == 1; }, 5000));
    const unsigned int id = echo.server.GetClientIds()[0];
    EXPECT_TRUE(echo.server.SendTo(id, MakeText("hi")));
    ASSERT_TRUE(peer.received.WaitForCount(1, 5000));
    peer.client.Disconnect();
    // The server learns of the disconnect only later, and until the id is gone a send to it might
    // still succeed.
    ASSERT_TRUE(WaitFor([&] { return echo.server.GetClientIds().size() == 0; }, 5000));
    EXPECT_FALSE(echo.server.SendTo(id, MakeText("gone")));
}

}  // namespace
}  // namespace vokra::net::test

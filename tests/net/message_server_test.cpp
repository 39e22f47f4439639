// The message server: handlers with client ids, dropped payloads, sending to one or all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/message_peers.h"

namespace vokra::net::test {
namespace {

using Strings = std::vector<std::string>;

std::string ServerWarning(const std::string& error) {
    return "Warning [Server] Received an invalid network message. Ignoring. Error: " + error;
}

TEST(MessageServerReceive, ATypeWithoutHandlerIsDroppedWithoutALine) {
    MessageServer server;
    RegisterKnownTypes(server);
    server.StartInProc(4, "quiet");
    RecordingMessageClient peer;
    peer.client.ConnectInProc(server);
    SetLogChannelEnabled(LogChannel::Verbose, true);
    LogCapture log;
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
    ASSERT_TRUE(WriteRaw(raw.Get(), Concat({Frame(Payload(Message())), Frame(Payload(PoisonMessage())),
                                           Frame(Payload(MakeText("throw"))), Frame({1, 2, 3}),
                                           Frame(Bytes(text.begin(), text.end() - 1)), Frame(Concat({text, {7}}))})));
    // Request 9 with value 1, by hand.
    const Bytes request = Concat({IdBytes("vokra::net::test::EchoRequest"), {9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}});
    ASSERT_TRUE(WriteRaw(raw.Get(), Frame(request)));
    Bytes reply;
    ASSERT_TRUE(ReadFrame(raw.Get(), reply, 5000));
    EXPECT_EQ(reply, Concat({IdBytes("vokra::net::test::EchoReply"), {9, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}}));
    EXPECT_EQ(log.Lines(), Strings({ServerWarning("Unknown message type"), ServerWarning("Malformed message payload"),
                                    ThrowingHandlerLine("[Server]"), ServerWarning("Insufficient message size"),
                                    ServerWarning("Malformed message payload"),
                                    ServerWarning("Trailing bytes in message payload")}));
    EXPECT_EQ(echo.texts.Count(), 0u);
    EXPECT_EQ(echo.server.GetClientIds().size(), 1u);
}

TEST(MessageServerReceive, HandlersSeeWhichClientSent) {
    EchoServer echo;
    echo.server.StartInProc(4, "echo");
    RecordingMessageClient first;
    RecordingMessageClient second;
    first.client.ConnectInProc(echo.server);
    second.client.ConnectInProc(echo.server);
    second.client.Send(MakeText("b"));
    first.client.Send(MakeText("a"));
    EXPECT_EQ(echo.texts.Entries(), Strings({"2:b", "1:a"}));
}

TEST(MessageServerSend, BroadcastReachesEveryClientAndSendToALeftClientFails) {
    EchoServer echo;
    echo.server.StartInProc(4, "echo");
    echo.server.Broadcast(MakeText("nobody"));

    RecordingMessageClient first;
    RecordingMessageClient second;
    first.client.ConnectInProc(echo.server);
    second.client.ConnectInProc(echo.server);
    echo.server.Broadcast(MakeText("all"));
    EXPECT_EQ(first.received.Entries(), Strings({"text:all"}));
    EXPECT_EQ(second.received.Entries(), Strings({"text:all"}));

    first.client.Disconnect();
    EXPECT_FALSE(echo.server.SendTo(1, MakeText("late")));
    EXPECT_TRUE(echo.server.SendTo(2, MakeText("still")));
    EXPECT_EQ(second.received.Entries(), Strings({"text:all", "text:still"}));
}

TEST(MessageServerSend, SendToATcpClientThatJustLeftFails) {
    EchoServer echo;
    echo.server.Start(0, 4, "echo");
    RecordingMessageClient peer;
    peer.client.Connect("127.0.0.1", echo.server.GetPort());
    ASSERT_TRUE(WaitFor([&] { return echo.server.GetClientIds().size() == 1; }, 5000));
    const unsigned int id = echo.server.GetClientIds()[0];
    EXPECT_TRUE(echo.server.SendTo(id, MakeText("hi")));
    ASSERT_TRUE(peer.received.WaitForCount(1, 5000));
    peer.client.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return echo.server.GetClientIds().size() == 0; }, 5000));
    EXPECT_FALSE(echo.server.SendTo(id, MakeText("gone")));
}

}  // namespace
}  // namespace vokra::net::test

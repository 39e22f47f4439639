// The socket fronts: neutral answers without a transport, the status callback and misuse.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "net/net_test_support.h"
#include "net/recording_sockets.h"
#include "support/child_process.h"
#include "vokra_core/net/net.h"

namespace vokra::net::test {
namespace {

using Strings = std::vector<std::string>;
using vokra::test::ChildResult;
using vokra::test::RunInChild;

TEST(Sockets, NeverStartedSocketsGiveNeutralAnswers) {
    Initialize();
    ServerSocket server;
    EXPECT_EQ(server.GetPort(), 0);
    EXPECT_FALSE(server.SendTo(1, "x", 1));
    EXPECT_TRUE(server.GetClientIds().empty());
    server.Broadcast("x", 1);
    server.SetLabel("nobody hears");
    server.Stop();

    ClientSocket client;
    EXPECT_EQ(client.GetStatus(), SocketStatus::None);
    EXPECT_FALSE(client.Send("x", 1));
    std::string address = "junk";
    uint16_t port = 9;
    client.GetServerAddress(address, port);
    EXPECT_EQ(address, "");
    EXPECT_EQ(port, 0);
}

TEST(Sockets, EveryDisconnectReportsNone) {
    RecordingClient client;
    client.socket.Disconnect();
    client.socket.Disconnect();
    EXPECT_EQ(client.statuses.Entries(), Strings({"None", "None"}));
    // The callback can be replaced and emptied.
    client.socket.SetStatusCallback({});
    client.socket.Disconnect();
    EXPECT_EQ(client.statuses.Count(), 2u);
}

TEST(Sockets, ClientVersionIsFixedFromConnectUntilDisconnect) {
    const ChildResult misuse = RunInChild([] {
        ClientSocket client;
        client.Connect("127.0.0.1", 9);  // still attempting when the version changes
        client.SetVersion(3);
    });
    EXPECT_EQ(misuse.signal, SIGILL) << misuse.out;
    EXPECT_NE(misuse.out.find("    Message:   ClientSocket::SetVersion must be called before Connect / ConnectInProc\n"),
              std::string::npos)
        << misuse.out;
    EXPECT_NE(misuse.out.find("    Expected:  (!_impl->connectionStarted)\n"), std::string::npos) << misuse.out;

    const ChildResult allowed = RunInChild([] {
        ClientSocket client;
        client.SetVersion(2);
        client.Connect("127.0.0.1", 9);
        client.Disconnect();
        client.SetVersion(3);
    });
    EXPECT_TRUE(allowed.exited) << allowed.out;
    EXPECT_EQ(allowed.exitCode, 0);
}

TEST(Sockets, DestroyingAConnectedClientEndsItsConnection) {
    RecordingServer server;
    server.socket.Start(0, 4, "lifetime");
    {
        ClientSocket client;
        client.Connect("127.0.0.1", server.socket.GetPort());
        ASSERT_TRUE(server.events.WaitForCount(1, 3000));
    }
    EXPECT_TRUE(server.events.WaitForCount(2, 2000));
    EXPECT_EQ(server.events.Entries(), Strings({"connected 1", "gone 1"}));
}

TEST(Sockets, ClientAndServerOverTcp) {
    RecordingServer server(42);
    server.socket.SetReceiveCallback([&](uint32_t id, const uint8_t* data, uint64_t size) {
        server.received.Add(std::to_string(id) + ":" + Describe(data, size));
        server.socket.SendTo(id, data, size);  // echo from the receive thread
    });
    server.socket.Start(0, 4, "echo");
    RecordingClient client(42);
    client.socket.Connect("127.0.0.1", server.socket.GetPort());
    EXPECT_TRUE(client.Send("ping"));
    EXPECT_TRUE(client.Send(""));
    ASSERT_TRUE(client.received.WaitForCount(2, 3000));
    EXPECT_EQ(client.received.Entries(), Strings({"ping", ""}));
    EXPECT_EQ(server.received.Entries(), Strings({"1:ping", "1:"}));
    server.socket.Stop();
    EXPECT_TRUE(client.WaitForStatus(SocketStatus::Disconnected));
    EXPECT_EQ(client.statuses.Entries(), Strings({"None", "Connecting", "Connected", "Disconnected"}));
}

}  // namespace
}  // namespace vokra::net::test

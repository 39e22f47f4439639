// The socket fronts: neutral answers without a transport, the status callback and misuse.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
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
    // Starts with junk in both outputs, to show that GetServerAddress overwrites them with "" and
    // 0 when there is no connection, rather than leaving them as they were.
    std::string address = "junk";
    uint16_t port = 9;
    client.GetServerAddress(address, port);
    EXPECT_EQ(address, "");
    EXPECT_EQ(port, 0);
}

TEST(Sockets, EveryDisconnectReportsNone) {
    RecordingClient client;
    // Neither call has a connection to end, yet each one reports None, so a callback must be ready
    // for the same status twice in a row.
    client.socket.Disconnect();
    client.socket.Disconnect();
    EXPECT_EQ(client.statuses.Entries(), Strings({"None", "None"}));
    // The callback can be replaced and emptied.
    client.socket.SetStatusCallback({});
    client.socket.Disconnect();
    EXPECT_EQ(client.statuses.Count(), 2u);
}

TEST(Sockets, ClientVersionIsFixedFromConnectUntilDisconnect) {
    // The misuse ends its process with SIGILL, so it runs in a child whose signal and output the
    // test can examine.
    const ChildResult misuse = RunInChild([] {
        ClientSocket client;
        client.Connect("127.0.0.1", 9);  // still attempting when the version changes
        client.SetVersion(3);
    });
    EXPECT_EQ(misuse.signal, SIGILL) << misuse.out;
    EXPECT_NE(misuse.out.find("    Message:   ClientSocket::SetVersion must be called before Connect / ConnectInProc\n"),
              std::string::npos)
        << misuse.out;
    // The condition is compared as source text, so renaming the member or rewording the assertion
    // means changing this line too.
    EXPECT_NE(misuse.out.find("    Expected:  (!_impl->connectionStarted)\n"), std::string::npos) << misuse.out;

    const ChildResult allowed = RunInChild([] {
        ClientSocket client;
        client.SetVersion(2);
        client.Connect("127.0.0.1", 9);
        client.Disconnect();
        // Disconnect opens the version to change again, which is why this call ends in a normal
        // exit where the one above did not.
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
        // The server must have reported the client before the scope ends; the destructor alone,
        // without a Disconnect, then has to bring about the "gone 1" event.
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
    // Sent without waiting for Connected: a message is accepted while the connection is still
    // being made and goes out later.
    EXPECT_TRUE(client.Send("ping"));
    // An empty message is a frame like any other and must arrive as an entry of its own, not
    // vanish.
    EXPECT_TRUE(client.Send(""));
    ASSERT_TRUE(client.received.WaitForCount(2, 3000));
    EXPECT_EQ(client.received.Entries(), Strings({"ping", ""}));
    // The callback records before it echoes, so once the client holds both echoes the server's
    // entries are complete and need no wait.
    EXPECT_EQ(server.received.Entries(), Strings({"1:ping", "1:"}));
    server.socket.Stop();
    EXPECT_TRUE(client.WaitForStatus(SocketStatus::Disconnected));
    EXPECT_EQ(client.statuses.Entries(), Strings({"None", "Connecting", "Connected", "Disconnected"}));
}

// Start-up failures, forced by leaving too few descriptors in a child process.
TEST(Sockets, StartUpFailuresAreLoggedAndReportedThroughResults) {
    // The expected lines are the captured log first and then the string that the body returns.
    struct Case { const char* name; int freeDescriptors; std::function<std::string()> body; Strings expected; };
    auto startServer = [] {
        ServerSocket server;
        server.Start(0, 4, "x");
        return "port " + std::to_string(server.GetPort());
    };
    // A pipe takes two descriptors. With one free the wake pipe already fails; with two it
    // succeeds and uses up both, so the server's socket is the next to fail.
    const Case cases[] = {
        {"server without wake pipe", 1, startServer,
         {"Info vokra::net: wake pipe unavailable; not hosting", "port 0"}},
        {"server without socket", 2, startServer,
         {"Info vokra::net: failed to create server socket; not hosting", "port 0"}},
        {"client without wake pipe", 1,
         [] {
             RecordingClient client;
             client.socket.Connect("127.0.0.1", 9);
             std::string result = std::string(StatusName(static_cast<int>(client.socket.GetStatus()))) +
                                  (client.Send("x") ? " sends" : " refuses");
             // Appends the statuses in order. The failed client gives "Disconnected refuses None
             // Disconnected", without a Connecting, since it never gets as far as an attempt.
             for (const std::string& status : client.statuses.Entries()) result += " " + status;
             return result;
         },
         {"Warning vokra::net: wake pipe unavailable; cannot connect", "Disconnected refuses None Disconnected"}},
    };
    for (const Case& c : cases) {
        const ChildResult child = RunInChild([&] {
            // A first run with descriptors to spare, so that the sanitizers' own bookkeeping for
            // these types is done before none are left for it.
            c.body();
            // Created after the trial run, so that only what the limited run logs is compared.
            LogCapture log;
            std::string result;
            {
                const FreeDescriptorLimit limit(c.freeDescriptors);
                // This line is in no expected output, so a limit that could not be set fails the
                // case instead of letting it pass untested.
                if (!limit.IsSet()) std::printf("cannot set the limit\n");
                result = c.body();
            }
            for (const std::string& line : log.Lines()) std::printf("%s\n", line.c_str());
            std::printf("%s\n", result.c_str());
        });
        EXPECT_TRUE(child.exited && child.exitCode == 0) << c.name << child.out << child.err;
        std::string expected;
        for (const std::string& line : c.expected) expected += line + "\n";
        // The whole output is compared, so an additional log line fails the case just as a missing
        // one does.
        EXPECT_EQ(child.out, expected) << c.name;
    }
}

}  // namespace
}  // namespace vokra::net::test

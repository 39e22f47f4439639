// The in-process transport: deliveries on the sending thread, sends made inside a delivery
// queued until it returns, joins, leaves and teardown.

#include <gtest/gtest.h>

#include <csignal>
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

// One ordered trace of everything both sides see, so that interleavings show.
struct Trace {
    Recorder entries;
    void Add(const std::string& entry) { entries.Add(entry); }
    Strings Get() const { return entries.Entries(); }
};

// A server and clients whose callbacks all write to one trace.
struct InProcWorld {
    // The defaults fit most tests: room for eight clients, and version 0 on both sides, so joins
    // succeed unless a test asks for a mismatch.
    explicit InProcWorld(int maxClients = 8, uint64_t version = 0) {
        server.SetVersion(version);
        server.SetClientEventCallback([this](uint32_t id, int32_t event) {
            trace.Add(std::string(event == kClientEventConnected ? "connected " : "gone ") + std::to_string(id));
            // The hook is looked up at call time, so a test can set it after construction. It runs
            // after the entry is recorded, so whatever it causes shows up behind "connected 1" in
            // the trace.
            if (onEvent) onEvent(id, event);
        });
        server.SetReceiveCallback([this](uint32_t id, const uint8_t* data, uint64_t size) {
            // The payload comes as a pointer and a length with no promise of a terminator, so the
            // text is built from both.
            const std::string text(reinterpret_cast<const char*>(data), size);
            trace.Add("server got " + std::to_string(id) + ":" + text);
            if (onReceive) onReceive(id, text);
            // Together with the "server got" entry this brackets the handler. Anything traced
            // between the two happened while the handler was still running, which is how the tests
            // tell a nested delivery from a queued one.
            trace.Add("server handler returns");
        });
        // Started last, so both callbacks are in place before a client can join.
        server.StartInProc(maxClients, "inproc");
    }

    // Creates a client wired to the trace but leaves connecting to the test. The reference stays
    // valid when more clients are added, because the vector holds pointers and growing it does not
    // move the sockets.
    ClientSocket& AddClient(uint64_t version = 0) {
        clients.push_back(std::make_unique<ClientSocket>());
        ClientSocket& client = *clients.back();
        // Taken after the push, so trace names start at client1. This number follows the order of
        // AddClient calls and is not the server's id; the two can differ, for example after a
        // refused join or a server restart.
        const size_t index = clients.size();
        client.SetVersion(version);
        client.SetStatusCallback([this, index](SocketStatus status) {
            trace.Add("client" + std::to_string(index) + " " + StatusName(static_cast<int>(status)));
        });
        client.SetReceiveCallback([this, index](const uint8_t* data, uint64_t size) {
            trace.Add("client" + std::to_string(index) + " got " + std::string(reinterpret_cast<const char*>(data), size));
        });
        return client;
    }

    Trace trace;
    std::function<void(uint32_t, int32_t)> onEvent;
    std::function<void(uint32_t, const std::string&)> onReceive;
    // Declared after the trace, so the clients are destroyed before the trace their callbacks
    // write to.
    std::vector<std::unique_ptr<ClientSocket>> clients;
    ServerSocket server;  // last: destroyed first, while the trace and the handlers still exist
};

TEST(InProc, JoinWelcomesWithinConnectInProc) {
    InProcWorld world;
    world.onEvent = [&](uint32_t id, int32_t event) {
        // The hook also fires when a client leaves, so the check keeps it from sending a welcome
        // to one that is going away.
        if (event == kClientEventConnected) world.server.SendTo(id, "welcome", 7);
    };
    ClientSocket& client = world.AddClient();
    client.ConnectInProc(world.server);
    // Read straight after ConnectInProc with no waiting: the client is Connected before the server
    // hears of it, and the welcome sent inside the server's event has arrived by the time the call
    // returns.
    EXPECT_EQ(world.trace.Get(), Strings({"client1 None", "client1 Connected", "connected 1", "client1 got welcome"}));
    EXPECT_EQ(client.GetStatus(), SocketStatus::Connected);
    EXPECT_EQ(world.server.GetPort(), 0);
    // Both outputs start with wrong values, so the checks below prove that GetServerAddress
    // overwrites them.
    std::string address = "junk";
    uint16_t port = 5;
    client.GetServerAddress(address, port);
    EXPECT_EQ(address, "");
    EXPECT_EQ(port, 0);
}

TEST(InProc, DeliveriesRunOnTheSendingThread) {
    InProcWorld world;
    ClientSocket& client = world.AddClient();
    client.ConnectInProc(world.server);
    // A default id matches no running thread, so the comparison also fails if the handler never
    // runs.
    std::thread::id seen;
    world.onReceive = [&](uint32_t, const std::string&) { seen = std::this_thread::get_id(); };
    std::thread sender([&] {
        EXPECT_TRUE(client.Send("x", 1));
        EXPECT_EQ(seen, std::this_thread::get_id());
    });
    sender.join();
}

TEST(InProc, AnswersFromAHandlerArriveAfterItReturnsInOrder) {
    InProcWorld world;
    ClientSocket& client = world.AddClient();
    client.ConnectInProc(world.server);
    world.onReceive = [&](uint32_t id, const std::string&) {
        // A true result here means the message was accepted, not that it was delivered: "client1
        // got a" is traced after the handler has returned.
        EXPECT_TRUE(world.server.SendTo(id, "a", 1));
        EXPECT_TRUE(world.server.SendTo(id, "b", 1));
        world.trace.Add("handler sent");
    };
    EXPECT_TRUE(client.Send("ask", 3));
    world.trace.Add("Send returned");
    const Strings trace = world.trace.Get();
    // A successful join leaves three entries (None, Connected, "connected 1"), which the offset of
    // 3 skips.
    EXPECT_EQ(Strings(trace.begin() + 3, trace.end()),
              Strings({"server got 1:ask", "handler sent", "server handler returns", "client1 got a", "client1 got b",
                       "Send returned"}));
}

TEST(InProc, ClientSendingFromItsReceiveCallbackIsQueued) {
    InProcWorld world;
    ClientSocket& client = world.AddClient();
    client.ConnectInProc(world.server);
    // Replaces the tracing callback from AddClient, so no "client1 got hello" entry appears.
    client.SetReceiveCallback([&](const uint8_t*, uint64_t) {
        world.trace.Add("client callback");
        EXPECT_TRUE(client.Send("reply", 5));
        world.trace.Add("client callback returns");
    });
    // The reply is queued during the callback but still handled before SendTo returns, so the
    // trace can be read at once.
    EXPECT_TRUE(world.server.SendTo(1, "hello", 5));
    const Strings trace = world.trace.Get();
    EXPECT_EQ(Strings(trace.begin() + 3, trace.end()),
              Strings({"client callback", "client callback returns", "server got 1:reply", "server handler returns"}));
}

TEST(InProc, BroadcastFromAHandlerSkipsAClientThatLeftMeanwhile) {
    InProcWorld world;
    // Three joins of three entries each give the offset of 9 used below, and the ids 1 to 3 match
    // the client numbers.
    for (int i = 0; i < 3; ++i) world.AddClient().ConnectInProc(world.server);
    world.onReceive = [&](uint32_t, const std::string& text) {
        if (text != "go") return;
        world.server.Broadcast("news", 4);
        // Client 2 leaves on another thread before the queued entries run.
        std::thread leaver([&] { world.clients[1]->Disconnect(); });
        // Joining inside the handler makes the order fixed: the leave is complete while the
        // broadcast entries still wait. It also shows that another thread can disconnect during a
        // running handler without blocking on it.
        leaver.join();
    };
    world.clients[0]->Send("go", 2);
    const Strings trace = world.trace.Get();
    EXPECT_EQ(Strings(trace.begin() + 9, trace.end()),
              Strings({"server got 1:go", "gone 2", "client2 None", "server handler returns", "client1 got news",
                       "client3 got news"}));
}

TEST(InProc, RefusedJoinsEndDisconnectedWithoutEvent) {
    // joinedBefore is the number of clients that join successfully first. In the full server case
    // two clients fill a maximum of 2, and the third is the one refused.
    struct Case { const char* name; int maxClients; uint64_t serverVersion; uint64_t clientVersion; int joinedBefore; };
    const Case cases[] = {
        {"different version", 4, 1, 2, 0},
        {"maximum of zero", 0, 0, 0, 0},
        {"full server", 2, 0, 0, 2},
    };
    for (const Case& c : cases) {
        InProcWorld world(c.maxClients, c.serverVersion);
        for (int i = 0; i < c.joinedBefore; ++i) world.AddClient(c.clientVersion).ConnectInProc(world.server);
        // Marks where the refused join starts: entry 6 in the full server case (two joins of three
        // entries), entry 0 in the others.
        const size_t before = world.trace.Get().size();
        ClientSocket& refused = world.AddClient(c.clientVersion);
        refused.ConnectInProc(world.server);
        const std::string name = "client" + std::to_string(world.clients.size());
        const Strings trace = world.trace.Get();
        EXPECT_EQ(Strings(trace.begin() + before, trace.end()), Strings({name + " None", name + " Disconnected"}))
            << c.name;
        EXPECT_FALSE(refused.Send("x", 1)) << c.name;
        EXPECT_EQ(world.server.GetClientIds().size(), static_cast<size_t>(c.joinedBefore)) << c.name;
    }
}

TEST(InProc, IdsCountUpAndAreNotReused) {
    InProcWorld world;
    ClientSocket& first = world.AddClient();
    ClientSocket& second = world.AddClient();
    first.ConnectInProc(world.server);
    second.ConnectInProc(world.server);
    first.Disconnect();
    // On an ordinary leave the server's event comes first and the client's own None last, so they
    // are checked from the end backwards.
    EXPECT_EQ(world.trace.Get().back(), "client1 None");
    EXPECT_EQ(world.trace.Get()[world.trace.Get().size() - 2], "gone 1");
    const DynamicArray<uint32_t> ids = world.server.GetClientIds();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], 2u);
    world.AddClient().ConnectInProc(world.server);
    EXPECT_EQ(world.trace.Get().back(), "connected 3");
    EXPECT_FALSE(world.server.SendTo(1, "x", 1));
    EXPECT_TRUE(world.server.SendTo(3, "x", 1));

    // A new transport numbers from 1 again.
    world.server.StartInProc(8, "again");
    // The fourth client of this world, yet it gets id 1, because ids belong to the transport and
    // not to the client.
    world.AddClient().ConnectInProc(world.server);
    EXPECT_EQ(world.trace.Get().back(), "connected 1");
}

TEST(InProc, StoppingReportsEveryClientGoneThenDisconnectsThem) {
    InProcWorld world;
    ClientSocket& first = world.AddClient();
    ClientSocket& second = world.AddClient();
    first.ConnectInProc(world.server);
    second.ConnectInProc(world.server);
    const size_t before = world.trace.Get().size();
    world.server.Stop();
    const Strings trace = world.trace.Get();
    // Both "gone" entries come before either client turns Disconnected, so the events are not
    // interleaved client by client.
    EXPECT_EQ(Strings(trace.begin() + before, trace.end()),
              Strings({"gone 1", "gone 2", "client1 Disconnected", "client2 Disconnected"}));
    EXPECT_FALSE(first.Send("x", 1));
    EXPECT_EQ(first.GetStatus(), SocketStatus::Disconnected);
    // Leaving a server that has gone reports nothing more than the client's own None.
    first.Disconnect();
    EXPECT_EQ(world.trace.Get().back(), "client1 None");
}

TEST(InProc, JoiningAStoppedServerEndsDisconnected) {
    // Never started, so there is no transport to join.
    ServerSocket server;
    RecordingClient client;
    client.socket.ConnectInProc(server);
    EXPECT_EQ(client.statuses.Entries(), Strings({"None", "Disconnected"}));
    EXPECT_FALSE(client.Send("x"));
}

TEST(InProc, LastReferenceDroppedInsideADeliveryTearsDownAfterIt) {
    // A delivery still runs on this thread when another thread disconnects its target: the
    // target's teardown (which reports to the server) must wait until the delivery is over.
    InProcWorld world;
    ClientSocket& client = world.AddClient();
    client.ConnectInProc(world.server);
    client.SetReceiveCallback([&](const uint8_t*, uint64_t) {
        // The leave needs its own thread, since calling Disconnect from the callback's own thread
        // is a reported misuse (see the InProcMisuse cases).
        std::thread leaver([&] { client.Disconnect(); });
        leaver.join();
        world.trace.Add("callback returns");
    });
    world.server.SendTo(1, "direct", 6);
    Strings trace = world.trace.Get();
    // The client's None is traced during the callback, but "gone 1" waits until it returns. In an
    // ordinary leave the two come in the opposite order.
    EXPECT_EQ(Strings(trace.begin() + 3, trace.end()), Strings({"client1 None", "callback returns", "gone 1"}));

    // The same through a queued delivery.
    world.onReceive = [&](uint32_t id, const std::string&) { world.server.SendTo(id, "bye", 3); };
    // Gets id 2, as id 1 is not reused after the first client left.
    ClientSocket& other = world.AddClient();
    other.ConnectInProc(world.server);
    other.SetReceiveCallback([&](const uint8_t*, uint64_t) {
        std::thread leaver([&] { other.Disconnect(); });
        leaver.join();
        world.trace.Add("queued callback returns");
    });
    const size_t before = world.trace.Get().size();
    other.Send("ask", 3);
    trace = world.trace.Get();
    EXPECT_EQ(Strings(trace.begin() + before, trace.end()),
              Strings({"server got 2:ask", "server handler returns", "client2 None", "queued callback returns",
                       "gone 2"}));
}

TEST(InProcMisuse, PreconditionsAreReported) {
    // Each misuse runs in a child process because the failed assertion ends it with a signal. The
    // fields expected and message hold the condition and the text that the report must contain.
    struct Case { const char* name; std::function<void()> misuse; const char* expected; const char* message; };
    const Case cases[] = {
        {"Stop from a callback",
         [] {
             ServerSocket server;
             server.SetReceiveCallback([&](uint32_t, const uint8_t*, uint64_t) { server.Stop(); });
             server.StartInProc(2, "x");
             ClientSocket client;
             client.ConnectInProc(server);
             // Delivery happens on this thread, so the server's callback, and the Stop inside it,
             // run within this Send.
             client.Send("x", 1);
         },
         "!InInProcCallback()", "ServerSocket::Stop must not be called from a net callback."},
        {"Disconnect from a callback",
         [] {
             ServerSocket server;
             server.StartInProc(2, "x");
             ClientSocket client;
             client.SetReceiveCallback([&](const uint8_t*, uint64_t) { client.Disconnect(); });
             client.ConnectInProc(server);
             server.Broadcast("x", 1);
         },
         "!InInProcCallback()", "ClientSocket::Disconnect must not be called from a net callback."},
        {"ConnectInProc to a TCP server",
         [] {
             ServerSocket server;
             server.Start(0, 2, "x");
             ClientSocket client;
             client.ConnectInProc(server);
         },
         "serverTransport == nullptr || inProc != nullptr",
         "ClientSocket::ConnectInProc requires an in-process server (ServerSocket::StartInProc); a TCP server "
         "(ServerSocket::Start) cannot be connected to in-process."},
    };
    for (const Case& c : cases) {
        const ChildResult child = RunInChild(c.misuse);
        EXPECT_EQ(child.signal, SIGILL) << c.name << child.out;
        // The label and the line end are part of the search, so a message with extra text after it
        // does not match.
        EXPECT_NE(child.out.find(std::string("    Message:   ") + c.message + "\n"), std::string::npos) << child.out;
        EXPECT_NE(child.out.find(std::string("    Expected:  (") + c.expected + ")\n"), std::string::npos) << child.out;
    }
}

TEST(InProcMisuse, TcpServerRefusedWhenTheAssertionIsAnsweredFalse) {
    const ChildResult child = RunInChild([] {
        // With a handler that returns false, execution continues past the failed assertion, so
        // ConnectInProc has to refuse the server itself. Replacing the handler in a child keeps it
        // from affecting other tests.
        vokra::assert_impl::GetOnAssertFnRef() = [](const char*, const char*, const char*, int) { return false; };
        ServerSocket server;
        server.Start(0, 2, "x");
        RecordingClient client;
        client.socket.ConnectInProc(server);
        // The child's recorded statuses are out of the parent's reach, so the last one is passed
        // back as output. The exact comparison below also rules out any other output.
        std::printf("%s\n", client.statuses.Entries().back().c_str());
    });
    EXPECT_TRUE(child.exited) << child.out;
    EXPECT_EQ(child.out, "Disconnected\n");
}

}  // namespace
}  // namespace vokra::net::test

// The protocol version: a hash of the registered types' descriptions that keeps apart peers
// which do not share the same message types.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/message_peers.h"
#include "vazoreva/type_description.h"

namespace vokra::net::test {
namespace {

using Strings = std::vector<std::string>;

TEST(ProtocolVersion, OfNoTypesIsTheHashOfAnEmptyObject) {
    MessageClient client;
    MessageServer server;
    // The literal pins the value: comparing only computed hashes would not notice the hash
    // function changing for both sides at once.
    EXPECT_EQ(client.ComputeProtocolHash(), 0x618bba80173b0b75ull);
    EXPECT_EQ(server.ComputeProtocolHash(), 0x618bba80173b0b75ull);
    // Length 2 covers the two braces and leaves out the terminating zero.
    EXPECT_EQ(VAzoreva::CalcHash64("{}", 2), 0x618bba80173b0b75ull);
}

TEST(ProtocolVersion, IsTheHashOfTheCompactDescription) {
    MessageClient client;
    // An empty handler is enough: registering the type is what brings it into the hash.
    client.Register<TextMessage>({});
    const VAzoreva::TypeInfo* types[] = {&TextMessage::GetTypeInfo()};
    const std::string compact = VAzoreva::TypeInfoListToJson(types, 1, false);
    const std::string pretty = VAzoreva::TypeInfoListToJson(types, 1, true);
    EXPECT_EQ(client.ComputeProtocolHash(), VAzoreva::CalcHash64(compact.data(), compact.size()));
    // Layout is part of the hashed bytes, so the indented form of the same description must give
    // another value. Peers agree only if both hash the compact form.
    EXPECT_NE(client.ComputeProtocolHash(), VAzoreva::CalcHash64(pretty.data(), pretty.size()));
}

TEST(ProtocolVersion, DependsOnTheSetOfTypesOnly) {
    // Handlers and order play no part; client and server agree on the same set.
    RecordingMessageClient withHandlers;
    MessageClient reversed;
    reversed.Register<PoisonMessage>({});
    reversed.Register<OtherReply>({});
    reversed.Register<EchoReply>({});
    reversed.Register<EchoRequest>({});
    reversed.Register<TextMessage>({});
    EchoServer echo;
    const uint64_t version = withHandlers.client.ComputeProtocolHash();
    EXPECT_EQ(reversed.ComputeProtocolHash(), version);
    EXPECT_EQ(echo.server.ComputeProtocolHash(), version);
    EXPECT_EQ(withHandlers.client.ComputeProtocolHash(), version) << "computed again, the same";

    MessageClient withBase;
    RegisterKnownTypes(withBase);
    withBase.Register<Message>({});
    MessageClient textOnly;
    textOnly.Register<TextMessage>({});
    // Without a set that differs, the equalities above would also hold for a hash that ignored the
    // types altogether.
    EXPECT_NE(textOnly.ComputeProtocolHash(), version);
    // A base is already described through the types derived from it.
    EXPECT_EQ(withBase.ComputeProtocolHash(), version);
}

// A server that knows only TextMessage and a client that knows every test type.
struct MismatchedPeers {
    MismatchedPeers() {
        server.Register<TextMessage>([this](unsigned int, TextMessage&& message) { texts.Add(Text(message.text)); });
        // Computed after Register, since the hash covers the types known at the time of the call,
        // and set before either peer starts or connects. The client's types are registered by its
        // own constructor, which has run before this body.
        server.SetVersion(server.ComputeProtocolHash());
        server.SetClientEventCallback([this](unsigned int, int32_t event) { events.Add(std::to_string(event)); });
        peer.client.SetVersion(peer.client.ComputeProtocolHash());
    }
    // The recorders are declared ahead of the server and so are destroyed after it, which keeps
    // them valid for callbacks that run while it shuts down.
    Recorder events;
    Recorder texts;
    MessageServer server;
    RecordingMessageClient peer;
};

TEST(ProtocolVersion, TcpPeersWithDifferentVersionsNeverExchangeAMessage) {
    MismatchedPeers peers;
    peers.server.Start(0, 4, "versions");
    peers.peer.client.Connect("127.0.0.1", peers.server.GetPort());
    ASSERT_TRUE(peers.peer.WaitForStatus(SocketStatus::Disconnected));
    // Over TCP the client does pass through Connected before it is turned away, so that status
    // alone does not prove that the versions agree.
    EXPECT_EQ(peers.peer.statuses.Entries(), Strings({"None", "Connecting", "Connected", "Disconnected"}));
    EXPECT_FALSE(peers.peer.client.Send(MakeText("refused")));
    // No event at all, not even a connect followed by a disconnect: the server never presents the
    // refused peer as a client.
    EXPECT_EQ(peers.events.Count(), 0u);
    EXPECT_EQ(peers.texts.Count(), 0u);
}

TEST(ProtocolVersion, InProcessPeersWithDifferentVersionsNeverConnect) {
    MismatchedPeers peers;
    peers.server.StartInProc(4, "versions");
    peers.peer.client.ConnectInProc(peers.server);
    // Read without waiting, as an in-process mismatch is expected to be settled by the time
    // ConnectInProc returns.
    EXPECT_EQ(peers.peer.client.GetStatus(), SocketStatus::Disconnected);
    EXPECT_FALSE(peers.peer.client.Send(MakeText("refused")));
    EXPECT_EQ(peers.events.Count(), 0u);
    EXPECT_TRUE(peers.server.GetClientIds().empty());
}

TEST(ProtocolVersion, PeersWithTheSameTypesTalk) {
    EchoServer echo;
    // The counterpart to the refusals above: both sides compute their hash from the same set of
    // types, and a request then goes through. Each version is set before its side starts or
    // connects.
    echo.server.SetVersion(echo.server.ComputeProtocolHash());
    echo.server.Start(0, 4, "versions");
    RecordingMessageClient peer;
    peer.client.SetVersion(peer.client.ComputeProtocolHash());
    peer.client.Connect("127.0.0.1", echo.server.GetPort());
    ASSERT_TRUE(peer.WaitForStatus(SocketStatus::Connected));
    EchoRequest request;
    request.value = 1;
    Error error;
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's arguments. The echo server answers value 1 with 2.
    EXPECT_EQ((peer.client.SendRequest<EchoRequest, EchoReply>(request, error, 5.0).value), 2u);
    EXPECT_TRUE(error.IsOK());
}

}  // namespace
}  // namespace vokra::net::test

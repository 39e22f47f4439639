// Server discovery over UDP, with raw datagram peers on either side. Probes also go to the
// limited broadcast address, so these tests run only where nothing can leave the machine.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/net_test_support.h"
#include "net/recording_sockets.h"
#include "support/child_process.h"
#include "support/discovery_peer.h"
#include "support/private_network.h"
#include "vokra_core/net/server_discovery.h"

namespace vokra::net::test {
namespace {

using vokra::test::ChildResult;
using vokra::test::DiscoveryAnswer;
using vokra::test::DiscoveryPeer;
using vokra::test::RunInChild;

// UDP ports of their own for each test, so that tests running side by side never meet.
constexpr uint16_t kDefaultDiscoveryPort = 7330;
constexpr uint16_t kAnswerPort = 24500;
constexpr uint16_t kIgnorePort = 24501;
constexpr uint16_t kLengthPort = 24502;
constexpr uint16_t kTwoServersPort = 24503;
constexpr uint16_t kFakeServerPort = 24504;
constexpr uint16_t kRefreshPort = 24505;
constexpr uint16_t kNoWakePipePort = 24506;
constexpr uint16_t kStopPort = 24507;
constexpr uint16_t kBoundPort = 24508;

class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OnlyLoopbackIsUp()) GTEST_SKIP() << "needs a network namespace with only lo up (scripts/sandbox.sh)";
    }
};

Fd UdpSocket(uint16_t bindPort = 0) {
    Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = LoopbackAddress(bindPort);
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return Fd();
    return fd;
}

void SendDatagram(int fd, const std::string& bytes, const sockaddr_in& to) {
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

// The next datagram within timeoutMs, or false; sender is set when given.
bool ReceiveDatagram(int fd, std::string& bytes, int timeoutMs, sockaddr_in* sender = nullptr) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    char buffer[2048];
    sockaddr_in from = {};
    socklen_t fromSize = sizeof(from);
    const ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) return false;
    bytes.assign(buffer, static_cast<size_t>(n));
    if (sender != nullptr) *sender = from;
    return true;
}

std::string Probe(int fd, uint16_t discoveryPort, const std::string& probe = "VOKR", int timeoutMs = 2000) {
    SendDatagram(fd, probe, LoopbackAddress(discoveryPort));
    std::string answer;
    return ReceiveDatagram(fd, answer, timeoutMs) ? answer : "(none)";
}

std::string ExpectedAnswer(const std::string& label, int maxClients, int numClients, uint16_t port,
                           const std::string& version) {
    return "VOKR{\"address\":\"\",\"label\":\"" + label + "\",\"maxClients\":" + std::to_string(maxClients) +
           ",\"numClients\":" + std::to_string(numClients) + ",\"port\":" + std::to_string(port) +
           ",\"version\":" + version + "}";
}

TEST_F(Discovery, ServerAnswersAProbeWithItsDescription) {
    RecordingServer server(0xFFFFFFFFFFFFFFFFull);
    server.socket.SetDiscoveryPort(kAnswerPort);
    server.socket.Start(0, 4, "sim");
    const uint16_t port = server.socket.GetPort();
    Fd udp = UdpSocket();
    // The version travels as its 64-bit pattern read as signed.
    EXPECT_EQ(Probe(udp.Get(), kAnswerPort), ExpectedAnswer("sim", 4, 0, port, "-1"));
    // Bytes after the magic are allowed; a client counts once its hello has passed, a connection
    // still waiting for one does not.
    Fd pending = ConnectRaw(port);
    Fd joined = ConnectRaw(port);
    WriteRaw(joined.Get(), Hello(0xFFFFFFFFFFFFFFFFull));
    ASSERT_TRUE(WaitFor([&] { return server.socket.GetClientIds().size() == 1; }, 2000));
    server.socket.SetLabel("renamed \"sim\"");
    EXPECT_EQ(Probe(udp.Get(), kAnswerPort, "VOKRextra"), ExpectedAnswer("renamed \\\"sim\\\"", 4, 1, port, "-1"));
}

// A server that listens on the loopback address alone does not tell other hosts of itself. In a
// network of its own, a second address on lo stands for another host's probe.
TEST_F(Discovery, LoopbackOnlyServerAnswersOnlyLoopbackProbes) {
    const ChildResult child = vokra::test::RunInPrivateNetwork([] {
        if (std::system("ip addr add 10.11.12.13/32 dev lo") != 0) {
            std::printf("no second address\n");
            return;
        }
        sockaddr_in other = {};
        other.sin_family = AF_INET;
        inet_pton(AF_INET, "10.11.12.13", &other.sin_addr);
        for (const bool loopbackOnly : {false, true}) {
            RecordingServer server;
            server.socket.SetLoopbackOnly(loopbackOnly);
            server.socket.SetDiscoveryPort(kAnswerPort);
            server.socket.Start(0, 4, "sim");
            Fd local = UdpSocket();
            Fd remote(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            bind(remote.Get(), reinterpret_cast<const sockaddr*>(&other), sizeof(other));
            sockaddr_in to = other;
            to.sin_port = htons(kAnswerPort);
            SendDatagram(remote.Get(), "VOKR", to);
            std::string answer;
            const bool remoteAnswered = ReceiveDatagram(remote.Get(), answer, 300);
            std::printf("loopbackOnly %d: loopback %d, other %d\n", loopbackOnly ? 1 : 0,
                        Probe(local.Get(), kAnswerPort) != "(none)" ? 1 : 0, remoteAnswered ? 1 : 0);
        }
    });
    EXPECT_EQ(child.out, "loopbackOnly 0: loopback 1, other 1\nloopbackOnly 1: loopback 1, other 0\n") << child.err;
}

TEST_F(Discovery, ServerIgnoresWhatIsNotAProbe) {
    RecordingServer server;
    server.socket.SetDiscoveryPort(kIgnorePort);
    server.socket.Start(0, 4, "quiet");
    Fd udp = UdpSocket();
    for (const char* datagram : {"", "VOK", "XOKR", "vokr", "VOKX"}) {
        EXPECT_EQ(Probe(udp.Get(), kIgnorePort, datagram, 150), "(none)") << datagram;
    }
    EXPECT_NE(Probe(udp.Get(), kIgnorePort), "(none)");
}

TEST_F(Discovery, LongestDescriptionIsAnsweredAndOneByteMoreIsNot) {
    RecordingServer server;
    server.socket.SetDiscoveryPort(kLengthPort);
    server.socket.Start(0, 4, "");
    Fd udp = UdpSocket();
    const size_t fixed = ExpectedAnswer("", 4, 0, server.socket.GetPort(), "0").size() - 4;
    const std::string longest(508 - fixed, 'L');
    server.socket.SetLabel(longest);
    const std::string answer = Probe(udp.Get(), kLengthPort);
    EXPECT_EQ(answer.size(), 512u);
    EXPECT_EQ(answer, ExpectedAnswer(longest, 4, 0, server.socket.GetPort(), "0"));
    server.socket.SetLabel(longest + "L");
    EXPECT_EQ(Probe(udp.Get(), kLengthPort, "VOKR", 300), "(none)");
}

TEST_F(Discovery, LocalServersAreListedOnceEachUnderLoopback) {
    RecordingServer sim(77);
    sim.socket.SetDiscoveryPort(kDefaultDiscoveryPort);
    sim.socket.Start(0, 8, "sim");
    const uint16_t simPort = sim.socket.GetPort();
    ServerDiscovery discovery(kDefaultDiscoveryPort);
    discovery.Refresh();
    DynamicArray<ServerInfo> servers;
    auto ours = [&] {
        discovery.GetServers(servers);
        size_t count = 0;
        for (const ServerInfo& info : servers) count += info.port == simPort ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(WaitFor([&] { return ours() == 1; }, 2000));
    // Every probe that reached the server was answered; later answers make no second entry.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(ours(), 1u);
    for (const ServerInfo& info : servers) {
        if (info.port != simPort) continue;
        EXPECT_EQ(info.address, "127.0.0.1");
        EXPECT_EQ(info.label, "sim");
        EXPECT_EQ(info.maxClients, 8);
        EXPECT_EQ(info.numClients, 0);
        EXPECT_EQ(info.version, 77u);
    }
}

TEST_F(Discovery, TwoServersOnOneMachineMakeTwoEntries) {
    RecordingServer first;
    RecordingServer second;
    RecordingServer silent;  // no discovery port: never answers
    first.socket.SetDiscoveryPort(kTwoServersPort);
    second.socket.SetDiscoveryPort(kTwoServersPort);
    first.socket.Start(0, 2, "first");
    second.socket.Start(0, 2, "second");
    silent.socket.Start(0, 2, "silent");
    ServerDiscovery discovery(kTwoServersPort);
    discovery.Refresh();
    DynamicArray<ServerInfo> servers;
    ASSERT_TRUE(WaitFor([&] {
        discovery.GetServers(servers);
        return servers.size() >= 2;
    }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    discovery.GetServers(servers);
    ASSERT_EQ(servers.size(), 2u);
    std::vector<std::string> labels = {std::string(servers[0].label.c_str()), std::string(servers[1].label.c_str())};
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"first", "second"}));
}

std::string Padded(std::string datagram, size_t size) {
    datagram.resize(size, ' ');
    return datagram;
}

TEST_F(Discovery, AnswersAreCheckedBeforeTheyAreListed) {
    DiscoveryPeer fake(kFakeServerPort);
    ASSERT_TRUE(fake.IsOpen());
    ServerDiscovery discovery(kFakeServerPort);
    discovery.Refresh();
    ASSERT_TRUE(fake.TakeProbe());
    const std::string answers[] = {
        "VOKX{\"port\":1}",                                        // wrong magic
        Padded("VOKR{\"port\":2,\"label\":\"long\"}", 513),        // one byte over 512
        Padded("VOKR{\"port\":3,\"label\":\"pad\"}", 512),         // exactly 512
        "VOKR{\"port\":4,\"extra\":1}",                            // a member ServerInfo lacks
        "VOKR{\"label\":\"nv\",\"port\":5}",                       // no version: 0
        "VOKR{\"address\":\"10.1.2.3\",\"port\":6,\"label\":\"addr\"}",  // the address is the sender's
        "VOKR{\"port\":3,\"label\":\"second\"}",                   // same address and port: the newest, in place
        "VOKR{",                                                   // malformed
        "VOKR{\"port\":\"7\"}",                                    // wrong type
        "VOKR",                                                    // no JSON at all
        "VOK",                                                     // shorter than the magic
        "VOKR{\"port\":99,\"label\":\"last\",\"version\":5}",
    };
    for (const std::string& answer : answers) fake.Answer(answer);
    DynamicArray<ServerInfo> servers;
    ASSERT_TRUE(WaitFor([&] {
        discovery.GetServers(servers);
        return !servers.empty() && servers.back().port == 99;
    }, 2000));
    struct Expected { uint16_t port; const char* label; uint64_t version; };
    const Expected expected[] = {{3, "second", 0}, {5, "nv", 0}, {6, "addr", 0}, {99, "last", 5}};
    ASSERT_EQ(servers.size(), std::size(expected));
    for (size_t i = 0; i < servers.size(); ++i) {
        EXPECT_EQ(servers[i].port, expected[i].port) << i;
        EXPECT_EQ(servers[i].label, expected[i].label) << i;
        EXPECT_EQ(servers[i].version, expected[i].version) << i;
        EXPECT_EQ(servers[i].address, "127.0.0.1") << i;
    }
}

TEST_F(Discovery, RefreshStartsOverWithNewProbes) {
    DiscoveryPeer fake(kRefreshPort);
    ServerDiscovery discovery(kRefreshPort);
    discovery.Refresh();
    ASSERT_TRUE(fake.TakeProbe());
    const sockaddr_in firstClient = fake.Prober();
    fake.Answer("VOKR{\"port\":1}");
    DynamicArray<ServerInfo> servers;
    ASSERT_TRUE(WaitFor([&] {
        discovery.GetServers(servers);
        return servers.size() == 1;
    }, 2000));

    discovery.Refresh();
    discovery.GetServers(servers);
    EXPECT_TRUE(servers.empty());
    ASSERT_TRUE(fake.TakeProbe());
    const sockaddr_in secondClient = fake.Prober();
    // A late answer to the first round goes to a socket that is gone.
    SendDatagram(fake.Fd(), "VOKR{\"port\":11}", firstClient);
    SendDatagram(fake.Fd(), "VOKR{\"port\":2}", secondClient);
    ASSERT_TRUE(WaitFor([&] {
        discovery.GetServers(servers);
        return servers.size() == 1;
    }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    discovery.GetServers(servers);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].port, 2);
}

// The receiver threads of this process (the kernel keeps the first 15 bytes of a name).
size_t ReceiverThreads() {
    size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "Vokra Net Disco" ? 1 : 0;
    }
    return count;
}

// Answers keep coming for as long as anyone sends them: Stop closes the socket they come to and
// ends its thread, and what was found stays listed. A later Refresh collects anew.
TEST_F(Discovery, StopClosesTheReceiverAndKeepsTheList) {
    DiscoveryPeer fake(kStopPort);
    ServerDiscovery discovery(kStopPort);
    discovery.Refresh();
    ASSERT_TRUE(fake.TakeProbe());
    fake.Answer(DiscoveryAnswer("found", 1));
    DynamicArray<ServerInfo> servers;
    const auto listed = [&](uint16_t port) {
        discovery.GetServers(servers);
        return servers.size() == 1 && servers[0].port == port;
    };
    ASSERT_TRUE(WaitFor([&] { return listed(1); }, 2000));
    EXPECT_EQ(ReceiverThreads(), 1u);
    EXPECT_FALSE(fake.ProberIsClosed(200)) << "an open socket was taken for a closed one";

    discovery.Stop();
    EXPECT_EQ(ReceiverThreads(), 0u);
    EXPECT_TRUE(WaitFor([&] { return fake.ProberIsClosed(100); }, 5000)) << "the probe socket is still open";
    discovery.GetServers(servers);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].label, "found");
    discovery.Stop();

    discovery.Refresh();
    ASSERT_TRUE(fake.TakeProbe());
    fake.Answer(DiscoveryAnswer("again", 2));
    EXPECT_TRUE(WaitFor([&] { return listed(2); }, 2000));
}

// Anyone may answer, naming as many servers as they like. The list keeps the newest, in the
// order they were first heard from, and says once that it left some out; a server that answers
// again keeps its place with what it said last.
TEST_F(Discovery, ListKeepsTheNewestServers) {
    DiscoveryPeer fake(kBoundPort);
    ServerDiscovery discovery(kBoundPort);
    LogCapture log;
    discovery.Refresh();
    ASSERT_TRUE(fake.TakeProbe());
    DynamicArray<ServerInfo> servers;
    const auto listedLast = [&](size_t port) {
        discovery.GetServers(servers);
        return !servers.empty() && servers.back().port == port;
    };
    // Sixteen at a time, each step listed before the next is sent: the socket's buffer holds a
    // step whole, so none is lost to it.
    const size_t total = kMaxDiscoveredServers + 40;
    for (size_t first = 1; first <= total; first += 16) {
        const size_t last = std::min(total, first + 15);
        for (size_t port = first; port <= last; ++port) {
            fake.Answer(DiscoveryAnswer("s" + std::to_string(port), static_cast<uint16_t>(port)));
        }
        ASSERT_TRUE(WaitFor([&] { return listedLast(last); }, 5000)) << last;
    }
    constexpr uint16_t kRenamed = 100;
    fake.Answer(DiscoveryAnswer("renamed", kRenamed));
    fake.Answer(DiscoveryAnswer("newest", static_cast<uint16_t>(total + 1)));
    ASSERT_TRUE(WaitFor([&] { return listedLast(total + 1); }, 5000));

    ASSERT_EQ(servers.size(), kMaxDiscoveredServers);
    const size_t oldestKept = total + 2 - kMaxDiscoveredServers;
    for (size_t i = 0; i < servers.size(); ++i) {
        const size_t port = oldestKept + i;
        const std::string label = port == kRenamed ? "renamed" : port == total + 1 ? "newest" : "s" + std::to_string(port);
        EXPECT_EQ(servers[i].port, port) << i;
        EXPECT_EQ(servers[i].label, label.c_str()) << i;
    }
    const std::string told = "Warning " + Format("vokra::net: more than %zu servers answered; listing the newest",
                                                 kMaxDiscoveredServers);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), told), 1) << ::testing::PrintToString(lines);
}

TEST_F(Discovery, WithoutAWakePipeNothingIsCollected) {
    const ChildResult child = RunInChild([] {
        RecordingServer server;
        server.socket.SetDiscoveryPort(kNoWakePipePort);
        server.socket.Start(0, 4, "unheard");
        // A first round with descriptors to spare does the sanitizers' own bookkeeping.
        {
            ServerDiscovery warmUp(kNoWakePipePort);
            warmUp.Refresh();
            DynamicArray<ServerInfo> servers;
            WaitFor([&] {
                warmUp.GetServers(servers);
                return !servers.empty();
            }, 2000);
        }
        ServerDiscovery discovery(kNoWakePipePort);
        LogCapture log;
        DynamicArray<ServerInfo> servers;
        {
            // The probe socket takes one; the wake pipe would need two.
            const FreeDescriptorLimit limit(2);
            discovery.Refresh();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            discovery.GetServers(servers);
        }
        for (const std::string& line : log.Lines()) std::printf("%s\n", line.c_str());
        std::printf("%zu servers\n", servers.size());
    });
    EXPECT_TRUE(child.exited && child.exitCode == 0) << child.out << child.err;
    EXPECT_EQ(child.out, "Warning vokra::net: wake pipe unavailable; discovery disabled\n0 servers\n");
}

TEST_F(Discovery, PortZeroSendsNothingAndListsNothing) {
    ServerDiscovery discovery(0);
    discovery.Refresh();
    DynamicArray<ServerInfo> servers;
    servers.push_back(ServerInfo());
    discovery.GetServers(servers);
    EXPECT_TRUE(servers.empty());
}

}  // namespace
}  // namespace vokra::net::test

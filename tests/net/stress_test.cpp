// Clients connecting and leaving in a loop while frames flow, and peers that vanish in the
// middle of a frame. Bounded in rounds and in time; afterwards no thread or descriptor may be
// left over.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/net_test_support.h"
#include "net/recording_sockets.h"

namespace vokra::net::test {
namespace {

using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

constexpr int kClientThreads = 8;
constexpr int kRoundsPerClient = 12;
constexpr int kFramesPerRound = 16;
constexpr auto kTimeBudget = std::chrono::seconds(4);

struct Tally {
    std::atomic<int> rounds{0};
    std::atomic<int> failures{0};
};

// One client thread: connect, send frames of varied sizes, wait for the echoes (or, every
// third round, leave at once with frames still in flight), disconnect.
void RunClientRounds(uint16_t port, int seed, Clock::time_point deadline, Tally& tally) {
    for (int round = 0; round < kRoundsPerClient && Clock::now() < deadline; ++round) {
        std::atomic<int> echoes{0};
        ClientSocket client;
        client.SetReceiveCallback([&](const uint8_t*, uint64_t) { ++echoes; });
        client.Connect("127.0.0.1", port);
        for (int i = 0; i < kFramesPerRound; ++i) {
            const Bytes payload = Pattern(static_cast<size_t>((seed * 131 + round * 17 + i * 257) % 5000));
            client.Send(payload.data(), payload.size());
        }
        if (round % 3 != 2) {
            // Broadcasts may arrive as well; at least every echo must.
            if (!WaitFor([&] { return echoes.load() >= kFramesPerRound; }, 3000)) ++tally.failures;
        }
        client.Disconnect();
        ++tally.rounds;
    }
}

// Raw clients that pass the hello and then close inside a frame, or never finish the hello.
void RunVanishingPeers(uint16_t port, Clock::time_point deadline, Tally& tally) {
    for (int round = 0; round < 40 && Clock::now() < deadline; ++round) {
        Fd raw = ConnectRaw(port);
        if (!raw.IsOpen()) {
            ++tally.failures;
            continue;
        }
        switch (round % 3) {
            case 0: WriteRaw(raw.Get(), Concat({Hello(0), LengthPrefix(1000), Bytes(10, 1)})); break;
            case 1: WriteRaw(raw.Get(), Concat({Hello(0), Bytes{0, 0}})); break;
            case 2: WriteRaw(raw.Get(), Bytes{'V', 'C', 'N'}); break;
        }
        ++tally.rounds;
    }
}

// A raw server that lets a client connect and then closes in the middle of a frame to it.
void RunVanishingServer(Clock::time_point deadline, Tally& tally) {
    uint16_t port = 0;
    Fd listener = ListenRaw(port);
    for (int round = 0; round < 20 && Clock::now() < deadline; ++round) {
        RecordingClient client;
        client.socket.Connect("127.0.0.1", port);
        Fd raw = AcceptRaw(listener.Get(), 2000);
        Bytes hello;
        if (!raw.IsOpen() || !ReadRaw(raw.Get(), 16, hello, 2000)) {
            ++tally.failures;
            continue;
        }
        WriteRaw(raw.Get(), Concat({Frame({'o', 'k'}), LengthPrefix(500), Bytes(100, 2)}));
        raw.Reset();
        if (!client.WaitForStatus(SocketStatus::Disconnected, 2000) || client.received.Entries() != Strings{"ok"}) {
            ++tally.failures;
        }
        ++tally.rounds;
    }
}

TEST(Stress, ComingAndGoingWhileFramesFlowLeavesNothingBehind) {
    const size_t descriptorsBefore = CountOpenDescriptors();
    const size_t threadsBefore = CountThreads();
    Tally tally;
    {
        ServerSocket server;
        server.SetReceiveCallback([&](uint32_t id, const uint8_t* data, uint64_t size) {
            server.SendTo(id, data, size);
        });
        server.Start(0, 64, "stress");
        const uint16_t port = server.GetPort();
        ASSERT_NE(port, 0);
        const auto deadline = Clock::now() + kTimeBudget;

        std::vector<std::thread> threads;
        for (int i = 0; i < kClientThreads; ++i) {
            threads.emplace_back([&, i] { RunClientRounds(port, i, deadline, tally); });
        }
        threads.emplace_back([&] { RunVanishingPeers(port, deadline, tally); });
        threads.emplace_back([&] { RunVanishingServer(deadline, tally); });
        std::atomic<bool> broadcasting{true};
        std::thread broadcaster([&] {
            while (broadcasting.load()) {
                server.Broadcast("news", 4);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        for (std::thread& thread : threads) thread.join();

        // Finally the server goes away under connected clients.
        std::vector<std::unique_ptr<RecordingClient>> last;
        for (int i = 0; i < kClientThreads; ++i) {
            last.push_back(std::make_unique<RecordingClient>());
            last.back()->socket.Connect("127.0.0.1", port);
        }
        for (auto& client : last) EXPECT_TRUE(client->WaitForStatus(SocketStatus::Connected));
        broadcasting.store(false);
        broadcaster.join();
        server.Stop();
        for (auto& client : last) EXPECT_TRUE(client->WaitForStatus(SocketStatus::Disconnected));
    }
    EXPECT_EQ(tally.failures.load(), 0);
    EXPECT_GT(tally.rounds.load(), kClientThreads);
    EXPECT_TRUE(WaitFor([&] { return CountThreads() == threadsBefore; }, 2000))
        << CountThreads() << " threads, " << threadsBefore << " before";
    EXPECT_EQ(CountOpenDescriptors(), descriptorsBefore);
}

}  // namespace
}  // namespace vokra::net::test

// The single-instance helper. Every case runs in a child process with a network of its own,
// where the fixed port 7331 is free and nothing else running at the same time can reach it;
// the child's printed transcript is compared with the expected one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/message_peers.h"
#include "net/net_test_support.h"
#include "support/command_line_forwarder.h"
#include "support/log_capture.h"
#include "support/private_network.h"
#include "vokra_debugger/single_instance_helper.h"

namespace vokra::dbg {
namespace {

using Args = std::vector<std::string>;
using net::test::Bytes;
using net::test::Concat;
using net::test::IdBytes;
using net::test::Payload;
using net::test::ConnectRaw;
using net::test::Fd;
using vokra::test::ChildResult;

constexpr uint16_t kPort = kSingleInstancePort;

// A start of the program with these arguments, which must parse.
std::unique_ptr<SingleInstanceHelper> Start(const Args& args) {
    const CommandLineParseResult parsed = ParseCommandLine(args);
    EXPECT_EQ(parsed.error, "");
    return std::make_unique<SingleInstanceHelper>(parsed.commandLine, args);
}

std::string Describe(const std::optional<CommandLine>& line) {
    if (!line) return "none";
    return "'" + line->address + "' " + std::to_string(line->port) + (line->singleton ? " singleton" : "");
}

void PrintPop(SingleInstanceHelper& helper) { std::printf("pop %s\n", Describe(helper.TryPopCommandLine()).c_str()); }

void PrintReachable(const char* address) {
    std::printf("%s %d\n", address, ConnectRaw(address, kPort).IsOpen() ? 1 : 0);
}

void ExpectTranscript(const ChildResult& child, const std::string& expected, const std::string& label) {
    EXPECT_TRUE(child.exited) << label << child.err;
    EXPECT_EQ(child.out, expected) << label << child.err;
}

TEST(SingleInstanceHelper, FirstStartHostsOnLoopbackWithOrWithoutSingleton) {
    const Args cases[] = {{}, {"--singleton"}, {"--singleton", "--connect", "10.0.0.2"}};
    for (const Args& args : cases) {
        const ChildResult child = vokra::test::RunInPrivateNetwork([&] {
            auto first = Start(args);
            std::printf("forwarded %d\n", first->WasForwarded() ? 1 : 0);
            PrintReachable("127.0.0.1");
            // No other address reaches the channel: it would let others steer this instance.
            PrintReachable("127.0.0.2");
            PrintPop(*first);
        });
        ExpectTranscript(child, "forwarded 0\n127.0.0.1 1\n127.0.0.2 0\npop none\n", args.empty() ? "" : args[0]);
    }
}

TEST(SingleInstanceHelper, SecondStartWithSingletonHandsItsCommandLineOver) {
    struct Case { Args args; const char* popped; };
    const Case cases[] = {
        {{"--singleton", "--connect", "127.0.0.5:7400"}, "'127.0.0.5' 7400"},
        {{"--connect", "127.0.0.5:7400", "--singleton"}, "'127.0.0.5' 7400"},
        // Only the window comes to the front.
        {{"--singleton"}, "'' 0"},
        {{"--singleton", "--connect", "127.0.0.5:7400", "--singleton"}, "'127.0.0.5' 7400"},
        {{"--connect", "--singleton"}, "'127.0.0.1' 7333"},
    };
    for (const Case& c : cases) {
        const ChildResult child = vokra::test::RunInPrivateNetwork([&] {
            auto first = Start({});
            auto second = Start(c.args);
            std::printf("forwarded %d\n", second->WasForwarded() ? 1 : 0);
            PrintPop(*first);
            PrintPop(*first);
            PrintPop(*second);
        });
        ExpectTranscript(child, std::string("forwarded 1\npop ") + c.popped + "\npop none\npop none\n", c.popped);
    }
}

TEST(SingleInstanceHelper, SecondStartWithoutSingletonRunsOnItsOwn) {
    const ChildResult child = vokra::test::RunInPrivateNetwork([] {
        auto first = Start({});
        auto second = Start({"--connect", "127.0.0.5:7400"});
        std::printf("forwarded %d\n", second->WasForwarded() ? 1 : 0);
        PrintPop(*first);
        PrintPop(*second);
        // The second's server took the next port and was stopped at once; the first still hosts.
        std::printf("next port %d\n", ConnectRaw(kPort + 1).IsOpen() ? 1 : 0);
        PrintReachable("127.0.0.1");
    });
    ExpectTranscript(child, "forwarded 0\npop none\npop none\nnext port 0\n127.0.0.1 1\n", "");
}

TEST(SingleInstanceHelper, CommandLinesQueuedBetweenFramesComeOutOldestFirst) {
    const ChildResult child = vokra::test::RunInPrivateNetwork([] {
        auto first = Start({"--singleton"});
        Start({"--singleton", "--connect", "10.0.0.1"});
        Start({"--singleton", "--connect", "10.0.0.2:9000"});
        PrintPop(*first);
        PrintPop(*first);
        PrintPop(*first);
    });
    ExpectTranscript(child, "pop '10.0.0.1' 7333\npop '10.0.0.2' 9000\npop none\n", "");
}

// A client of the channel that sends any argument list, as no real second start would.
std::string Request(const Args& args) { return test::CommandLineForwarder().Send(args); }

TEST(SingleInstanceHelper, HostAnswersWithTheParsersVerdictAndQueuesOnlyWhatParses) {
    struct Case { Args args; const char* reply; const char* popped; };
    const Case cases[] = {
        {{"--connect", "10.0.0.2:9000"}, "''", "'10.0.0.2' 9000"},
        {{}, "''", "'' 0"},
        {{"--singleton"}, "''", "'' 0 singleton"},
        {{"--bogus"}, "'Unknown argument: --bogus'", "none"},
        {{"--connect", "10.0.0.2", "-x"}, "'Unknown argument: -x'", "none"},
        {{"--connect", "999.1.1.1"}, "'Invalid address'", "none"},
        {{"--connect", "1.2.3.4:99999"}, "'Invalid port number'", "none"},
    };
    for (const Case& c : cases) {
        const ChildResult child = vokra::test::RunInPrivateNetwork([&] {
            auto first = Start({});
            std::printf("reply %s\n", Request(c.args).c_str());
            PrintPop(*first);
            PrintPop(*first);
        });
        ExpectTranscript(child, std::string("reply ") + c.reply + "\npop " + c.popped + "\npop none\n", c.reply);
    }
}

// A local process can forward lines faster than frames take them: past the bound the oldest
// go, with one warning for each run of drops.
TEST(SingleInstanceHelper, PastItsBoundTheOldestLinesAreDroppedWithOneWarningARun) {
    const ChildResult child = vokra::test::RunInPrivateNetwork([] {
        vokra::test::LogCapture log;
        auto first = Start({});
        test::CommandLineForwarder forwarder;
        for (const size_t extra : {size_t{40}, size_t{1}}) {
            const size_t sent = kMaxQueuedCommandLines + extra;
            for (size_t i = 0; i < sent; ++i) {
                const std::string reply = forwarder.Send({"--connect", "10.0.0.1:" + std::to_string(1000 + i)});
                if (reply != "''") std::printf("reply %s\n", reply.c_str());
            }
            size_t popped = 0;
            uint16_t oldest = 0, newest = 0;
            while (const std::optional<CommandLine> line = first->TryPopCommandLine()) {
                if (popped++ == 0) oldest = line->port;
                newest = line->port;
            }
            std::printf("popped %zu from %u to %u, warnings %zu\n", popped, oldest, newest,
                        log.Messages(LogChannel::Warning).size());
        }
        for (const std::string& warning : log.Messages(LogChannel::Warning)) std::printf("%s", warning.c_str());
    });
    const std::string warning = "More than " + std::to_string(kMaxQueuedCommandLines) +
                                " forwarded command lines are waiting: the oldest are dropped\n";
    const std::string newest = std::to_string(1000 + kMaxQueuedCommandLines + 39);
    ExpectTranscript(child,
                     "popped " + std::to_string(kMaxQueuedCommandLines) + " from 1040 to " + newest + ", warnings 1\n" +
                         "popped " + std::to_string(kMaxQueuedCommandLines) + " from 1001 to " +
                         std::to_string(1000 + kMaxQueuedCommandLines) + ", warnings 2\n" + warning + warning,
                     "");
}

// What else may hold port 7331; each value keeps its holder alive.
using Holder = std::function<std::shared_ptr<void>()>;

std::shared_ptr<void> HoldFd(Fd fd) {
    EXPECT_TRUE(fd.IsOpen());
    return std::make_shared<Fd>(std::move(fd));
}

TEST(SingleInstanceHelper, GivesUpSilentlyAndRunsNormallyWhenTheHandOverFails) {
    struct Case { const char* name; Holder holder; Args args; double minSeconds; double maxSeconds; };
    const Case cases[] = {
        // Nobody accepts: the connection stays Connecting until the one-second wait ends.
        {"bound, not listening", [] { return HoldFd(net::test::OccupyPort(kPort)); }, {"--singleton"}, 0.9, 2.5},
        // Connected, but the reply never comes: the one-second reply wait ends it.
        {"listening, never answering", [] {
             uint16_t port = kPort;
             return HoldFd(net::test::ListenRaw(port));
         }, {"--singleton"}, 0.9, 2.5},
        // The hello is refused, which ends the wait at once.
        {"another protocol", [] {
             auto server = std::make_shared<net::MessageServer>();
             server->Register<CommandLineRequest>({});
             server->SetVersion(server->ComputeProtocolHash());
             server->Start(kPort, 2, "other");
             EXPECT_EQ(server->GetPort(), kPort);
             return std::shared_ptr<void>(server);
         }, {"--singleton"}, 0.0, 0.9},
        {"the running instance refuses the arguments", [] {
             const Args args = {"--singleton"};
             return std::shared_ptr<void>(Start(args));
         }, {"--singleton", "--bogus"}, 0.0, 0.9},
    };
    for (const Case& c : cases) {
        const ChildResult child = vokra::test::RunInPrivateNetwork([&] {
            const std::shared_ptr<void> holder = c.holder();
            CommandLine singleton;
            singleton.singleton = true;
            const auto start = std::chrono::steady_clock::now();
            SingleInstanceHelper second(singleton, c.args);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("forwarded %d\n", second.WasForwarded() ? 1 : 0);
            std::printf("in time %d\n", seconds >= c.minSeconds && seconds < c.maxSeconds ? 1 : 0);
            if (seconds < c.minSeconds || seconds >= c.maxSeconds) std::fprintf(stderr, "took %.3f s\n", seconds);
        });
        ExpectTranscript(child, "forwarded 0\nin time 1\n", c.name);
    }
}

// The channel's version, as a second start computes it over the two message types.
uint64_t ChannelVersion() {
    net::MessageClient client;
    client.Register<CommandLineRequest>({});
    client.Register<CommandLineReply>({});
    return client.ComputeProtocolHash();
}

// Local clients that take both slots of the channel without asking anything: they say their
// 16-byte hello and then nothing, or begin a large request and trickle it. Either kind is
// dropped soon after, and a second start that arrives meanwhile waits for the slot instead of
// being refused: it hands over within its second. Before, such clients held both slots for as
// long as they liked and every second start opened a window of its own.
TEST(SingleInstanceHelper, SecondStartHandsOverWhileLocalClientsSitOnBothSlots) {
    struct Case { const char* name; bool trickle; int delayMs; };
    const Case cases[] = {
        {"idle, at once", false, 0},
        {"idle, a moment later", false, 300},
        {"trickling, at once", true, 0},
    };
    for (const Case& c : cases) {
        const ChildResult child = vokra::test::RunInPrivateNetwork([&] {
            // The Warnings of the dropped clients stay out of the transcript.
            vokra::test::LogCapture log;
            auto first = Start({});
            std::vector<Fd> squatters;
            for (int i = 0; i < 2; ++i) {
                squatters.push_back(ConnectRaw(kPort));
                Bytes bytes = net::test::Hello(ChannelVersion());
                if (c.trickle) bytes = Concat({bytes, net::test::LengthPrefix(1u << 26), Bytes(1024, 7)});
                net::test::WriteRaw(squatters.back().Get(), bytes);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
            const auto start = std::chrono::steady_clock::now();
            auto second = Start({"--singleton", "--connect", "10.0.0.1"});
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("forwarded %d\n", second->WasForwarded() ? 1 : 0);
            std::printf("within a second %d\n", seconds < 1.0 ? 1 : 0);
            if (seconds >= 1.0) std::fprintf(stderr, "took %.3f s\n", seconds);
            PrintPop(*first);
            for (Fd& squatter : squatters) std::printf("dropped %d\n", net::test::WaitClosed(squatter.Get(), 2000) ? 1 : 0);
        });
        ExpectTranscript(child, "forwarded 1\nwithin a second 1\npop '10.0.0.1' 7333\ndropped 1\ndropped 1\n", c.name);
    }
}

Bytes Little64(uint64_t value) {
    Bytes bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

Bytes Chars(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(CommandLineMessages, PayloadsAgainstHandWrittenBytes) {
    CommandLineRequest request;
    request.requestId = 0x0102030405060708ull;
    request.args.push_back("--connect");
    request.args.push_back("1.2.3.4");
    CommandLineReply reply;
    reply.requestId = 5;
    reply.error = "Invalid address";

    EXPECT_EQ(Payload(request), Concat({IdBytes("vokra::dbg::CommandLineRequest"), {8, 7, 6, 5, 4, 3, 2, 1},
                                        Little64(2), Little64(9), Chars("--connect"), Little64(7), Chars("1.2.3.4")}));
    EXPECT_EQ(Payload(reply),
              Concat({IdBytes("vokra::dbg::CommandLineReply"), Little64(5), Little64(15), Chars("Invalid address")}));
    // New messages have id 0, no arguments and no error.
    EXPECT_EQ(Payload(CommandLineRequest()), Concat({IdBytes("vokra::dbg::CommandLineRequest"), Little64(0), Little64(0)}));
    EXPECT_EQ(Payload(CommandLineReply()), Concat({IdBytes("vokra::dbg::CommandLineReply"), Little64(0), Little64(0)}));
}

}  // namespace
}  // namespace vokra::dbg

// The terminal commands, run through ExecuteCommand with their output recorded as the client
// prints it: "I " or "E " for the channel, then the text with its line end.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/net_test_support.h"
#include "support/discovery_peer.h"
#include "support/log_capture.h"
#include "support/private_network.h"
#include "support/protocol_fixtures.h"
#include "support/scripted_server.h"
#include "vokra_core/net/message_server.h"
#include "vokra_core/net/server_discovery.h"
#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {
namespace {

using Lines = std::vector<std::string>;
using test::MakeWelcome;
using net::test::WaitFor;

// This bounds how long a wait may last, not how long it should take. It is longer than the three
// seconds after which the client gives up on an unanswered request, so a wait for a command's end
// also covers a single timeout.
constexpr int kTimeoutMs = 5000;

// The whole help text is one printed message, which is why the channel mark stands only at its
// start. Printed adds the "I ", so it is not part of what the client writes.
const char* const kHelp =
    "I Commands:\n"
    "  help               Show this help.\n"
    "  servers            List available servers.\n"
    "  connect            Connect to localhost on the default port.\n"
    "  connect <ip>       Connect to <ip> on the default port.\n"
    "  connect <port>     Connect to localhost on <port>.\n"
    "  connect <ip:port>  Connect to <ip> on <port>.\n"
    "  cd <path>          Change current working directory.\n"
    "  pwd                Print current working directory.\n"
    "  ls                 List current directory contents.\n"
    "  ls <path>          List contents of specified directory.\n"
    "  ping               Measure round-trip time to the server.\n"
    "  echo <message>     Print message to the console.\n"
    "  disconnect         Disconnect from the current server.\n"
    "  quit               Exit.\n";

// Tests call Run for a line whose complete output matters. To look at a command halfway, they call
// ExecuteCommand and then Printed, which can be repeated because it leaves the records in place.
class Terminal : public testing::Test {
protected:
    Terminal() { client.SetPrintFunction(printer.Sink()); }

    // What one line printed, once its waits for answers are over. Every command line goes out
    // with no file and line 0.
    Lines Run(const std::string& line) {
        // Clearing first drops whatever the client printed since the last line, such as its own
        // report of a new connection, so that the result holds this line's output alone.
        printer.Clear();
        client.ExecuteCommand(line);
        // The longest command that still succeeds is a ping with six answers of just under three
        // seconds each, about 18 s in total. Four times the timeout gives 20 s, which covers it.
        EXPECT_TRUE(WaitFor([&] { return !client.IsCommandRunning(); }, 4 * kTimeoutMs)) << line;
        return Printed(line);
    }
    Lines Printed(const std::string& line = "") {
        Lines lines;
        for (const vokra::test::LogRecord& printed : printer.Records()) {
            EXPECT_EQ(printed.file, "") << line;
            EXPECT_EQ(printed.line, 0) << line;
            // A message on a channel other than Error or Info is marked "? ", so it matches no
            // expected output and fails the comparison instead of passing as ordinary text.
            lines.push_back((printed.channel == LogChannel::Error ? "E " : printed.channel == LogChannel::Info ? "I " : "? ") +
                            printed.message);
        }
        return lines;
    }

    // The client prints through a sink made by this recorder. Members are destroyed in reverse
    // order, so declaring the recorder first keeps it alive until the client is gone.
    vokra::test::LogRecorder printer;
    DebugClient client;
};

// Guards the literal above against accidental edits. The 2 stands for the "I " mark and the 1 for
// the final line end, leaving 730 characters of text; the fifteen line ends are the heading and
// fourteen command rows.
TEST_F(Terminal, HelpIsFifteenLinesOf730Characters) {
    const std::string help = kHelp;
    EXPECT_EQ(help.size(), 2 + 730 + 1u);
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 15);
}

TEST_F(Terminal, CommandsWithoutAConnection) {
    struct Case { const char* line; Lines output; };
    // The cases run in this order on one client, so the last pwd also proves that none of the
    // failed cd lines moved the path. A wrong argument count is reported as Error by ls and
    // connect but as Info by the other commands tried here. "cd /../box" fails as a path even
    // without a connection, because climbing above the root is wrong for any server, while "cd
    // box" needs the scenes and reports the missing connection. The index in the escape error
    // counts from 0: four letters, a space and the quote put the backslash at 6.
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"HELP", {"E Unknown command: HELP\n"}},
        {"cls", {"E Unknown command: cls\n"}},
        {"help", {kHelp}},
        {"help x y", {kHelp}},
        {"cd", {"I Invalid number of arguments\n"}},
        {"cd a b", {"I Invalid number of arguments\n"}},
        {"pwd x", {"I Invalid number of arguments\n"}},
        {"ping x", {"I Invalid number of arguments\n"}},
        {"servers x", {"I Invalid number of arguments\n"}},
        {"disconnect x", {"I Invalid number of arguments\n"}},
        {"ls a b", {"E Invalid number of arguments\n"}},
        {"connect a b", {"E Invalid number of arguments\n"}},
        {"echo", {"I \n"}},
        {"echo a   b", {"I a b\n"}},
        {"echo 'a  b'", {"I a  b\n"}},
        {"echo \"tab\\there\"", {"I tab\there\n"}},
        // A line the tokenizer rejects runs nothing, although it has tokens.
        {"echo \"\\q\"", {"E Unsupported escape sequence: \"\\q\" (index 6)\n"}},
        {"pwd", {"I /\n"}},
        {"cd /", {}},
        {"cd /./", {}},
        {"cd ..", {"E Invalid path\n"}},
        {"cd /../box", {"E Invalid path\n"}},
        {"cd box", {"E No connection\n"}},
        {"ls", {"E No connection\n"}},
        {"ls /", {"E No connection\n"}},
        {"ping", {"E No connection\n"}},
        {"connect 999.1.1.1", {"E Invalid address\n"}},
        {"connect localhost", {"E Invalid address\n"}},
        {"connect 1.2.3.4:99999", {"E Invalid port number\n"}},
        {"connect 10.0.0.2:", {"E Invalid port number\n"}},
        {"disconnect", {}},
        {"pwd", {"I /\n"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.output) << c.line;
    EXPECT_FALSE(client.IsQuitRequested());
}

TEST_F(Terminal, QuitSetsTheFlagWithAnyArgumentsAndPrintsNothing) {
    // The extra argument is ignored, unlike for pwd or ping. Quitting merely raises a flag for the
    // owner of the client to act on; the client itself still accepts lines afterwards.
    EXPECT_EQ(Run("quit now"), Lines{});
    EXPECT_TRUE(client.IsQuitRequested());
    EXPECT_EQ(Run("quit"), Lines{});
    EXPECT_TRUE(client.IsQuitRequested());
}


class TerminalConnected : public Terminal {
protected:
    // Brings the client to the connected state in the order a real session has: the server
    // listens, the client's connection arrives, then the welcome delivers the scenes. It returns
    // void because the ASSERT macros leave a function without a value.
    void ConnectTo(test::ScriptedServer& to, const protocol::WelcomeMessage& welcome) {
        ASSERT_TRUE(to.Start());
        // The connect command ends without output before the welcome is sent, so it does not wait
        // for the connection to be complete. That is why IsConnected is awaited separately below.
        EXPECT_EQ(Run("connect 127.0.0.1:" + std::to_string(to.GetPort())), Lines{});
        ASSERT_TRUE(to.WaitForClient(kTimeoutMs));
        to.SendWelcome(welcome);
        ASSERT_TRUE(WaitFor([&] { return client.IsConnected(); }, kTimeoutMs));
    }

    // Each line with the output it must give, in order.
    struct Step { std::string line; Lines output; };
    // The steps share one client, so the current path and connection left by one step are the
    // starting point of the next; reordering them changes the expected outputs.
    void RunSteps(const std::vector<Step>& steps) {
        for (const Step& step : steps) EXPECT_EQ(Run(step.line), step.output) << step.line;
    }

    // As a member of the derived fixture, the server is destroyed before the client in the base,
    // so the client must cope with its server vanishing at the end of a test.
    test::ScriptedServer server;
};

// Handles and arrival order play no part in the listing, only the names do. The listing is one
// message, so its four lines carry a single channel mark.
TEST_F(TerminalConnected, LsAtTheRootListsSceneNamesSorted) {
    ConnectTo(server, MakeWelcome({{1, "b"}, {2, "a"}, {3, ""}, {4, "ab"}}));
    // The empty name comes first, as an empty line; a prefix comes before its extensions.
    RunSteps({{"ls", {"I \na\nab\nb\n"}}, {"ls /", {"I \na\nab\nb\n"}}, {"ls .", {"I \na\nab\nb\n"}}});
}

// The second line of the scene name imitates the client's own connection report. The "  | " in
// front marks it as a continuation of the name, so a server cannot make its text pass for a
// message of the client.
TEST_F(TerminalConnected, LsAtTheRootContinuesTheLineOfASceneNameWithALineBreak) {
    ConnectTo(server, MakeWelcome({{1, "x\nConnected to 6.6.6.6:1"}, {2, "a"}}));
    RunSteps({{"ls", {"I a\nx\n  | Connected to 6.6.6.6:1\n"}}});
}

// No scenes means no message at all, which differs from one scene with an empty name, whose
// listing is an empty line. Since there is a connection, the unknown scene is an invalid path and
// not a missing connection.
TEST_F(TerminalConnected, LsOfAServerWithoutScenesPrintsNothing) {
    ConnectTo(server, MakeWelcome({}));
    RunSteps({{"ls", {}}, {"cd box", {"E Invalid path\n"}}});
}

TEST_F(TerminalConnected, CdResolvesPathsAgainstTheScenes) {
    ConnectTo(server, MakeWelcome({{5, "box"}, {6, "other"}}));
    // Scenes are the only level below the root, so "/box/x" can never resolve. "cd ../box/." goes
    // from /box up to the root and down again, and repeated slashes count as one. The pwd after
    // the three failures shows that a rejected path leaves the current one as it was, and "box/.."
    // passes through a scene but ends at the root.
    RunSteps({
        {"cd box", {}},
        {"pwd", {"I /box\n"}},
        {"cd ../box/.", {}},
        {"pwd", {"I /box\n"}},
        {"cd //box//", {}},
        {"pwd", {"I /box\n"}},
        {"cd /box/x", {"E Invalid path\n"}},
        {"cd x", {"E Invalid path\n"}},
        {"cd ../missing", {"E Invalid path\n"}},
        {"pwd", {"I /box\n"}},
        {"cd ../other", {}},
        {"pwd", {"I /other\n"}},
        {"cd ..", {}},
        {"pwd", {"I /\n"}},
        {"cd ../..", {"E Invalid path\n"}},
        {"cd box/..", {}},
        {"pwd", {"I /\n"}},
    });
}

// The current path is checked when a command needs it, not when the connection changes. So pwd
// keeps printing /box throughout, while ls first fails for want of a connection and then, on a
// server that has no box, because the path leads nowhere; "cd /" gets the client out of that
// state.
TEST_F(TerminalConnected, CurrentPathSurvivesDisconnectAndNewServers) {
    ConnectTo(server, MakeWelcome({{5, "box"}}));
    // The line is the client's report of the ended connection; the command itself prints nothing.
    RunSteps({{"cd box", {}}, {"disconnect", {"I Disconnected\n"}}, {"pwd", {"I /box\n"}}, {"ls", {"E No connection\n"}}});
    // The first server is still running, so this one listens on a port of its own, which ConnectTo
    // reads back with GetPort.
    test::ScriptedServer other;
    ConnectTo(other, MakeWelcome({{7, "other"}}));
    RunSteps({{"pwd", {"I /box\n"}}, {"ls", {"E Invalid path\n"}}, {"cd /", {}}, {"ls", {"I other\n"}}});
}

protocol::ActorSyncData Actor(uint64_t handle, ActorType type, const char* name) {
    protocol::ActorSyncData actor = test::MakeActor(handle, name);
    actor.type = type;
    return actor;
}

// The 5 is the handle that the tests give to the scene "box". The reply carries an actor list even
// when no actors are passed, which is a different case from a reply without any list.
protocol::SceneSyncReply ReplyWith(std::vector<protocol::ActorSyncData> actors) {
    protocol::SceneSyncReply reply = test::MakeActorsReply(5);
    for (const protocol::ActorSyncData& actor : actors) reply.actors->push_back(actor);
    return reply;
}

TEST_F(TerminalConnected, LsOfASceneAsksForItsActorsOnceAndPrintsTheTable) {
    struct Case { const char* name; protocol::SceneSyncReply reply; Lines output; };
    protocol::SceneSyncReply refused;
    refused.error = "Scene is being reset";
    protocol::SceneSyncReply refusedOnTwoLines;
    refusedOnTwoLines.error = "reset\nConnected to 6.6.6.6:1";
    // Left as constructed, with neither an error nor an actor list; the client must print nothing
    // for it, just as for an empty list.
    protocol::SceneSyncReply noActors;
    protocol::ActorSyncData nul = Actor(2, ActorType::Rigid, "");
    // The length is given explicitly because a plain C string would end at the NUL and the name
    // would become "a".
    nul.name.assign("a\0b", 3);
    // A row is the handle as sixteen hex digits, the type padded to the longest type name in this
    // listing, and the name, with two spaces between columns. "Articulated" has 11 letters, so
    // "Shell" gets 6 spaces of padding and 2 of gap, 8 in all. Compared as signed numbers, the
    // handle of all ones would be -1 and sort first; it must come last.
    const Case cases[] = {
        {"two actors, unsorted",
         ReplyWith({Actor(2, ActorType::Soft, ""), Actor(1, ActorType::Rigid, "ground")}),
         {"I 0000000000000001  Rigid  ground\n0000000000000002  Soft   unnamed\n"}},
        {"handles sort as unsigned",
         ReplyWith({Actor(0xFFFFFFFFFFFFFFFFull, ActorType::Rod, "last"), Actor(0x10, ActorType::Rod, "first")}),
         {"I 0000000000000010  Rod  first\nffffffffffffffff  Rod  last\n"}},
        {"the longest type name sets the column",
         ReplyWith({Actor(1, ActorType::Articulated, "arm"), Actor(2, ActorType::Shell, "cloth"),
                    Actor(3, ActorType::None, "marker")}),
         {"I 0000000000000001  Articulated  arm\n0000000000000002  Shell        cloth\n"
          "0000000000000003  None         marker\n"}},
        {"a type without a name", ReplyWith({Actor(0xabc, static_cast<ActorType>(42), "x")}),
         {"I 0000000000000abc  ?  x\n"}},
        {"empty actor list", ReplyWith({}), {}},
        {"no actor list", noActors, {}},
        {"refused", refused, {"E Scene is being reset\n"}},
        // The server's text cannot start a line of its own: a name's line break continues its
        // row, and a NUL keeps the rest of the listing.
        {"names with a line break and a NUL", ReplyWith({Actor(1, ActorType::Rigid, "evil\nConnected to 6.6.6.6:1"), nul}),
         {"I 0000000000000001  Rigid  evil\n  | Connected to 6.6.6.6:1\n0000000000000002  Rigid  a\\x00b\n"}},
        {"refused on two lines", refusedOnTwoLines, {"E reset\n  | Connected to 6.6.6.6:1\n"}},
    };
    ConnectTo(server, MakeWelcome({{5, "box"}}));
    for (const Case& c : cases) {
        server.SetRequestedSyncReply(c.reply);
        // Forgetting the requests of the previous case lets the count below stand for the two ls
        // lines of this case alone.
        server.ClearRequests();
        EXPECT_EQ(Run("ls box"), c.output) << c.name;
        EXPECT_EQ(Run("ls /box"), c.output) << c.name;
        const std::vector<std::string> requests = server.Requests();
        // Two ls lines must cause exactly two requests: the second one asks again instead of
        // reusing the first answer, and neither asks twice.
        ASSERT_EQ(requests.size(), 2u) << c.name;
        for (const std::string& request : requests) {
            // Searching from the end but no later than position 0 is a test for the prefix. The id
            // after it differs from request to request, so it is left out of the comparison.
            EXPECT_EQ(request.rfind("sync 5 auto=- interval=0 actors=1 draw=0 meshes=0 visual=1 id=", 0), 0u) << request;
        }
    }
    // The same from inside the scene.
    server.SetRequestedSyncReply(cases[0].reply);
    // Inside the scene, a bare ls and "ls ." fetch the actors again, while "ls .." resolves to the
    // root and lists the scene names.
    RunSteps({{"cd box", {}}, {"ls", cases[0].output}, {"ls .", cases[0].output}, {"ls ..", {"I box\n"}}});
}

// A handle of 0 counts as no scene. The name still resolves, so cd accepts it, but ls stops before
// asking the server, as the empty request list shows.
TEST_F(TerminalConnected, LsOfASceneWithoutAHandleIsAnInvalidScene) {
    ConnectTo(server, MakeWelcome({{0, "zero"}}));
    RunSteps({{"ls zero", {"E Invalid scene\n"}}, {"cd zero", {}}, {"ls", {"E Invalid scene\n"}}});
    EXPECT_EQ(server.Requests(), std::vector<std::string>{});
}

// "I ping: <n> ms\n" with n below limitMs, or the line itself.
bool IsPingLine(const std::string& line, uint64_t limitMs) {
    std::smatch match;
    static const std::regex pattern("I ping: ([0-9]+) ms\n");
    // The number is converted only after the pattern matched, so std::stoull never sees text
    // without digits.
    return std::regex_match(line, match, pattern) && std::stoull(match[1]) < limitMs;
}

TEST_F(TerminalConnected, PingSendsSixRequestsOneAfterAnother) {
    ConnectTo(server, MakeWelcome({}));
    const Lines output = Run("ping");
    ASSERT_EQ(output.size(), 6u);
    for (const std::string& line : output) EXPECT_TRUE(IsPingLine(line, 3000)) << line;
    EXPECT_EQ(server.Requests(), std::vector<std::string>(6, "ping"));
}

// The client must take the time from its own record of when it sent the ping, not from the value
// the server echoes. Subtracting an echoed 0 would give the clock's whole reading, and an echo
// 3600000000000 ns, one hour, ahead would wrap around to about 1.8e19 ns; both would break the
// limit of 3000 ms.
TEST_F(TerminalConnected, PingMeasuresWithItsOwnSendTime) {
    ConnectTo(server, MakeWelcome({}));
    // Echoes from the far past and the far future: neither may show as a huge time.
    for (uint64_t echoed : {uint64_t{0}, ~uint64_t{0}, protocol::SteadyClockNowNs() + uint64_t{3600000000000}}) {
        server.SetPingEcho(echoed);
        const Lines output = Run("ping");
        ASSERT_EQ(output.size(), 6u) << echoed;
        for (const std::string& line : output) EXPECT_TRUE(IsPingLine(line, 3000)) << echoed << ": " << line;
    }
}

// What waits for the server goes on beside the caller: the line returns at once, and each answer
// is printed as it comes.
TEST_F(TerminalConnected, PingAndLsOfASceneReturnAtOnceAndPrintEachAnswerAsItComes) {
    struct Case { const char* line; int answers; };
    const Case cases[] = {{"ping", 6}, {"ls box", 1}};
    ConnectTo(server, MakeWelcome({{5, "box"}}));
    server.SetRequestedSyncReply(ReplyWith({Actor(1, ActorType::Rigid, "ground")}));
    // From here on the server keeps its answers back until ReleaseAnswers lets them out one by
    // one, which freezes a command at a known point.
    server.HoldAnswers();
    for (const Case& c : cases) {
        server.ClearRequests();
        printer.Clear();
        // Run cannot be used here: it waits for the command to end, and the command cannot end
        // while its answer is held.
        client.ExecuteCommand(c.line);
        for (int answer = 0; answer < c.answers; ++answer) {
            // When the request numbered answer + 1 arrives, exactly that many earlier answers must
            // have been printed. For the third ping, answer is 2 and two lines are there, so a
            // ping prints its line before it sends the next request.
            ASSERT_TRUE(server.WaitForRequests(static_cast<size_t>(answer) + 1, kTimeoutMs)) << c.line;
            EXPECT_TRUE(client.IsCommandRunning()) << c.line;
            EXPECT_EQ(Printed().size(), static_cast<size_t>(answer)) << c.line;
            server.ReleaseAnswers(1);
            // The line is printed beside this thread, some time after the release, so its arrival
            // has to be awaited rather than checked at once.
            ASSERT_TRUE(WaitFor([&] { return Printed().size() == static_cast<size_t>(answer) + 1; }, kTimeoutMs)) << c.line;
        }
        ASSERT_TRUE(WaitFor([&] { return !client.IsCommandRunning(); }, kTimeoutMs)) << c.line;
        const Lines output = Printed();
        ASSERT_EQ(output.size(), static_cast<size_t>(c.answers)) << c.line;
        if (c.answers == 1) {
            EXPECT_EQ(output[0], "I 0000000000000001  Rigid  ground\n");
        } else {
            for (const std::string& printed : output) EXPECT_TRUE(IsPingLine(printed, 3000)) << printed;
        }
    }
}

// A line given while a command still waits runs after it: the output keeps the lines' order.
TEST_F(TerminalConnected, ALineGivenWhileACommandWaitsFollowsItsOutput) {
    ConnectTo(server, MakeWelcome({}));
    server.HoldAnswers();
    printer.Clear();
    client.ExecuteCommand("ping");
    // The second ExecuteCommand below does not return until ping has ended, and ping cannot end
    // while its answers are held. Releasing them from this thread after that call would come too
    // late, so another thread does it.
    std::thread releaser([&] {
        for (size_t answer = 1; answer <= 6; ++answer) {
            // If a request fails to arrive, the thread gives up instead of waiting on, so the join
            // below still returns and the test fails on its line count.
            if (!server.WaitForRequests(answer, kTimeoutMs)) break;
            server.ReleaseAnswers(1);
        }
    });
    client.ExecuteCommand("echo after");
    releaser.join();
    // No wait is needed: echo ran inside its ExecuteCommand call, after the last line of ping.
    const Lines output = Printed();
    ASSERT_EQ(output.size(), 7u);
    for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(IsPingLine(output[i], 3000)) << output[i];
    EXPECT_EQ(output[6], "I after\n");
}

TEST_F(TerminalConnected, RequestsWithoutAnswerTimeOutAfterThreeSeconds) {
    struct Case { const char* line; Lines output; };
    // ping stops at its first failure: one request, one line.
    const Case cases[] = {{"ping", {"E ping: Timeout\n"}}, {"ls box", {"E Timeout\n"}}};
    ConnectTo(server, MakeWelcome({{5, "box"}}));
    // The server still records the requests it gets but leaves them unanswered, so both the wait
    // and the number of requests can be checked.
    server.SetAnswerRequests(false);
    for (const Case& c : cases) {
        server.ClearRequests();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Run(c.line), c.output) << c.line;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The lower limit leaves a little slack under three seconds. The upper one equals two
        // timeouts in a row, so a command that tried a second time would exceed it.
        EXPECT_GE(seconds, 2.9) << c.line;
        EXPECT_LT(seconds, 6.0) << c.line;
        EXPECT_EQ(server.Requests().size(), 1u) << c.line;
    }
}

// In a child process with a network of its own: discovery's port 7330 and the default server
// port 7333 are fixed, and nothing else running at the same time may answer there.
vokra::test::ChildResult RunClientInPrivateNetwork(const std::function<void(DebugClient&, vokra::test::LogRecorder&)>& body) {
    // The recorder and the client are created inside the child, and its printed output is what the
    // tests compare. Bodies therefore report trouble with printf: any extra text makes the
    // transcript differ from the expected one.
    return vokra::test::RunInPrivateNetwork([&] {
        vokra::test::LogRecorder printer;
        DebugClient client;
        client.SetPrintFunction(printer.Sink());
        body(client, printer);
    });
}

// The child's transcript: what the client printed so far, each entry ending in its line end.
void PrintTranscript(const vokra::test::LogRecorder& printer) {
    for (const vokra::test::LogRecord& line : printer.Records()) {
        std::printf("%s %s", line.channel == LogChannel::Error ? "E" : "I", line.message.c_str());
    }
}

struct DiscoveredServer {
    uint16_t port;
    const char* label;
    bool compatible;
    bool full;
};

// A server that answers discovery with the given version and client count; a full one has one
// client slot, taken by a raw connection.
struct ListedServer {
    ListedServer(const DiscoveredServer& listed, uint64_t clientVersion) {
        // A version that differs by one is enough to make a server incompatible, so nothing else
        // about it has to change.
        const uint64_t version = listed.compatible ? clientVersion : clientVersion + 1;
        server.SetVersion(version);
        server.SetDiscoveryPort(7330);
        server.Start(listed.port, listed.full ? 1 : 4, listed.label);
        // A server may end up on a port after the one requested when that is taken, and the
        // expected listing names fixed ports, so the result is checked.
        EXPECT_EQ(server.GetPort(), listed.port);
        if (!listed.full) return;
        occupant = net::test::ConnectRaw(listed.port);
        // The hello carries this server's own version, not the client's, so that an incompatible
        // server accepts the occupant too and its slot really is taken.
        net::test::WriteRaw(occupant.Get(), net::test::Hello(version));
        // Waiting until the server counts the occupant ensures that it is full before the client's
        // probe can reach it.
        EXPECT_TRUE(WaitFor([&] { return server.GetClientIds().size() == 1; }, kTimeoutMs));
    }
    net::MessageServer server;
    // Holds the single slot of a full server for as long as it stays open. Declared after the
    // server, it is closed before the server is destroyed.
    net::test::Fd occupant;
};

TEST(TerminalServers, ListsDiscoveredServersSortedWithTheirNotes) {
    struct Case { const char* name; std::vector<DiscoveredServer> servers; std::string output; };
    // The servers start in the order 7336, 7333, 7335, 7334 and must be listed by port. "both" is
    // incompatible as well as full and shows just the first note, since a free slot would not help
    // there.
    const Case cases[] = {
        {"none", {}, "I No servers found.\n"},
        {"incompatible", {{7333, "sim", false, false}}, "I Servers:\n  127.0.0.1:7333  sim (incompatible)\n\n"},
        {"notes and order",
         {{7336, "free", true, false}, {7333, "full", true, true}, {7335, "both", false, true},
          {7334, "other", false, false}},
         "I Servers:\n"
         "  127.0.0.1:7333  full (busy)\n"
         "  127.0.0.1:7334  other (incompatible)\n"
         "  127.0.0.1:7335  both (incompatible)\n"
         "  127.0.0.1:7336  free\n\n"},
        {"a label with a line break", {{7333, "sim\nConnected to 6.6.6.6:1", true, false}},
         "I Servers:\n  127.0.0.1:7333  sim\n  | Connected to 6.6.6.6:1\n\n"},
    };
    for (const Case& c : cases) {
        const vokra::test::ChildResult child = RunClientInPrivateNetwork([&](DebugClient& client, vokra::test::LogRecorder& printer) {
            std::vector<std::unique_ptr<ListedServer>> servers;
            for (const DiscoveredServer& listed : c.servers) {
                // The servers are up before the command runs, so the probe finds them, and their
                // versions derive from this very client's.
                servers.push_back(std::make_unique<ListedServer>(listed, client.GetProtocolVersion()));
            }
            const auto start = std::chrono::steady_clock::now();
            client.ExecuteCommand("servers");
            if (!WaitFor([&] { return !client.IsCommandRunning(); }, kTimeoutMs)) std::printf("still listing\n");
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The command has to listen for a while, as further servers may answer after the
            // first, but it must not keep the user waiting. The time is printed only outside these
            // limits, because it would otherwise spoil the transcript.
            if (seconds < 0.25 || seconds > 2.0) std::printf("took %.3f s\n", seconds);
            PrintTranscript(printer);
        });
        EXPECT_TRUE(child.exited) << c.name << child.err;
        EXPECT_EQ(child.out, c.output) << c.name << child.err;
    }
}

// Anyone may answer the probe, as fast as they like: the command lists no more servers than the
// discovery keeps, and the socket of its probe is closed once it has printed them.
TEST(TerminalServers, AFloodOfAnswersStaysWithinTheListAndEndsWithTheCommand) {
    const vokra::test::ChildResult child = RunClientInPrivateNetwork([&](DebugClient& client, vokra::test::LogRecorder& printer) {
        const vokra::test::LogCapture log;  // the discovery's word that it left servers out
        // The peer takes the discovery port before the command starts, so that the probe cannot be
        // sent before someone is there to receive it.
        vokra::test::DiscoveryPeer peer(net::kDiscoveryPort);
        client.ExecuteCommand("servers");
        if (!peer.TakeProbe(kTimeoutMs)) std::printf("no probe\n");
        {
            // The flood lives in a scope of its own, so it is over before the output is examined
            // and the prober's socket is checked.
            const vokra::test::DiscoveryFlood flood(peer.Prober(), 20000);
            if (!WaitFor([&] { return !client.IsCommandRunning(); }, kTimeoutMs)) std::printf("still listing\n");
        }
        const std::vector<std::string> printed = printer.Messages(LogChannel::Info);
        const std::string text = printed.empty() ? "" : printed.back();
        // Three listed servers give five line ends: the heading, three rows and the closing empty
        // line, hence the 2 taken off below. Should a heading come alone, the unsigned subtraction
        // wraps to a huge number and the check fails, as it should.
        const auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        // "Servers:", a line a server and the line end that Print adds; or "No servers found."
        const bool withinList = printed.size() == 1 && (text.rfind("Servers:\n", 0) == 0 ? lines - 2 <= net::kMaxDiscoveredServers
                                                                                         : text == "No servers found.\n");
        std::printf("within the list %d, closed %d\n", withinList,
                    WaitFor([&] { return peer.ProberIsClosed(100); }, kTimeoutMs));
    });
    EXPECT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.out, "within the list 1, closed 1\n") << child.err;
}

TEST(TerminalConnect, AddressesDefaultToTheLoopbackServerPort) {
    const char* const lines[] = {"connect", "connect 7333", "connect 127.0.0.1", "connect :7333", "connect 127.0.0.1:7333"};
    for (const char* line : lines) {
        const vokra::test::ChildResult child = RunClientInPrivateNetwork([&](DebugClient& client, vokra::test::LogRecorder& printer) {
            test::ScriptedServer server;
            // The default port is fixed, so a server that ended up elsewhere would leave the
            // client with nobody to reach; the message then shows the reason in the transcript.
            if (!server.Start(7333) || server.GetPort() != 7333) std::printf("port 7333 not free\n");
            client.ExecuteCommand(line);
            if (!server.WaitForClient(kTimeoutMs)) std::printf("no client arrived\n");
            server.SendWelcome(MakeWelcome({{3, "box"}}));
            if (!WaitFor([&] { return client.IsConnected(); }, kTimeoutMs)) std::printf("not connected\n");
            // The root listing comes from the scenes in the welcome and needs no request, so its
            // line is there when the call returns and the transcript can be printed without a
            // wait.
            client.ExecuteCommand("ls");
            PrintTranscript(printer);
        });
        EXPECT_TRUE(child.exited) << line << child.err;
        EXPECT_EQ(child.out, "I Connected to 127.0.0.1:7333\nI box\n") << line << child.err;
    }
}
}  // namespace
}  // namespace vokra::dbg

// The log view with both standard streams pointed at string buffers first, so that what reaches
// the streams' previous buffers can be read back, and a recording sink installed before it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_view.h"
#include "support/child_process.h"
#include "support/crowd_scenario.h"
#include "support/log_capture.h"
#include "support/protocol_fixtures.h"
#include "support/scripted_server.h"
#include "support/wait_for.h"
#include "vokra_debugger/debug_client.h"
#include "vokra_renderer/path.h"

namespace {

using vokra::LogChannel;
using vokra::dbg::LogView;

struct ExpectedLine {
    LogChannel channel;
    std::string message;
    std::string file;
    int line;
};

class LogViewTest : public ::testing::Test {
protected:
    LogViewTest() : _realOut(std::cout.rdbuf(&savedOut)), _realErr(std::cerr.rdbuf(&savedErr)) {}
    ~LogViewTest() override {
        std::cout.rdbuf(_realOut);
        std::cerr.rdbuf(_realErr);
    }

    // What reached the saved buffers: the view's writer has written out everything handed to it
    // before the flush (its target here is a string buffer, which is always read).
    std::string SavedOut() {
        std::cout.flush();
        return savedOut.str();
    }
    std::string SavedErr() {
        std::cerr.flush();
        return savedErr.str();
    }

    static std::vector<LogView::Line> Lines(const LogView& view) {
        std::lock_guard<std::mutex> lock(view.GetState().mutex);
        return {view.GetState().lines.begin(), view.GetState().lines.end()};
    }

    static void ExpectLines(const LogView& view, const std::vector<ExpectedLine>& expected) {
        const std::vector<LogView::Line> lines = Lines(view);
        ASSERT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].channel, expected[i].channel) << i;
            EXPECT_EQ(lines[i].message, expected[i].message) << i;
            EXPECT_EQ(lines[i].file, expected[i].file) << i;
            EXPECT_EQ(lines[i].line, expected[i].line) << i;
        }
    }

    std::stringbuf savedOut;
    std::stringbuf savedErr;
    vokra::test::LogCapture previousSink;

private:
    std::streambuf* _realOut;
    std::streambuf* _realErr;
};

TEST_F(LogViewTest, PartialLineWaitsForItsBreakButReachesTheStream) {
    LogView view;
    std::cout << 'a' << '\n' << 'b';
    ExpectLines(view, {{LogChannel::Info, "a\n", "", 0}});
    EXPECT_EQ(SavedOut(), "a\nb");
    std::cout << "c\nd\n";
    ExpectLines(view, {{LogChannel::Info, "a\n", "", 0}, {LogChannel::Info, "bc\n", "", 0},
                       {LogChannel::Info, "d\n", "", 0}});
    EXPECT_EQ(SavedOut(), "a\nbc\nd\n");
}

TEST_F(LogViewTest, StandardErrorIsStoredOnTheErrorChannel) {
    LogView view;
    std::cerr << "disk full\n";
    ExpectLines(view, {{LogChannel::Error, "disk full\n", "", 0}});
    // Standard error flushes after every write, and a flush waits for the writer.
    EXPECT_EQ(savedErr.str(), "disk full\n");
    EXPECT_EQ(SavedOut(), "");
    EXPECT_TRUE(view.HasAlert());
}

TEST_F(LogViewTest, LogRecordIsStoredAndEchoedToStandardOutput) {
    LogView view;
    vokra::Log(LogChannel::Warning, "careful", "x", 12, true);
    ExpectLines(view, {{LogChannel::Warning, "careful\n", "x", 12}});
    EXPECT_EQ(SavedOut(), "x(12): careful\n");
    EXPECT_TRUE(previousSink.Records().empty()) << "the view took the sink over";

    EXPECT_TRUE(view.HasAlert());
    EXPECT_TRUE(view.HasAlert()) << "reading the alert leaves it";
    EXPECT_TRUE(view.TakeNewLines());
    EXPECT_FALSE(view.HasAlert());
    EXPECT_FALSE(view.TakeNewLines());
}

// The view keeps a server's text as it came, for the panel to show; the echo to the terminal
// has its control characters written out.
TEST_F(LogViewTest, EchoWritesOutControlCharactersTheViewKeeps) {
    LogView view;
    vokra::Log(LogChannel::Info, "\x1b]0;owned\x07\x1b[2Jsolver\tslow\n", "sim\x1b.cpp", 4, false);
    ExpectLines(view, {{LogChannel::Info, "\x1b]0;owned\x07\x1b[2Jsolver\tslow\n", "sim\x1b.cpp", 4}});
    EXPECT_EQ(SavedOut(), "sim\\x1b.cpp(4): \\x1b]0;owned\\x07\\x1b[2Jsolver\tslow\n");
}

TEST_F(LogViewTest, EchoAddsNoBreakOfItsOwnAndIsNotCapturedAgain) {
    LogView view;
    std::cout << "half ";
    vokra::Log(LogChannel::Info, "no break", "y.cpp", 3, false);
    std::cout << "rest\n";
    ExpectLines(view, {{LogChannel::Info, "no break", "y.cpp", 3}, {LogChannel::Info, "half rest\n", "", 0}});
    EXPECT_EQ(SavedOut(), "half y.cpp(3): no breakrest\n");
}

TEST_F(LogViewTest, MissingMessageOrFileIsStoredAsEmptyText) {
    LogView view;
    const vokra::LogCallback sink = vokra::GetLogCallback();
    sink(LogChannel::Error, nullptr, nullptr, 7);
    sink(LogChannel::Info, "text", nullptr, 8);
    ExpectLines(view, {{LogChannel::Error, "", "", 7}, {LogChannel::Info, "text", "", 8}});
    EXPECT_EQ(SavedOut(), "(7): (8): text");
}

TEST_F(LogViewTest, AlertFlagsByChannel) {
    struct Case { LogChannel channel; bool alert; };
    const Case cases[] = {{LogChannel::Verbose, false}, {LogChannel::Info, false},
                          {LogChannel::Warning, true}, {LogChannel::Error, true}};
    LogView view;
    for (const Case& c : cases) {
        view.AddLine(c.channel, "line\n", "", 0);
        EXPECT_EQ(view.HasAlert(), c.alert) << static_cast<int>(c.channel);
        EXPECT_TRUE(view.TakeNewLines());
        EXPECT_FALSE(view.HasAlert());
    }
}

TEST_F(LogViewTest, ClearRemovesLinesAndAPendingAlert) {
    LogView view;
    view.AddLine(LogChannel::Error, "broken\n", "z.cpp", 1);
    view.Clear();
    EXPECT_TRUE(Lines(view).empty());
    EXPECT_FALSE(view.HasAlert());
    EXPECT_FALSE(view.TakeNewLines());
}

TEST_F(LogViewTest, KeepsTheNewestThousandLines) {
    LogView view;
    for (int i = 0; i < 1005; ++i) view.AddLine(LogChannel::Info, std::to_string(i), "", 0);
    const std::vector<LogView::Line> lines = Lines(view);
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.front().message, "5");
    EXPECT_EQ(lines.back().message, "1004");
}

TEST_F(LogViewTest, DestructionGivesTheStreamsAndTheSinkBack) {
    {
        LogView view;
        EXPECT_NE(std::cout.rdbuf(), &savedOut);
        EXPECT_NE(std::cerr.rdbuf(), &savedErr);
    }
    EXPECT_EQ(std::cout.rdbuf(), &savedOut);
    EXPECT_EQ(std::cerr.rdbuf(), &savedErr);
    std::cout << "after\n";
    vokra::Log(LogChannel::Error, "late", "w.cpp", 5, true);
    EXPECT_EQ(savedOut.str(), "after\n");
    ASSERT_EQ(previousSink.Records().size(), 1u);
    EXPECT_EQ(previousSink.Records()[0].message, "late\n");
    EXPECT_EQ(previousSink.Records()[0].file, "w.cpp");
}

TEST_F(LogViewTest, RecordsFromTheSharedLibraryArrive) {
    LogView view;
    // Refused inside the library with one Error record.
    static_cast<void>(vokra::Path("/a") / "/b");
    const std::vector<LogView::Line> lines = Lines(view);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].channel, LogChannel::Error);
    EXPECT_EQ(lines[0].file, "vokra_renderer/assets/src/path.cpp");
    EXPECT_EQ(lines[0].message, "vokra::Path: cannot append absolute subpath '/b' to path '/a'.\n");
    EXPECT_EQ(savedOut.str().rfind("vokra_renderer/assets/src/path.cpp(", 0), 0u) << savedOut.str();
}

// Writers on several threads: stream lines each written by one call, and log records. Every
// line arrives whole, each writer's in order, and every character reaches the saved streams.
TEST_F(LogViewTest, LinesFromManyThreadsArriveWholeAndInOrderPerWriter) {
    constexpr int kPerWriter = 100;
    struct Writer { std::string name; LogChannel channel; };
    const std::vector<Writer> writers = {{"out0", LogChannel::Info},  {"out1", LogChannel::Info},
                                         {"out2", LogChannel::Info},  {"err0", LogChannel::Error},
                                         {"err1", LogChannel::Error}, {"log0", LogChannel::Warning},
                                         {"log1", LogChannel::Warning}};
    LogView view;
    std::vector<std::thread> threads;
    for (const Writer& w : writers) {
        threads.emplace_back([&w] {
            for (int i = 0; i < kPerWriter; ++i) {
                const std::string text = w.name + " " + std::to_string(i);
                if (w.name[0] == 'o') std::cout << text + "\n";
                if (w.name[0] == 'e') std::cerr << text + "\n";
                if (w.name[0] == 'l') VOKRA_LOG_WARNING("%s", text.c_str());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    SavedOut();
    SavedErr();

    std::map<std::string, int> next;
    for (const LogView::Line& line : Lines(view)) {
        std::istringstream in(line.message);
        std::string name;
        int index = -1;
        in >> name >> index;
        ASSERT_EQ(line.message, name + " " + std::to_string(index) + "\n");
        const Writer* writer = nullptr;
        for (const Writer& w : writers) writer = w.name == name ? &w : writer;
        ASSERT_NE(writer, nullptr) << line.message;
        EXPECT_EQ(line.channel, writer->channel) << line.message;
        EXPECT_EQ(index, next[name]++) << line.message;
    }
    for (const Writer& w : writers) EXPECT_EQ(next[w.name], kPerWriter) << w.name;

    // The saved streams hold every line whole, in each writer's order; log records come to
    // standard output as their echo, "file(line): text".
    for (const auto& [buffer, isOut] : {std::pair{&savedOut, true}, std::pair{&savedErr, false}}) {
        std::map<std::string, int> seen;
        std::istringstream in(buffer->str());
        for (std::string text; std::getline(in, text);) {
            const size_t echo = text.find("): ");
            const std::string line = echo != std::string::npos ? text.substr(echo + 3) : text;
            std::istringstream fields(line);
            std::string name;
            int index = -1;
            fields >> name >> index;
            ASSERT_EQ(line, name + " " + std::to_string(index)) << text;
            EXPECT_EQ(index, seen[name]++) << text;
        }
        for (const Writer& w : writers) {
            const bool expectedHere = isOut == (w.channel != LogChannel::Error);
            EXPECT_EQ(seen[w.name], expectedHere ? kPerWriter : 0) << w.name;
        }
    }
}

// A stream buffer without a put area, so every character reaches overflow; it counts flushes
// and can refuse characters.
class CountingBuffer : public std::streambuf {
public:
    std::string text;
    int syncs = 0;
    bool refuse = false;

protected:
    int sync() override {
        ++syncs;
        return 0;
    }
    int_type overflow(int_type c) override {
        if (refuse) return traits_type::eof();
        text.push_back(traits_type::to_char_type(c));
        return c;
    }
};

TEST(LogHook, FlushReachesTheTargetAndFailuresReachTheStream) {
    CountingBuffer target;
    std::vector<std::string> lines;
    vokra::dbg::LogHook hook(&target, [&](std::string&& line) { lines.push_back(std::move(line)); });
    std::ostream stream(&hook);
    stream << "one\n" << std::flush;
    EXPECT_EQ(target.syncs, 1);
    EXPECT_EQ(target.text, "one\n");

    target.refuse = true;
    stream.put('x');
    EXPECT_TRUE(stream.bad());
    stream.clear();
    stream << "two\n";
    EXPECT_TRUE(stream.bad());
    // What the target refused is still the line's: the view sees what the program wrote.
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "xtwo\n"}));
}

// A server that logs lines of 8 MiB: each is kept cut to the bound, saying how long it was, and
// the view holds no more than its byte bound, however many such lines come.
TEST_F(LogViewTest, LinesOfAHostileServerAreCutAndTheLogStaysWithinItsBytes) {
    LogView view;
    vokra::dbg::test::ScriptedServer server;
    ASSERT_TRUE(server.Start());
    vokra::dbg::DebugClient client;
    client.Connect("127.0.0.1", server.GetPort());
    ASSERT_TRUE(server.WaitForClient(5000));
    server.SendWelcome(vokra::dbg::test::MakeWelcome({}));
    ASSERT_TRUE(vokra::test::WaitFor([&] { return client.IsConnected(); }, 5000));
    constexpr size_t kHuge = 8u << 20;
    const std::string huge = std::string(kHuge, 'x') + "\n";
    constexpr int kHugeLines = 4;
    for (int i = 0; i < kHugeLines; ++i) server.SendLog(LogChannel::Warning, huge.c_str(), "sim/flood.cpp", i);
    const auto hugeLines = [&] {
        int count = 0;
        for (const LogView::Line& line : Lines(view)) count += line.file == "sim/flood.cpp" ? 1 : 0;
        return count;
    };
    // The client must take each line well within the server's stall limit: a network thread that
    // spends seconds on one line is dropped as a client that takes no data, and the lines after
    // it never come.
    const auto dropped = [&] {
        for (const LogView::Line& line : Lines(view)) {
            if (line.message == "Disconnected\n") return true;
        }
        return false;
    };
    ASSERT_TRUE(vokra::test::WaitFor([&] { return hugeLines() == kHugeLines || dropped(); }, 180000));
    ASSERT_FALSE(dropped()) << "the server dropped the client after " << hugeLines() << " lines";
    const std::string note = " [line cut: " + std::to_string(huge.size()) + " bytes, the first " +
                             std::to_string(vokra::dbg::kMaxLogLineBytes) + " shown]\n";
    for (const LogView::Line& line : Lines(view)) {
        if (line.file != "sim/flood.cpp") continue;
        ASSERT_EQ(line.message.size(), vokra::dbg::kMaxLogLineBytes + note.size());
        EXPECT_EQ(line.message.substr(vokra::dbg::kMaxLogLineBytes), note);
    }
    client.Disconnect();
    SavedOut();
    savedOut.str("");

    // Lines within the length bound, more of them than the byte bound holds: the oldest go.
    const std::string long_ = std::string(vokra::dbg::kMaxLogLineBytes - 1, 'y') + "\n";
    const size_t count = 2 * LogView::kMaxBytes / long_.size();
    for (size_t i = 0; i < count; ++i) std::cout << long_;
    const std::vector<LogView::Line> kept = Lines(view);
    size_t bytes = 0;
    for (const LogView::Line& line : kept) bytes += line.message.size() + line.file.size();
    EXPECT_LE(bytes, LogView::kMaxBytes);
    EXPECT_GE(bytes, LogView::kMaxBytes - long_.size());
    EXPECT_EQ(kept.back().message, long_);
    EXPECT_EQ(view.GetState().bytes, bytes);
}

// A stream line past the bound is cut as it comes: the hook holds no more of it than the bound,
// and a UTF-8 character is never split.
TEST_F(LogViewTest, LongStreamLineIsCutAtACharacterBoundary) {
    LogView view;
    // Two-byte characters from an odd start: the bound falls inside one of them.
    const std::string line = "a" + [] {
        std::string text;
        for (size_t i = 0; i < vokra::dbg::kMaxLogLineBytes; ++i) text += "\xc3\xa9";
        return text;
    }() + "\n";
    std::cout << line;
    const std::vector<LogView::Line> lines = Lines(view);
    ASSERT_EQ(lines.size(), 1u);
    const std::string& kept = lines[0].message;
    const size_t cut = kept.find(" [line cut: ");
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(cut, vokra::dbg::kMaxLogLineBytes - 1) << "back to the start of the split character";
    EXPECT_EQ(kept.substr(cut), " [line cut: " + std::to_string(line.size()) + " bytes, the first " +
                                    std::to_string(cut) + " shown]\n");
    EXPECT_EQ(SavedOut(), line) << "standard output still gets the whole line";
}

// Each line of a record is cut on its own, and a record keeps whole lines up to its bound: the
// view then still holds it, with the lines after it.
TEST_F(LogViewTest, EachLineOfARecordIsCutOnItsOwnAndTheRecordKeepsWholeLinesUpToItsBound) {
    const std::string longLine = std::string(vokra::dbg::kMaxLogLineBytes + 100, 'w') + "\n";
    const std::string cutLine = std::string(vokra::dbg::kMaxLogLineBytes, 'w') + " [line cut: " +
                                std::to_string(longLine.size()) + " bytes, the first " +
                                std::to_string(vokra::dbg::kMaxLogLineBytes) + " shown]\n";
    const std::string shortLine = std::string(99, 's') + "\n";
    std::string many;
    while (many.size() <= LogView::kMaxRecordBytes) many += shortLine;
    const size_t kept = LogView::kMaxRecordBytes / shortLine.size();
    struct Case { const char* name; std::string message; std::string stored; };
    const Case cases[] = {
        {"lines within the bound", "first\nsecond\nthird", "first\nsecond\nthird"},
        {"a long line between short ones", "first\n" + longLine + "third\n", "first\n" + cutLine + "third\n"},
        {"more than a record holds", many,
         many.substr(0, kept * shortLine.size()) + "[text cut: " + std::to_string(many.size()) + " bytes, the first " +
             std::to_string(kept) + " lines shown]\n"},
    };
    LogView view;
    for (const Case& c : cases) {
        vokra::Log(LogChannel::Info, c.message, "big.cpp", 1, false);
        vokra::Log(LogChannel::Info, "after\n", "big.cpp", 2, false);
        const std::vector<LogView::Line> lines = Lines(view);
        ASSERT_GE(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[lines.size() - 2].message, c.stored) << c.name;
        EXPECT_EQ(lines.back().message, "after\n") << c.name;
    }
}

// The terminal's ls of the largest crowd the test server sends: every actor on a line of its
// own, none cut, in the view and on standard output.
TEST_F(LogViewTest, ALsOfTheLargestCrowdKeepsEveryActor) {
    LogView view;
    vokra::dbg::test::ScriptedServer server;
    ASSERT_TRUE(server.Start());
    vokra::dbg::DebugClient client;
    client.Connect("127.0.0.1", server.GetPort());
    ASSERT_TRUE(server.WaitForClient(5000));
    vokra::dbg::test::CrowdOptions crowd;
    crowd.actors = vokra::dbg::test::kMaxCrowdActors;
    // Its first tick welcomes the client and answers ls; no pose follows.
    vokra::dbg::test::MakeCrowdScenario(crowd)(server, 0);
    ASSERT_TRUE(vokra::test::WaitFor([&] { return client.IsConnected(); }, 5000));
    client.ExecuteCommand("ls crowd");
    ASSERT_TRUE(vokra::test::WaitFor([&] { return !client.IsCommandRunning(); }, 60000));
    const std::vector<LogView::Line> lines = Lines(view);
    ASSERT_FALSE(lines.empty());
    const std::string& listing = lines.back().message;
    std::istringstream rows(listing);
    size_t count = 0;
    for (std::string row; std::getline(rows, row); ++count) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%016zx  Rigid  ", vokra::dbg::test::kFirstCrowdHandle + count);
        ASSERT_EQ(row.rfind(expected, 0), 0u) << row;
    }
    EXPECT_EQ(count, vokra::dbg::test::kMaxCrowdActors);
    EXPECT_EQ(listing.find("[line cut"), std::string::npos);
    const std::string out = SavedOut();
    EXPECT_NE(out.find("(0): " + listing), std::string::npos) << "standard output lists every actor too";
    client.Disconnect();
}

// Standard output a pipe that nobody reads: threads that log and write to the streams, an error
// among their lines, and the view's end all go on. In a child, whose standard output that pipe
// can be; an alarm ends it if anything waits.
TEST(LogViewOutput, StandardOutputThatNobodyReadsHoldsUpNoThread) {
    const vokra::test::ChildResult child = vokra::test::RunInChild([] {
        int unread[2] = {-1, -1};
        if (pipe(unread) != 0 || dup2(unread[1], STDOUT_FILENO) < 0) return;
        alarm(120);
        {
            LogView view;
            const std::string padding(100, '.');
            std::thread network([&] {
                for (int i = 0; i < 100000; ++i) VOKRA_LOG_INFO("network %d %s", i, padding.c_str());
            });
            for (int i = 0; i < 1000; ++i) std::cout << "stream " << i << padding << std::endl;
            VOKRA_LOG_ERROR("an error");
            network.join();
            std::fprintf(stderr, "logged\n");
        }
        std::fprintf(stderr, "ended\n");
    });
    EXPECT_TRUE(child.exited) << (child.signaled ? "ended by a signal: something waited for the output" : "") << child.err;
    EXPECT_NE(child.err.find("logged\nended\n"), std::string::npos) << child.err;
}

}  // namespace

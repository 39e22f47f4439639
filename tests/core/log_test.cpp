/*
 * Checks the channel switches, the logging macros, the default sink's text, the replaceable
 * callback and Format. Cases about standard output run in a child process and compare what it
 * printed, while the others watch a sink installed in this one. Tests that change a channel flag
 * or the callback here put it back before they end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "vokra_core/utils/debug_inl.h"

namespace {

using vokra::LogChannel;
using vokra::test::LogCapture;
using vokra::test::RunInChild;

TEST(LogChannels, DefaultsAndOutOfRange) {
    struct Case { int channel; bool enabled; };
    const Case cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, false}, {-1, false}, {1000, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(vokra::IsLogChannelEnabled(static_cast<LogChannel>(c.channel)), c.enabled) << c.channel;
    }
}

TEST(LogChannels, SwitchingSilencesStatementsUntilRestored) {
    LogCapture sink;
    const bool saved = vokra::IsLogChannelEnabled(LogChannel::Error);
    vokra::SetLogChannelEnabled(LogChannel::Error, false);
    VOKRA_LOG_ERROR("hidden %d", 1);
    vokra::SetLogChannelEnabled(LogChannel::Error, saved);
    VOKRA_LOG_ERROR("shown %d", 2);
    ASSERT_EQ(sink.Records().size(), 1u);
    EXPECT_EQ(sink.Records()[0].message, "shown 2\n");
    EXPECT_EQ(sink.Records()[0].channel, LogChannel::Error);
}

TEST(LogChannels, DisabledChannelDoesNotFormat) {
    int evaluated = 0;
    // The macro has to test the channel before it evaluates its arguments: evaluated would reach 1
    // otherwise. This relies on Verbose being off by default.
    auto sideEffect = [&] { return ++evaluated; };
    VOKRA_LOG_VERBOSE("%d", sideEffect());
    EXPECT_EQ(evaluated, 0);
}

TEST(DefaultSink, LineFormatPerChannel) {
    struct Case { LogChannel channel; bool newline; const char* expected; };
    // Verbose is expected to print although it is off by default, because these calls go straight
    // to Log and not through a macro.
    const Case cases[] = {
        {LogChannel::Info, true, "f(7): [Vokra] abc\n"},
        {LogChannel::Warning, true, "f(7): [Vokra] [WARNING] abc\n"},
        {LogChannel::Error, true, "f(7): [Vokra] [ERROR] abc\n"},
        {LogChannel::Verbose, true, "f(7): [Vokra] abc\n"},
        {LogChannel::Info, false, "f(7): [Vokra] abc"},
    };
    for (const Case& c : cases) {
        const auto result = RunInChild([&] { vokra::Log(c.channel, "abc", "f", 7, c.newline); });
        EXPECT_EQ(result.out, c.expected);
        EXPECT_TRUE(result.exited);
    }
}

// A record may carry a peer's text: what reaches standard output obeys none of its control
// sequences, while line feeds stay line feeds.
TEST(DefaultSink, ControlCharactersAreWrittenOut) {
    const auto result = RunInChild([] {
        // Message and source name are both escaped: the ESC byte in the name becomes the four
        // characters \x1b.
        vokra::Log(LogChannel::Warning, "\x1b]0;owned\x07\x1b[2Jline 1\nline 2", "sim\x1b[31m.cpp", 9, true);
    });
    EXPECT_EQ(result.out, "sim\\x1b[31m.cpp(9): [Vokra] [WARNING] \\x1b]0;owned\\x07\\x1b[2Jline 1\nline 2\n");
}

// The macro must stay on the line directly above expectedLine, since __LINE__ - 1 is how its
// number is found; even a comment between them breaks the comparison.
TEST(DefaultSink, StatementCarriesItsSourcePath) {
    const auto result = RunInChild([] { VOKRA_LOG_WARNING("value %d", 42); });
    const int expectedLine = __LINE__ - 1;
    EXPECT_EQ(result.out,
              vokra::Format("tests/core/log_test.cpp(%d): [Vokra] [WARNING] value 42\n", expectedLine));
}

TEST(SetLogCallback, EmptyCallbackRestoresDefault) {
    const auto result = RunInChild([] {
        vokra::SetLogCallback([](LogChannel, const char*, const char*, int) {});
        vokra::Log(LogChannel::Info, "swallowed", "f", 1, true);
        vokra::SetLogCallback({});
        vokra::Log(LogChannel::Info, "printed", "f", 2, true);
    });
    EXPECT_EQ(result.out, "f(2): [Vokra] printed\n");
}

TEST(GetLogCallback, BeforeAnyInstallIsAWorkingDefault) {
    const auto result = RunInChild([] {
        const vokra::LogCallback sink = vokra::GetLogCallback();
        // An empty callback would end the child here with nothing printed. Called directly, the
        // sink adds no line feed; Log puts it into the message beforehand.
        if (!sink) std::abort();
        sink(LogChannel::Error, "x", "g", 3);
    });
    EXPECT_EQ(result.out, "g(3): [Vokra] [ERROR] x");
}

TEST(SetLogCallback, SinkMayLogAndReplaceItselfWithoutDeadlock) {
    std::vector<std::string> seen;
    vokra::SetLogCallback([&](LogChannel, const char* message, const char*, int) {
        seen.push_back(message);
        // Only the first call nests: "outer" makes the size 1, "nested" makes it 2 and skips this
        // branch, and "after" reaches the new sink. If Log held a plain mutex while calling the
        // sink, this would hang.
        if (seen.size() == 1) {
            vokra::Log(LogChannel::Info, "nested", "f", 1, false);
            vokra::SetLogCallback([&](LogChannel, const char* m, const char*, int) { seen.push_back(std::string("new:") + m); });
        }
    });
    vokra::Log(LogChannel::Info, "outer", "f", 1, false);
    vokra::Log(LogChannel::Info, "after", "f", 1, false);
    // The installed sink refers to the local seen, so it has to go before the test returns.
    vokra::SetLogCallback({});
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "nested", "new:after"}));
}

TEST(Log, SinkExceptionPropagates) {
    vokra::SetLogCallback([](LogChannel, const char*, const char*, int) { throw std::runtime_error("sink"); });
    EXPECT_THROW(vokra::Log(LogChannel::Info, "m", "f", 1, true), std::runtime_error);
    vokra::SetLogCallback({});
}

TEST(Format, Cases) {
    EXPECT_EQ(vokra::Format("%s-%d", "a", 5), "a-5");
    EXPECT_EQ(vokra::Format("%s", ""), "");
    // The result is 10002 characters long, which a fixed buffer of a few kilobytes would cut
    // short.
    const std::string longText(10000, 'x');
    EXPECT_EQ(vokra::Format("<%s>", longText.c_str()), "<" + longText + ">");
}

}  // namespace

/*
 * Pins what a failed assertion prints and whether the process goes on afterwards. Cases that may
 * trap run in a child process, and the parent inspects the signal and the captured output. Others
 * replace the assertion callback or record failures within the test process. The check macros also
 * yield their condition as a bool, so a caller can branch on a failure that did not end the
 * process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/assertion_recorder.h"
#include "support/child_process.h"
#include "vokra_core/utils/debug_inl.h"

namespace {

using vokra::test::RunInChild;

const std::string kRule(77, '*');

// Builds the whole expected report. Its first line holds a line number of debug_inl.h, so an edit
// that moves the reporting line there also means changing 103 here.
std::string Banner(const std::string& message, const std::string& expression, const std::string& location) {
    return "vokra_core/include/vokra_core/utils/debug_inl.h(103): [Vokra] [ERROR] \n" + kRule + "\n" +
           "VOKRA ASSERTION FAILURE:\n" + "    Message:   " + message + "\n" + "    Expected:  (" + expression +
           ")\n" + "    Location:  " + location + "\n" + kRule + "\n\n";
}

// A trap instruction ends the process with SIGILL on x86-64.
void ExpectTrapped(const vokra::test::ChildResult& result) {
    EXPECT_TRUE(result.signaled);
    EXPECT_EQ(result.signal, SIGILL);
}

TEST(AssertionBanner, DefaultCallbackReportsAndTraps) {
    const auto result = RunInChild([] {
        // A true answer asks the caller to trap, which is why the trap stands here. A false one
        // would reach the print and leave the child without a signal.
        if (vokra::OnAssertionFailure("a", 12, "x > 0")) __builtin_trap();
        std::printf("continued\n");
    });
    ExpectTrapped(result);
    EXPECT_EQ(result.out, Banner("", "x > 0", "a(12)"));
}

TEST(AssertionBanner, MacroWithFormattedMessage) {
    int line = 0;
    const auto result = RunInChild([&] {
        const int value = -3;
        line = __LINE__ + 1;
        VOKRA_ASSERT_MSG(value > 0, "value was %d", value);
    });
    ExpectTrapped(result);
    // Searches for single lines instead of comparing the whole banner, because the location
    // contains the line number of the macro call.
    EXPECT_NE(result.out.find("    Message:   value was -3\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("    Expected:  (value > 0)\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("tests/core/assert_test.cpp("), std::string::npos) << result.out;
}

TEST(AssertionBanner, ErrorChannelOffStillTrapsWithoutReport) {
    const auto result = RunInChild([] {
        vokra::SetLogChannelEnabled(vokra::LogChannel::Error, false);
        VOKRA_ASSERT(1 == 2);
    });
    ExpectTrapped(result);
    EXPECT_EQ(result.out, "");
}

TEST(AssertionBanner, PassingCheckDoesNothing) {
    const auto result = RunInChild([] {
        VOKRA_ASSERT(2 > 1);
        std::printf("ok");
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.out, "ok");
}

TEST(AssertionReentry, FailureInsideTheReportTrapsAtOnce) {
    const auto result = RunInChild([] {
        vokra::SetLogCallback([](vokra::LogChannel, const char*, const char*, int) {
            std::printf("sink reached\n");
            // The trap that follows ends the process without flushing stdio, so the text has to be
            // written out first.
            std::fflush(stdout);
            VOKRA_ASSERT(false && "inner");
        });
        VOKRA_ASSERT(false && "outer");
    });
    ExpectTrapped(result);
    // The sink ran once for the outer report; the inner failure produced no second report.
    EXPECT_EQ(result.out, "sink reached\n");
}

TEST(AssertionCallback, AnswerFalseContinuesAfterTheCheck) {
    struct Seen { std::string expression, message, file; int line; };
    Seen seen{};
    // The callback refers to the local seen, so it has to be removed before the test returns. The
    // strings in seen copy the arguments, which therefore need not outlive the call.
    vokra::assert_impl::GetOnAssertFnRef() = [&](const char* e, const char* m, const char* f, int l) {
        seen = {e, m, f, l};
        return false;
    };
    bool continued = false;
    VOKRA_ASSERT_MSG(continued, "%s", "text");
    continued = true;
    vokra::assert_impl::GetOnAssertFnRef() = nullptr;
    EXPECT_TRUE(continued);
    EXPECT_EQ(seen.expression, "continued");
    EXPECT_EQ(seen.message, "text");
    EXPECT_EQ(seen.file, "tests/core/assert_test.cpp");
    // A failure that is continued must also bring the call depth back to zero.
    EXPECT_EQ(vokra::assert_impl::GetAssertCallDepthRef(), 0);
}

TEST(CheckAndContinue, HoldingConditionIsTrueAndUnreported) {
    vokra::test::AssertionRecorder recorder;
    int evaluations = 0;
    // The side effect in the condition exposes a macro that evaluates it more than once.
    EXPECT_TRUE(VOKRA_CHECK(++evaluations == 1, "first evaluation", "never shown %d", 1));
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(recorder.Count(), 0u);
}

// Each failure is reported under the text it is given, not the condition's spelling, and the
// message is formatted only when it has arguments.
TEST(CheckAndContinue, FailureIsReportedUnderItsTextAndIsFalse) {
    vokra::test::AssertionRecorder recorder;
    const int value = -3;
    int evaluations = 0;
    struct Case { bool result; const char* expression; const char* message; };
    // The checks run in order while this array is filled, so the recorder must already exist and
    // records[i] belongs to cases[i]. The text "100% plain" has no arguments; if it were formatted
    // anyway, "% p" would be read as a conversion. In the last case one evaluation gives 1 > 1,
    // which is false, while a second would give 2 > 1.
    const Case cases[] = {
        {VOKRA_CHECK(value > 0, "value > 0"), "value > 0", ""},
        {VOKRA_CHECK(value > 0, "value is positive", "100% plain"), "value is positive", "100% plain"},
        {VOKRA_CHECK(value > 0, "value", "value was %d", value), "value", "value was -3"},
        {VOKRA_CHECK(++evaluations > 1, "counted"), "counted", ""},
    };
    const auto records = recorder.Records();
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_FALSE(cases[i].result) << i;
        EXPECT_EQ(records[i].expression, cases[i].expression) << i;
        EXPECT_EQ(records[i].message, cases[i].message) << i;
    }
    EXPECT_EQ(evaluations, 1);
}

TEST(CheckAndContinue, DefaultCallbackReportsAtTheCallSiteAndTraps) {
    const auto result = RunInChild([] {
        const int value = -3;
        if (!VOKRA_CHECK(value > 0, "value is positive", "value was %d", value)) std::printf("continued\n");
    });
    ExpectTrapped(result);
    EXPECT_NE(result.out.find("    Message:   value was -3\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("    Expected:  (value is positive)\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("tests/core/assert_test.cpp("), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("continued"), std::string::npos) << result.out;
}

// Outside data must not end the process: the check goes on even when the callback asks to stop.
TEST(CheckUntrusted, ReportsAndNeverStops) {
    const auto result = RunInChild([] {
        const bool sizesMatch = false;
        if (!VOKRA_CHECK_UNTRUSTED(sizesMatch, "false", "Sizes differ by %d.", 2)) std::printf("continued\n");
        if (VOKRA_CHECK_UNTRUSTED(!sizesMatch, "never reported")) std::printf("held\n");
    });
    EXPECT_TRUE(result.exited);
    const std::string banner = Banner("Sizes differ by 2.", "false", "tests/core/assert_test.cpp(");
    // The banner is cut before its location, which ends in a line number not known here. Calling
    // rfind from position 0 tests that the output starts with the rest.
    EXPECT_EQ(result.out.rfind(banner.substr(0, banner.find("    Location:")), 0), 0u) << result.out;
    // The first match is also the last, so one report was printed and the check that held stayed
    // silent.
    EXPECT_EQ(result.out.find("VOKRA ASSERTION FAILURE", 1), result.out.rfind("VOKRA ASSERTION FAILURE"));
    EXPECT_TRUE(result.out.ends_with("\n\ncontinued\nheld\n")) << result.out;
}

}  // namespace

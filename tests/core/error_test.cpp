/*
 * Checks that an error record keeps its first failure and that two scoped variants report it when
 * they go out of scope: ErrorLog writes a line, ErrorAssert traps. The scoped ones run in a child
 * process, since the output has to be captured and a trap ends the process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/child_process.h"
#include "vokra_core/utils/debug_inl.h"

namespace {

using vokra::test::RunInChild;

// Takes the line as an argument so that tests can expect fixed locations.
void Fail(const char* message, int line, vokra::Error& error) { error.SetFirstError(message, "src/x.cpp", line); }

TEST(Error, NewRecordIsEmptyAndFirstErrorWins) {
    vokra::Error error;
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(error.message, nullptr);
    EXPECT_EQ(error.file, nullptr);
    EXPECT_EQ(error.line, 0);
    Fail("first", 10, error);
    Fail("second", 20, error);
    EXPECT_FALSE(error.IsOK());
    EXPECT_STREQ(error.message, "first");
    EXPECT_STREQ(error.file, "src/x.cpp");
    EXPECT_EQ(error.line, 10);
}

TEST(ErrorLog, LogsTheFirstErrorAtItsLocation) {
    const auto result = RunInChild([] {
        vokra::ErrorLog error(vokra::LogChannel::Error);
        Fail("Invalid file path", 584, error);
    });
    EXPECT_EQ(result.out, "src/x.cpp(584): [Vokra] [ERROR] [VOKRA ERROR] Invalid file path\n");
}

TEST(ErrorLog, SilentWhenEmptyOrChannelOff) {
    const auto result = RunInChild([] {
        { vokra::ErrorLog untouched(vokra::LogChannel::Error); }
        // Switched off inside the child, so the setting does not reach the tests that follow.
        vokra::SetLogChannelEnabled(vokra::LogChannel::Warning, false);
        vokra::ErrorLog error(vokra::LogChannel::Warning);
        Fail("quiet", 1, error);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.out, "");
}

TEST(ErrorAssert, EmptyDoesNothingSetTrapsWithTheMessage) {
    const auto clean = RunInChild([] {
        { vokra::ErrorAssert guard; }
        std::printf("clean");
    });
    EXPECT_EQ(clean.out, "clean");

    // The temporary guard lives until the end of the full expression, so Fail has filled its
    // record by the time the destructor looks at it and traps.
    const auto failed = RunInChild([] { Fail("Broken input", 33, vokra::ErrorAssert()); });
    EXPECT_TRUE(failed.signaled);
    EXPECT_EQ(failed.signal, SIGILL);
    EXPECT_NE(failed.out.find("    Message:   Broken input\n"), std::string::npos) << failed.out;
    EXPECT_NE(failed.out.find("    Expected:  (error.IsOK())\n"), std::string::npos);
    EXPECT_NE(failed.out.find("    Location:  src/x.cpp(33)\n"), std::string::npos);
}

}  // namespace

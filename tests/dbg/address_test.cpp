/*
 * Runs tables of texts through the debugger's port, address and command-line parsers and compares
 * both the parsed values and the exact error messages. The parsers build on one another's rules:
 * the port limits reappear in addresses, and address errors reappear in the command line.
 * Throughout, a failed parse must hand back cleared values, so a caller can tell failure from a
 * real port 0 only by the error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vokra_debugger/address.h"

namespace {

using vokra::dbg::ParseAddress;

TEST(ParsePort, Cases) {
    struct Case { const char* text; uint16_t port; bool ok; };
    // Only digits are accepted, without sign or spaces, up to 65535, the largest uint16_t.
    // 4294967296 is 2 to the power 32 and would wrap to a valid-looking 0 in 32-bit arithmetic;
    // the last text exceeds even 64 bits.
    const Case cases[] = {{"7333", 7333, true}, {"007", 7, true}, {"0", 0, true}, {"65535", 65535, true},
                          {"65536", 0, false}, {"70000", 0, false}, {"", 0, false}, {"+1", 0, false},
                          {"-1", 0, false}, {" 80", 0, false}, {"80 ", 0, false}, {"4294967296", 0, false},
                          {"99999999999999999999999", 0, false}};
    for (const Case& c : cases) {
        vokra::Error error;
        EXPECT_EQ(vokra::dbg::ParsePort(c.text, error), c.port) << c.text;
        EXPECT_EQ(error.IsOK(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_STREQ(error.message, "Invalid port number") << c.text;
            EXPECT_STREQ(error.file, "vokra_debugger/lib/src/address.cpp");
        }
    }
}

TEST(ParseAddress, Cases) {
    struct Case { const char* text; const char* ip; uint16_t port; const char* error; };
    const Case cases[] = {
        {"", "127.0.0.1", 7333, nullptr},
        {":8080", "127.0.0.1", 8080, nullptr},
        {"8080", "127.0.0.1", 8080, nullptr},
        {"10.0.0.2", "10.0.0.2", 7333, nullptr},
        {"10.0.0.2:9000", "10.0.0.2", 9000, nullptr},
        {"0", "127.0.0.1", 0, nullptr},
        {"0.0.0.0", "0.0.0.0", 7333, nullptr},
        {"255.255.255.255:1", "255.255.255.255", 1, nullptr},
        {"1.2.3.4:007", "1.2.3.4", 7, nullptr},
        {"10.0.0.2:", "", 0, "Invalid port number"},
        {":", "", 0, "Invalid port number"},
        {"10.0.0.2:65536", "", 0, "Invalid port number"},
        {"70000", "", 0, "Invalid port number"},
        {"1.2.3.4:+80", "", 0, "Invalid port number"},
        {"localhost", "", 0, "Invalid address"},
        {"10.0.0", "", 0, "Invalid address"},
        {"10.0.0.2.5", "", 0, "Invalid address"},
        {"10.0.0.256", "", 0, "Invalid address"},
        {"010.0.0.2", "", 0, "Invalid address"},
        {" 10.0.0.2", "", 0, "Invalid address"},
        {"10.0.0.2:80:1", "", 0, "Invalid address"},
        {"10..0.2", "", 0, "Invalid address"},
        {"1.2.3.4a", "", 0, "Invalid address"},
        {"bad:", "", 0, "Invalid address"},  // the host is checked before the empty port
    };
    for (const Case& c : cases) {
        vokra::Error error;
        const vokra::dbg::Address address = ParseAddress(c.text, error);
        EXPECT_EQ(address.ip, c.ip) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        if (c.error == nullptr) {
            EXPECT_TRUE(error.IsOK()) << c.text << ": " << error.message;
        } else {
            EXPECT_STREQ(error.message, c.error) << c.text;
        }
    }
}

// An error set beforehand makes even a valid text give the empty address, and the earlier message
// must not be replaced.
TEST(ParseAddress, EarlierErrorWins) {
    vokra::Error error;
    error.SetFirstError("earlier", "f", 1);
    const vokra::dbg::Address address = ParseAddress("1.2.3.4", error);
    EXPECT_EQ(address.ip, "");
    EXPECT_EQ(address.port, 0);
    EXPECT_STREQ(error.message, "earlier");
}

TEST(ParseCommandLine, Cases) {
    struct Case {
        std::vector<std::string> arguments;
        const char* address;
        uint16_t port;
        bool singleton;
        const char* error;
    };
    // The address after --connect is optional: a following --singleton is taken as the next
    // option, not as a host. The last --connect wins, and without one the address stays empty with
    // port 0. An error also undoes options already read, so "--singleton -x" reports singleton as
    // false.
    const Case cases[] = {
        {{}, "", 0, false, ""},
        {{"--connect"}, "127.0.0.1", 7333, false, ""},
        {{"--connect", "--singleton"}, "127.0.0.1", 7333, true, ""},
        {{"--singleton", "--singleton"}, "", 0, true, ""},
        {{"--connect", "1.2.3.4", "--connect", "5.6.7.8:1"}, "5.6.7.8", 1, false, ""},
        {{"--connect", "9000"}, "127.0.0.1", 9000, false, ""},
        {{"--singleton", "-x"}, "", 0, false, "Unknown argument: -x"},
        {{"--connect", "999.1.1.1"}, "", 0, false, "Invalid address"},
        {{"--connect", "1.2.3.4:x"}, "", 0, false, "Invalid port number"},
        {{"--connect=1.2.3.4"}, "", 0, false, "Unknown argument: --connect=1.2.3.4"},
        {{"--Connect"}, "", 0, false, "Unknown argument: --Connect"},
        {{"--connect", "1.2.3.4", "extra"}, "", 0, false, "Unknown argument: extra"},
    };
    for (const Case& c : cases) {
        const auto result = vokra::dbg::ParseCommandLine({c.arguments.data(), c.arguments.size()});
        // An empty argument list has no first element to use as the label.
        const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(result.error, c.error) << label;
        EXPECT_EQ(result.commandLine.address, c.address) << label;
        EXPECT_EQ(result.commandLine.port, c.port) << label;
        EXPECT_EQ(result.commandLine.singleton, c.singleton) << label;
    }
}

TEST(MakeArgumentList, DropsTheProgramName) {
    // Writable arrays, because argv holds char* and string literals cannot convert to that.
    char program[] = "vokra_debugger";
    char first[] = "--connect";
    char second[] = "1.2.3.4";
    char* argv[] = {program, first, second, nullptr};
    const auto arguments = vokra::dbg::MakeArgumentList(3, argv);
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0], "--connect");
    EXPECT_EQ(arguments[1], "1.2.3.4");
    EXPECT_TRUE(vokra::dbg::MakeArgumentList(1, argv).empty());
    // An argc of 0 must not turn into a count of -1 when the program name is dropped.
    EXPECT_TRUE(vokra::dbg::MakeArgumentList(0, argv).empty());
}

}  // namespace

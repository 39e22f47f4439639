#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"

namespace vokra::dbg {

inline constexpr const char* kDefaultHost = "127.0.0.1";
inline constexpr uint16_t kDefaultPort = 7333;

struct Address {
    std::string ip;
    uint16_t port = 0;
};

// What the debugger was started with; also what a second start forwards to the running one.
struct CommandLine {
    std::string address;  // empty when --connect was not given
    uint16_t port = 0;
    bool singleton = false;
};

struct CommandLineParseResult {
    CommandLine commandLine;
    std::string error;  // empty on success; then commandLine holds what was parsed
};

// Decimal digits only, at most 65535. "Invalid port number" otherwise.
uint16_t ParsePort(std::string_view text, Error& error);

// Four dotted decimal numbers, no host names. "Invalid address" otherwise.
void ParseIPv4Address(std::string_view text, Error& error);

// "", "host", "port", "host:port" or ":port", with the default host and port filled in.
Address ParseAddress(std::string_view text, Error& error);

// The program's arguments after its name: --connect [address] and --singleton.
CommandLineParseResult ParseCommandLine(Span<const std::string> arguments);

DynamicArray<std::string> MakeArgumentList(int argc, char** argv);

}  // namespace vokra::dbg

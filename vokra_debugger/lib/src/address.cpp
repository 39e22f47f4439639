/*
 * Turns typed addresses, ports and command-line arguments into checked values. The parsers report
 * through a shared Error and do nothing once it is set, so ParseAddress can chain them and test
 * once at its end; ParseCommandLine instead returns the message as text, empty on success.
 */
#include "vokra_debugger/address.h"

#include <algorithm>

#include "vokra_core/utils/string_utils.h"

namespace vokra::dbg {
namespace {

bool IsDecimal(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The size limit comes first, so the sum cannot pass 999. A leading zero is refused: "0" and "10"
// pass, "010" does not.
bool IsValidAddressPart(std::string_view part) {
    if (part.size() > 3 || !IsDecimal(part)) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    return value <= 255;
}

}  // namespace

// Failure also returns 0, and "0" itself parses as a port, so callers must look at the error and
// not at the result.
uint16_t ParsePort(std::string_view text, Error& error) {
    if (!error.IsOK()) return 0;
    static constexpr uint64_t kMaxPort = 65535;
    uint64_t value = 0;
    bool valid = IsDecimal(text);
    for (size_t i = 0; valid && i < text.size(); ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        valid = value <= kMaxPort;  // also stops long digit runs before they could overflow
    }
    if (!valid) {
        VOKRA_SET_ERROR(error, "Invalid port number");
        return 0;
    }
    return static_cast<uint16_t>(value);
}

void ParseIPv4Address(std::string_view text, Error& error) {
    if (!error.IsOK()) return;
    const DynamicArray<std::string_view> parts = Split(text, ".", true);
    const bool valid = parts.size() == 4 && std::all_of(parts.begin(), parts.end(), IsValidAddressPart);
    if (!valid) VOKRA_SET_ERROR(error, "Invalid address");
}

// A text of digits alone is a port, so "7000" means the default host on 7000. ":7000" means the
// same: the empty host is replaced before the address check.
Address ParseAddress(std::string_view text, Error& error) {
    if (!error.IsOK()) return {};
    if (text.empty()) return {kDefaultHost, kDefaultPort};

    Address result;
    const DynamicArray<std::string_view> parts = Split(text, ":", true);
    if (parts.size() > 2) {
        VOKRA_SET_ERROR(error, "Invalid address");
    } else if (parts.size() == 2) {
        const std::string_view host = parts[0].empty() ? std::string_view(kDefaultHost) : parts[0];
        ParseIPv4Address(host, error);
        if (error.IsOK() && parts[1].empty()) VOKRA_SET_ERROR(error, "Invalid port number");
        // After a bad host this returns 0 and leaves the first error standing.
        const uint16_t port = ParsePort(parts[1], error);
        result = {std::string(host), port};
    } else if (IsDecimal(text)) {
        result = {kDefaultHost, ParsePort(text, error)};
    } else {
        ParseIPv4Address(text, error);
        result = {std::string(text), kDefaultPort};
    }
    // A failure drops the half-filled result.
    if (!error.IsOK()) return {};
    return result;
}

CommandLineParseResult ParseCommandLine(Span<const std::string> arguments) {
    CommandLine commandLine;
    for (size_t i = 0; i < arguments.size; ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--singleton") {
            commandLine.singleton = true;
        } else if (argument == "--connect") {
            std::string_view addressText;
            // The address is optional: in "--connect --singleton" the next argument starts with
            // "--", so it stays for the loop and the default address is used.
            if (i + 1 < arguments.size && arguments[i + 1].rfind("--", 0) != 0) addressText = arguments[++i];
            Error error;
            const Address address = ParseAddress(addressText, error);
            if (!error.IsOK()) return {CommandLine{}, error.message};
            commandLine.address = address.ip;
            commandLine.port = address.port;
        } else {
            return {CommandLine{}, Format("Unknown argument: %s", argument.c_str())};
        }
    }
    return {commandLine, std::string()};
}

DynamicArray<std::string> MakeArgumentList(int argc, char** argv) {
    DynamicArray<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
    return arguments;
}

}  // namespace vokra::dbg

// Starts the way the debugger program does and then stays up in place of its window, so that a
// second start has a running instance to hand its command line to. Prints "forwarded" and ends
// when its own command line was handed over; otherwise prints "running" and then every command
// line it is handed, one per frame of 10 ms, until its standard input closes.

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "vokra_debugger/address.h"
#include "vokra_debugger/single_instance_helper.h"

namespace {

// True once standard input reached its end; waits at most one frame.
bool InputClosed() {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 10) <= 0) return false;
    char byte;
    return read(STDIN_FILENO, &byte, 1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
    const vokra::DynamicArray<std::string> arguments = vokra::dbg::MakeArgumentList(argc, argv);
    const vokra::dbg::CommandLineParseResult parsed = vokra::dbg::ParseCommandLine(arguments);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s\n", parsed.error.c_str());
        return 1;
    }
    auto singleInstance = std::make_unique<vokra::dbg::SingleInstanceHelper>(parsed.commandLine, arguments);
    if (singleInstance->WasForwarded()) {
        std::printf("forwarded\n");
        return 0;
    }
    std::printf("running\n");
    std::fflush(stdout);
    while (!InputClosed()) {
        while (const auto line = singleInstance->TryPopCommandLine()) {
            std::printf("popped '%s' %u%s\n", line->address.c_str(), line->port, line->singleton ? " singleton" : "");
            std::fflush(stdout);
        }
    }
    return 0;
}

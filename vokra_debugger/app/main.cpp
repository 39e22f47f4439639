#include <cstdio>
#include <memory>

#include "vokra_debugger/address.h"
#include "vokra_debugger/single_instance_helper.h"

int main(int argc, char** argv) {
    const vokra::DynamicArray<std::string> arguments = vokra::dbg::MakeArgumentList(argc, argv);
    const vokra::dbg::CommandLineParseResult parsed = vokra::dbg::ParseCommandLine(arguments);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s\n", parsed.error.c_str());
        return 1;
    }
    auto singleInstance = std::make_unique<vokra::dbg::SingleInstanceHelper>(parsed.commandLine, arguments);
    // The running instance took the command line: no second window.
    if (singleInstance->WasForwarded()) return 0;
    // No window can be opened yet, so this instance ends here and gives the port up.
    return 0;
}

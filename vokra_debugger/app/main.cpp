#include <cstdio>

#include "vokra_debugger/address.h"

int main(int argc, char** argv) {
    const vokra::DynamicArray<std::string> arguments = vokra::dbg::MakeArgumentList(argc, argv);
    const vokra::dbg::CommandLineParseResult parsed = vokra::dbg::ParseCommandLine(arguments);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s\n", parsed.error.c_str());
        return 1;
    }
    return 0;
}

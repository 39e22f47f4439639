#pragma once

// The benchmarks that run another build's program beside ours are given it as --baseline=PATH;
// the rest of the command line is Google Benchmark's.

#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline std::vector<char*> TakeBaselineArgument(int argc, char** argv, std::string& baseline) {
    static constexpr std::string_view kFlag = "--baseline=";
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.substr(0, kFlag.size()) == kFlag) {
            baseline = std::string(argument.substr(kFlag.size()));
        } else {
            rest.push_back(argv[i]);
        }
    }
    return rest;
}

}  // namespace bench

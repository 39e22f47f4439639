#pragma once

// The start of the benchmarks that run the debugger as a program, beside another build's when
// given one as --baseline=PATH (the rest of the command line is Google Benchmark's), on a
// network of their own.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/private_network.h"

namespace bench {

inline bool StartProgramBenchmark(int argc, char** argv, std::string& baseline) {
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
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (!vokra::test::EnterPrivateNetwork()) {
        std::fprintf(stderr, "needs a network of its own: run inside scripts/sandbox.sh\n");
        return false;
    }
    return true;
}

}  // namespace bench

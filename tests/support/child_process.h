#pragma once

#include <functional>
#include <string>

namespace vokra::test {

struct ChildResult {
    bool exited = false;      // ended through exit or return
    int exitCode = -1;
    bool signaled = false;    // ended by a signal
    int signal = 0;
    std::string out;          // everything the child wrote to standard output
    std::string err;          // everything the child wrote to standard error
};

// Runs body in a forked child with standard output and error captured; the child exits with 0
// when body returns. Global state the body changes stays in the child.
ChildResult RunInChild(const std::function<void()>& body);

// Runs a command line through /bin/sh, as a person would type it, and waits for its end. Its
// standard output and error are captured apart: a command that wants them as one stream says
// 2>&1. A command that could not be started ends neither exited nor signalled.
ChildResult RunShellCommand(const std::string& commandLine);

}  // namespace vokra::test

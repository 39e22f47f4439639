// Two real starts of the program meet on the single-instance port. The first start is the peer
// program, which starts like the debugger and stays up in place of its window; the later starts
// are the debugger itself. All of it runs in a network of its own (see single_instance_helper_test).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/net_test_support.h"
#include "support/private_network.h"

extern char** environ;

namespace {

using Args = std::vector<std::string>;
using vokra::net::test::Fd;

struct Process {
    pid_t pid = -1;
    Fd input;
    Fd output;
    Fd errors;
};

Process Spawn(const char* program, const Args& args) {
    int in[2], out[2], err[2];
    Process process;
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return process;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&process.pid, program, &actions, nullptr, argv.data(), environ) != 0) process.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    process.input = Fd(in[1]);
    process.output = Fd(out[0]);
    process.errors = Fd(err[0]);
    return process;
}

// The next line without its line end, "(end)" when the stream ended first, "(timeout)".
std::string ReadLine(const Fd& fd, int timeoutMs) {
    std::string line;
    for (;;) {
        pollfd p = {fd.Get(), POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return "(timeout)";
        char c;
        if (read(fd.Get(), &c, 1) != 1) return line.empty() ? "(end)" : line;
        if (c == '\n') return line;
        line += c;
    }
}

std::string ReadToEnd(const Fd& fd, int timeoutMs) {
    std::string text;
    for (;;) {
        pollfd p = {fd.Get(), POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return text + "(timeout)";
        char buffer[256];
        const ssize_t n = read(fd.Get(), buffer, sizeof(buffer));
        if (n <= 0) return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// The exit status, or -1 after the process had to be killed.
int Wait(Process& process, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(process.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(process.pid, SIGKILL);
            waitpid(process.pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How a start that ends by itself ended: "exit <status> out '<stdout>' err '<stderr>'".
std::string RunToEnd(const char* program, const Args& args) {
    Process process = Spawn(program, args);
    process.input.Reset();
    const std::string out = ReadToEnd(process.output, 10000);
    const std::string err = ReadToEnd(process.errors, 10000);
    return "exit " + std::to_string(Wait(process, 10000)) + " out '" + out + "' err '" + err + "'";
}

std::string Stop(Process& process) {
    process.input.Reset();
    const std::string rest = ReadToEnd(process.output, 10000);
    return "rest '" + rest + "' exit " + std::to_string(Wait(process, 10000));
}

TEST(SingleInstanceProcesses, SecondStartWithSingletonHandsOverAndEnds) {
    const vokra::test::ChildResult child = vokra::test::RunInPrivateNetwork([] {
        Process first = Spawn(VOKRA_SINGLE_INSTANCE_PEER, {});
        std::printf("first: %s\n", ReadLine(first.output, 10000).c_str());

        std::printf("second: %s\n", RunToEnd(VOKRA_DEBUGGER, {"--singleton", "--connect", "127.0.0.5:7400"}).c_str());
        std::printf("first: %s\n", ReadLine(first.output, 10000).c_str());

        // Without --singleton a start keeps to itself, although an instance is running: it goes
        // on to open its own window, which without a display ends it with status 2.
        const char* display = std::getenv("DISPLAY");
        const std::string savedDisplay = display != nullptr ? display : "";
        unsetenv("DISPLAY");
        const std::string third = RunToEnd(VOKRA_DEBUGGER, {"--connect", "127.0.0.5:7400"});
        if (display != nullptr) setenv("DISPLAY", savedDisplay.c_str(), 1);
        const bool saidWhy = third.find("Failed to initialize GLFW!") != std::string::npos;
        std::printf("third: %s\n", third.rfind("exit 2 out ''", 0) == 0 && saidWhy ? "opened its own window" : third.c_str());
        std::printf("first: %s\n", ReadLine(first.output, 500).c_str());
        Process fourth = Spawn(VOKRA_SINGLE_INSTANCE_PEER, {"--connect", "127.0.0.5:7400"});
        std::printf("fourth: %s\n", ReadLine(fourth.output, 10000).c_str());
        std::printf("fourth: %s\n", Stop(fourth).c_str());

        std::printf("first: %s\n", Stop(first).c_str());
    });
    EXPECT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.out,
              "first: running\n"
              "second: exit 0 out '' err ''\n"
              "first: popped '127.0.0.5' 7400\n"
              "third: opened its own window\n"
              "first: (timeout)\n"
              "fourth: running\n"
              "fourth: rest '' exit 0\n"
              "first: rest '' exit 0\n")
        << child.err;
}

}  // namespace

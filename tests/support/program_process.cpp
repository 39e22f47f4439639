/*
 * Runs a program as a child by fork and exec, with its output in files or a pipe, and tracks it
 * through _pid. StartWith sets _pid; WaitForExit, IsRunning and Kill reap the child once it has
 * ended and put _pid back to -1, after which they treat it as gone. The output files are read
 * afresh by path on each call, so they serve during the run and after it.
 */
#include "support/program_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/wait_for.h"
#include "support/whole_file.h"

namespace vokra::test {

namespace {

// Reading a whole output file is not free: often enough to notice a line soon, no more.
constexpr int kFilePollMs = 50;

}  // namespace

ProgramProcess::~ProgramProcess() { Kill(); }

bool ProgramProcess::Start(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, const std::string& name) {
    return StartWith(program, args, workDir, name, -1);
}

bool ProgramProcess::StartWithUnreadOutput(const std::string& program, const std::vector<std::string>& args,
                                           const std::string& workDir, const std::string& name) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    _outPipe.Reset(ends[0]);
    // Non-blocking, so that ReadPipedOutput stops at an empty pipe instead of waiting for the
    // program.
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    const bool started = StartWith(program, args, workDir, name, ends[1]);
    // The child has its own copy of the write end; with this one closed, the pipe reports its end
    // once the last writer is gone.
    close(ends[1]);
    return started;
}

const std::string& ProgramProcess::ReadPipedOutput() {
    char buffer[65536];
    for (ssize_t n; _outPipe.IsOpen() && (n = read(_outPipe.Get(), buffer, sizeof buffer)) > 0;) {
        _piped.append(buffer, static_cast<size_t>(n));
    }
    return _piped;
}

bool ProgramProcess::StartWith(const std::string& program, const std::vector<std::string>& args,
                               const std::string& workDir, const std::string& name, int outPipe) {
    _outPath = workDir + "/" + name + ".out";
    _errPath = workDir + "/" + name + ".err";
    // Built before fork, so the child need not allocate memory between fork and exec.
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    _pid = fork();
    if (_pid < 0) return false;
    if (_pid == 0) {
        const int out = outPipe >= 0 ? outPipe : open(_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        // The files are opened before chdir, so a relative workDir still resolves. A child that
        // cannot set itself up exits with 127: the start has returned true by then, and
        // WaitForExit shows the failure.
        if (out < 0 || err < 0 || in < 0 || chdir(workDir.c_str()) != 0) _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return true;
}

std::optional<int> ProgramProcess::WaitForExit(int timeoutMs) {
    if (_pid <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Looks at least once, even with a timeout of 0.
    do {
        int status = 0;
        const pid_t done = waitpid(_pid, &status, WNOHANG);
        if (done == _pid) {
            _pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

bool ProgramProcess::IsRunning() {
    if (_pid <= 0) return false;
    int status = 0;
    // This reaps a child that has ended, so its exit status is gone for a later WaitForExit.
    if (waitpid(_pid, &status, WNOHANG) != _pid) return true;
    _pid = -1;
    return false;
}

void ProgramProcess::Kill() {
    if (_pid <= 0) return;
    kill(_pid, SIGKILL);
    int status = 0;
    // Waits for the killed child, so that no zombie stays behind.
    waitpid(_pid, &status, 0);
    _pid = -1;
}

std::string ProgramProcess::ReadOutput() const { return ReadWholeFile(_outPath); }
std::string ProgramProcess::ReadErrors() const { return ReadWholeFile(_errPath); }

bool ProgramProcess::WaitForOutput(const std::string& part, int timeoutMs) const {
    return WaitFor([&] { return ReadOutput().find(part) != std::string::npos; }, timeoutMs, kFilePollMs);
}

}  // namespace vokra::test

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
    _outPath = workDir + "/" + name + ".out";
    _errPath = workDir + "/" + name + ".err";
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    _pid = fork();
    if (_pid < 0) return false;
    if (_pid == 0) {
        const int out = open(_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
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
    if (waitpid(_pid, &status, WNOHANG) != _pid) return true;
    _pid = -1;
    return false;
}

void ProgramProcess::Kill() {
    if (_pid <= 0) return;
    kill(_pid, SIGKILL);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
}

std::string ProgramProcess::ReadOutput() const { return ReadWholeFile(_outPath); }
std::string ProgramProcess::ReadErrors() const { return ReadWholeFile(_errPath); }

bool ProgramProcess::WaitForOutput(const std::string& part, int timeoutMs) const {
    return WaitFor([&] { return ReadOutput().find(part) != std::string::npos; }, timeoutMs, kFilePollMs);
}

}  // namespace vokra::test

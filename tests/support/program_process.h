#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vokra::test {

// Another program started by a test, in a working directory of the test's choosing, with its
// standard output and error going to files there: a GUI program writes its own files (a layout
// file) into its working directory, and its output can be read while it runs.
class ProgramProcess {
public:
    ProgramProcess() = default;
    ~ProgramProcess();  // kills a program that still runs
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // name: the stem of the two output files, name.out and name.err.
    bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
               const std::string& name);
    // The exit status once it ended by itself within the wait; nothing otherwise (or for an
    // end by a signal, which -1 reports).
    std::optional<int> WaitForExit(int timeoutMs);
    bool IsRunning();
    void Kill();

    std::string ReadOutput() const;
    // Whether the standard output came to hold the part within the wait.
    bool WaitForOutput(const std::string& part, int timeoutMs) const;
    std::string ReadErrors() const;
    pid_t GetPid() const { return _pid; }

private:
    pid_t _pid = -1;
    std::string _outPath;
    std::string _errPath;
};

}  // namespace vokra::test

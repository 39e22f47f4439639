#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "vokra_core/utils/unique_fd.h"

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
    // As Start, with standard output into a pipe that nothing reads until ReadPipedOutput does:
    // a reader that stopped reading, as `| sleep 800` or a terminal stopped with Ctrl-S is.
    bool StartWithUnreadOutput(const std::string& program, const std::vector<std::string>& args,
                               const std::string& workDir, const std::string& name);
    // Reads what that pipe holds now, without waiting for more; everything read from it so far.
    const std::string& ReadPipedOutput();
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
    // outPipe: the write end of the pipe standard output goes into, or -1 for name.out.
    bool StartWith(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                   const std::string& name, int outPipe);

    pid_t _pid = -1;
    std::string _outPath;
    std::string _errPath;
    UniqueFd _outPipe;  // the read end
    std::string _piped;
};

}  // namespace vokra::test

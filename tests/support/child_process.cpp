/*
 * Runs a function in a forked child or a command line in a shell, and collects its output and how
 * it ended. Both routes send the child's standard streams into two pipes, close the parent's write
 * ends, drain the pipes to their end and only then wait for the child. Waiting first could hang,
 * with the child blocked on a full pipe.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vokra::test {
namespace {

// Reads both pipes in turn as poll reports them, so a child filling one is not stuck while the
// other is read. Takes over both descriptors and closes each at its end of file.
void DrainPipes(int outFd, int errFd, ChildResult& result) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe stops waking the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// A child killed by SIGKILL gives exited false, exitCode -1, signaled true and signal 9.
void SetEnd(int status, ChildResult& result) {
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signaled = WIFSIGNALED(status);
    result.signal = result.signaled ? WTERMSIG(status) : 0;
}

}  // namespace

ChildResult RunInChild(const std::function<void()>& body) {
    // Text still buffered at the fork would be copied into the child and printed a second time,
    // into the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    int outPipe[2];
    int errPipe[2];
    ChildResult result;
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        // Skips the exit handlers and static destructors inherited from the parent; stdio is not
        // flushed either, hence the calls above.
        _exit(0);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    DrainPipes(outPipe[0], errPipe[0], result);
    int status = 0;
    waitpid(pid, &status, 0);
    SetEnd(status, result);
    return result;
}

ChildResult RunShellCommand(const std::string& commandLine) {
    ChildResult result;
    // Closed on exec: a program that another thread starts meanwhile keeps no end of them open,
    // which would hold the reads below until it ended too.
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates do not inherit close-on-exec, so the shell keeps its standard streams while
    // the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    const char* argv[] = {"sh", "-c", commandLine.c_str(), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    DrainPipes(outPipe[0], errPipe[0], result);
    // With no child started, closing the write ends above has already let the drain finish, and
    // there is nothing to wait for.
    if (failed != 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    SetEnd(status, result);
    return result;
}

}  // namespace vokra::test

#pragma once

#include <poll.h>

#include <utility>

namespace vokra::net::detail {

// Sole owner of one descriptor; closes it when destroyed or overwritten. Empty holds -1.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : _fd(fd) {}
    Socket(Socket&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) Reset(std::exchange(other._fd, -1));
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { Reset(-1); }

    int Get() const { return _fd; }
    bool IsOpen() const { return _fd >= 0; }
    void Reset(int fd = -1);

private:
    int _fd = -1;
};

// Adds or clears O_NONBLOCK; false when the flags cannot be read or written.
bool SetNonBlocking(int fd, bool nonBlocking);
void SetNoDelay(int fd);

// poll() rather than select(): descriptors above FD_SETSIZE are as good as any. Retries on
// EINTR; timeoutMs -1 waits without limit. Returns poll's result.
int PollRetry(pollfd* fds, nfds_t count, int timeoutMs);

inline bool IsReady(const pollfd& fd) { return (fd.revents & (fd.events | POLLERR | POLLHUP | POLLNVAL)) != 0; }

// Wakes a thread blocked in a readiness wait: it also waits for ReadFd, and Wake writes the
// one byte that nobody reads, so the read end stays readable from then on.
class WakePipe {
public:
    WakePipe();
    bool IsValid() const { return _read.IsOpen() && _write.IsOpen(); }
    int ReadFd() const { return _read.Get(); }
    void Wake();
    void Close();

private:
    Socket _read;
    Socket _write;
};

}  // namespace vokra::net::detail

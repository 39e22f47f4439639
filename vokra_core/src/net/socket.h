#pragma once

#include <poll.h>

#include "vokra_core/utils/unique_fd.h"

namespace vokra::net::detail {

// The TCP transports and discovery own their descriptors as any other file descriptor.
using Socket = UniqueFd;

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

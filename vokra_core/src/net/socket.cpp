/*
 * Descriptor helpers for the transports: flag changes, a poll that carries on after signals, and a
 * wake channel made from a socket pair.
 */
#include "socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vokra::net::detail {

bool SetNonBlocking(int fd, bool nonBlocking) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, wanted) == 0;
}

void SetNoDelay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

int PollRetry(pollfd* fds, nfds_t count, int timeoutMs) {
    for (;;) {
        for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
        const int result = poll(fds, count, timeoutMs);
        // A signal restarts the wait with the full timeout, so it can last longer than timeoutMs
        // in all.
        if (result >= 0 || errno != EINTR) return result;
    }
}

WakePipe::WakePipe() {
    int ends[2] = {-1, -1};
    // On failure both ends stay closed, which IsValid reports.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    _read.Reset(ends[0]);
    _write.Reset(ends[1]);
}

void WakePipe::Wake() {
    if (!_write.IsOpen()) return;
    const char zero = 0;
    // A full buffer drops the byte without harm: the bytes already there keep the read end
    // readable.
    send(_write.Get(), &zero, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void WakePipe::Close() {
    _read.Reset();
    _write.Reset();
}

}  // namespace vokra::net::detail

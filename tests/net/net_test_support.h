#pragma once

// Raw POSIX peers and small recorders for the networking tests. The raw peers speak the wire
// format from hand-written bytes, so the transports are never checked only against themselves.

#include <netinet/in.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/log_capture.h"
#include "support/wait_for.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/unique_fd.h"

namespace vokra::net::test {

using Bytes = std::vector<uint8_t>;
using vokra::test::LogCapture;

using Fd = vokra::UniqueFd;

sockaddr_in LoopbackAddress(uint16_t port);  // 127.0.0.1:port

// A blocking TCP connection to 127.0.0.1:port, or an empty Fd.
Fd ConnectRaw(uint16_t port);
// The same to another address, such as 127.0.0.2: local, but not 127.0.0.1.
Fd ConnectRaw(const char* ipv4Address, uint16_t port);
// A TCP listener on 127.0.0.1; port 0 lets the system choose, and port is set to the bound one.
Fd ListenRaw(uint16_t& port);
Fd AcceptRaw(int listenFd, int timeoutMs);
// Binds a TCP socket to 0.0.0.0:port without listening, to make the port taken.
Fd OccupyPort(uint16_t port);

bool WriteRaw(int fd, const void* data, size_t size);
inline bool WriteRaw(int fd, const Bytes& bytes) { return WriteRaw(fd, bytes.data(), bytes.size()); }
// Reads exactly size bytes, waiting at most timeoutMs for each read.
bool ReadRaw(int fd, size_t size, Bytes& out, int timeoutMs);
// True when the peer closed (end of stream or reset) within timeoutMs; data read meanwhile
// counts against it: closedWithoutData is false when any byte arrived first.
bool WaitClosed(int fd, int timeoutMs, bool* closedWithoutData = nullptr);
// True when nothing arrives and the connection stays open for waitMs.
bool StaysSilent(int fd, int waitMs);
// True once the peer's system has taken every byte written to the socket (none waits unsent or
// unacknowledged), within timeoutMs: from then on the peer has all there is to read, however
// late its reader runs.
bool WaitTaken(int fd, int timeoutMs);

Bytes Hello(uint64_t version);  // "VCNT", 00 00 00 01, version big-endian
Bytes LengthPrefix(uint32_t length);
Bytes Frame(const Bytes& payload);
Bytes Concat(std::initializer_list<Bytes> parts);
// A payload whose every byte depends on its position, so a shifted or cut copy is caught.
inline constexpr size_t kMaxPatternSize = 67108865;
Bytes Pattern(size_t size);
bool MatchesPattern(const uint8_t* data, uint64_t size);

using vokra::test::WaitFor;

size_t CountOpenDescriptors();
// Lowers the descriptor limit so that exactly count more descriptors can be opened, until the
// guard goes. For child processes. The sanitizers' runtime needs a pipe of its own to check a
// virtual call it has not seen before (a thread's end is one), so the limit is raised again
// before the threads of what ran under it are joined.
class FreeDescriptorLimit {
public:
    explicit FreeDescriptorLimit(int count);
    ~FreeDescriptorLimit();
    FreeDescriptorLimit(const FreeDescriptorLimit&) = delete;
    FreeDescriptorLimit& operator=(const FreeDescriptorLimit&) = delete;

    bool IsSet() const { return _set; }

private:
    rlimit _saved = {};
    bool _set = false;
};
size_t CountThreads();
// Discovery probes also go to the limited broadcast address, which may only be used where it
// cannot leave the machine: a network namespace whose only interface that is up is lo.
bool OnlyLoopbackIsUp();

// Thread-safe list of what callbacks saw, in order.
class Recorder {
public:
    void Add(std::string entry);
    std::vector<std::string> Entries() const;
    size_t Count() const;
    bool WaitForCount(size_t count, int timeoutMs) const;

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<std::string> _entries;
};

const char* StatusName(int status);

}  // namespace vokra::net::test

/*
 * Sets up plain sockets, moves bytes through them with time limits, builds wire bytes by hand and
 * counts what the process holds, so that tests can put a hand-made peer opposite the real
 * transports. Failures come back as an empty Fd or false, never as an assertion, so callers have
 * to check. Reads and accepts first go through WaitReadable, as the sockets block, while writes
 * have no time limit. The pattern functions share one buffer built at first use, and Recorder
 * guards its list with a mutex so that callback threads can add to it while a test waits.
 */
#include "net/net_test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vokra::net::test {
namespace {

// True means that the next recv or accept will not block, not that bytes are there: poll also
// returns 1 for end of stream and for errors. A timeout (0) and a failed poll (-1) both give
// false.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

size_t CountEntries(const char* directory) {
    DIR* dir = opendir(directory);
    if (dir == nullptr) return 0;
    size_t count = 0;
    while (const dirent* entry = readdir(dir)) {
        // Leaves out "." and "..", which readdir also lists.
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Fd ConnectRaw(uint16_t port) { return ConnectRaw("127.0.0.1", port); }

Fd ConnectRaw(const char* ipv4Address, uint16_t port) {
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = LoopbackAddress(port);
    // Replaces the loopback address filled in above. Only dotted IPv4 text is parsed, so a host
    // name gives an empty Fd.
    if (inet_pton(AF_INET, ipv4Address, &address.sin_addr) != 1) return Fd();
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return Fd();
    return fd;
}

Fd ListenRaw(uint16_t& port) {
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    // Has to be set before bind to have an effect: it lets a port be bound again while old
    // connections on it are still in TIME_WAIT.
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address = LoopbackAddress(port);
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return Fd();
    if (listen(fd.Get(), 16) != 0) return Fd();
    socklen_t size = sizeof(address);
    // With port 0 the system picks a number during bind, and address still holds 0 until this call
    // reads the real one back.
    getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

Fd AcceptRaw(int listenFd, int timeoutMs) {
    // The listener blocks, so accept4 without this wait could hang for good when no peer comes.
    if (!WaitReadable(listenFd, timeoutMs)) return Fd();
    return Fd(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
}

Fd OccupyPort(uint16_t port) {
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = LoopbackAddress(port);
    // The wildcard address claims the port on every local IPv4 address. SO_REUSEADDR stays unset
    // here, because on Linux two sockets that both set it can share a port while neither listens.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return Fd();
    return fd;
}

bool WriteRaw(int fd, const void* data, size_t size) {
    const auto* cursor = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error and a false result, where SIGPIPE would end the whole
        // test process.
        const ssize_t n = send(fd, cursor, size, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        cursor += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadRaw(int fd, size_t size, Bytes& out, int timeoutMs) {
    out.resize(size);
    size_t done = 0;
    while (done < size) {
        // The limit starts anew for each piece, so a slow peer can make the whole call last longer
        // than timeoutMs. After false, out still has its full size, but only the first done bytes
        // were received.
        if (!WaitReadable(fd, timeoutMs)) return false;
        const ssize_t n = recv(fd, out.data() + done, size - done, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WaitClosed(int fd, int timeoutMs, bool* closedWithoutData) {
    bool sawData = false;
    // One deadline covers all rounds, so a peer that keeps sending cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0 || !WaitReadable(fd, static_cast<int>(left.count()))) return false;
        uint8_t buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n > 0) {
            sawData = true;
            continue;
        }
        // Written only once the close was seen; after a timeout the caller's flag keeps its old
        // value.
        if (closedWithoutData != nullptr) *closedWithoutData = !sawData;
        return true;
    }
}

// A close makes the socket readable too, so it ends the silence just as data does.
bool StaysSilent(int fd, int waitMs) { return !WaitReadable(fd, waitMs); }

bool WaitTaken(int fd, int timeoutMs) {
    return WaitFor(
        [fd] {
            int queued = 0;
            return ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0;
        },
        timeoutMs);
}

Bytes Hello(uint64_t version) {
    Bytes bytes = {'V', 'C', 'N', 'T', 0, 0, 0, 1};
    // Eight bytes, highest first: version 0x0102 gives six zero bytes, then 01 and 02, for 16
    // bytes in all.
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(version >> shift));
    return bytes;
}

// Big-endian by shifts, whatever the machine's own order: 300 becomes 0, 0, 1, 44.
Bytes LengthPrefix(uint32_t length) {
    return {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length)};
}

// The prefix counts the payload alone, not its own four bytes; an empty payload becomes four zero
// bytes.
Bytes Frame(const Bytes& payload) { return Concat({LengthPrefix(static_cast<uint32_t>(payload.size())), payload}); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

namespace {

// Period 251, a prime: a copy that is shifted or cut by any amount but a multiple of it shows.
constexpr size_t kPatternPeriod = 251;

// Built once, thread-safely: receive callbacks check payloads while the test makes them.
const Bytes& PatternSource() {
    static const Bytes s_source = [] {
        Bytes source(kMaxPatternSize);
        for (size_t i = 0; i < kPatternPeriod; ++i) source[i] = static_cast<uint8_t>(i);
        // Doubling copies keep every filled length a multiple of the period.
        for (size_t filled = kPatternPeriod; filled < source.size();) {
            // The filled part grows from 251 to 502 to 1004 and so on, and the last chunk is cut
            // to the room left. A chunk is never longer than the filled part, so source and target
            // do not overlap, as memcpy requires.
            const size_t chunk = std::min(filled, source.size() - filled);
            std::memcpy(source.data() + filled, source.data(), chunk);
            filled += chunk;
        }
        return source;
    }();
    return s_source;
}

}  // namespace

// size must not exceed kMaxPatternSize, the length of the shared source the bytes are copied from.
Bytes Pattern(size_t size) {
    const Bytes& source = PatternSource();
    return Bytes(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(size));
}

bool MatchesPattern(const uint8_t* data, uint64_t size) {
    // The size is checked first so that memcmp stays within the source, and an empty payload
    // matches without data being touched.
    return size <= kMaxPatternSize && (size == 0 || std::memcmp(data, PatternSource().data(), size) == 0);
}

// The descriptor that opendir holds while listing is counted as well. It adds one to each count,
// so compare two counts rather than reading one as exact.
size_t CountOpenDescriptors() { return CountEntries("/proc/self/fd"); }

FreeDescriptorLimit::FreeDescriptorLimit(int count) {
    std::vector<int> open;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') open.push_back(std::atoi(entry->d_name));
        }
        const int own = dirfd(dir);
        closedir(dir);
        // The listing saw its own descriptor, which is closed by now. Left in, it would pass for a
        // used number and the limit would come out one too high.
        open.erase(std::remove(open.begin(), open.end(), own), open.end());
    }
    if (getrlimit(RLIMIT_NOFILE, &_saved) != 0) return;
    // The smallest limit below which exactly count numbers are unused.
    for (int limit = 0; limit < 4096; ++limit) {
        const auto used = std::count_if(open.begin(), open.end(), [&](int fd) { return fd < limit; });
        // New descriptors take the lowest unused number below the limit. With 0, 1, 2 and 5 open
        // and count 2, limit 5 has three used numbers below it and leaves 3 and 4 free. Descriptor
        // 5 stays open although it lies above the limit.
        if (limit - used == count) {
            // Only the soft limit is lowered. The hard one stays, so the destructor can raise the
            // soft limit again without privileges.
            const rlimit lowered = {static_cast<rlim_t>(limit), _saved.rlim_max};
            _set = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
            return;
        }
    }
}

FreeDescriptorLimit::~FreeDescriptorLimit() {
    // When reading or lowering the limit failed, or no limit below 4096 fitted, _set is still
    // false and nothing is restored.
    if (_set) setrlimit(RLIMIT_NOFILE, &_saved);
}

size_t CountThreads() { return CountEntries("/proc/self/task"); }

bool OnlyLoopbackIsUp() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool onlyLoopback = true;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface that is down does not count, so true also comes back when none is up.
        if ((entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_LOOPBACK) == 0) onlyLoopback = false;
    }
    freeifaddrs(list);
    return onlyLoopback;
}

void Recorder::Add(std::string entry) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _entries.push_back(std::move(entry));
    }
    // Notified after the lock is released, so a woken waiter does not at once block on the mutex.
    _changed.notify_all();
}

std::vector<std::string> Recorder::Entries() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _entries;
}

size_t Recorder::Count() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _entries.size();
}

bool Recorder::WaitForCount(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(_mutex);
    // The condition is tested before sleeping, so entries added earlier count, and more entries
    // than asked for also end the wait.
    return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return _entries.size() >= count; });
}

const char* StatusName(int status) {
    static const char* const kNames[] = {"None", "Connecting", "Connected", "Disconnected"};
    // The value is the index into kNames, so the names must stay in the numeric order of the
    // statuses that callers cast to int.
    return status >= 0 && status < 4 ? kNames[status] : "?";
}

}  // namespace vokra::net::test

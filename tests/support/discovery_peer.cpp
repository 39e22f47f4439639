/*
 * Plays the server side of discovery over loopback UDP, with the reply text assembled by hand.
 * TakeProbe has to succeed first, because it records the sender's address that Answer and
 * ProberIsClosed then use. The flood works apart from that exchange: it is given a prober's
 * address and sends to it from a thread and socket of its own, sharing only atomics with the
 * thread that owns it.
 */
#include "support/discovery_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace vokra::test {
namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Port 0 lets the kernel pick a free port, as the flood does. A failed socket or bind both end in
// an empty UniqueFd.
UniqueFd BoundUdp(uint16_t port) {
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = Loopback(port);
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return UniqueFd();
    return fd;
}

void SendTo(int fd, const std::string& bytes, const sockaddr_in& to) {
    sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

}  // namespace

DiscoveryPeer::DiscoveryPeer(uint16_t discoveryPort) : _udp(BoundUdp(discoveryPort)) {}

bool DiscoveryPeer::TakeProbe(int timeoutMs) {
    pollfd p = {_udp.Get(), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    // Larger than the probe on purpose: a longer datagram then gives n above 4 and is refused,
    // where a four-byte buffer would cut it to look like a probe.
    char buffer[64];
    sockaddr_in from = {};
    socklen_t fromSize = sizeof(from);
    const ssize_t n = recvfrom(_udp.Get(), buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n != 4 || std::string(buffer, 4) != "VOKR") return false;
    // Stored only after the check, so a stray datagram leaves the earlier prober in place.
    _prober = from;
    return true;
}

void DiscoveryPeer::Answer(const std::string& datagram) const { SendTo(_udp.Get(), datagram, _prober); }

bool DiscoveryPeer::ProberIsClosed(int timeoutMs) const {
    // A separate socket, since connecting _udp would make it drop datagrams from other senders.
    UniqueFd check(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (connect(check.Get(), reinterpret_cast<const sockaddr*>(&_prober), sizeof(_prober)) != 0) return false;
    // Not an answer the prober could list, should it still be there.
    if (send(check.Get(), "VOKX", 4, MSG_NOSIGNAL) != 4) return errno == ECONNREFUSED;
    // No events are requested: poll reports POLLERR regardless, and arriving data does not wake
    // it.
    pollfd p = {check.Get(), 0, 0};
    if (poll(&p, 1, timeoutMs) != 1 || (p.revents & POLLERR) == 0) return false;
    int error = 0;
    socklen_t size = sizeof(error);
    getsockopt(check.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
    return error == ECONNREFUSED;
}

std::string DiscoveryAnswer(const std::string& label, uint16_t port) {
    return "VOKR{\"address\":\"\",\"label\":\"" + label + "\",\"maxClients\":4,\"numClients\":0,\"port\":" +
           std::to_string(port) + ",\"version\":1}";
}

// The thread starts in the initialiser list and uses _udp, _running and _sent at once, so _thread
// must stay the last member declared.
DiscoveryFlood::DiscoveryFlood(const sockaddr_in& prober, int answersPerSecond)
    : _udp(BoundUdp(0)), _thread([this, prober, answersPerSecond] { Run(prober, answersPerSecond); }) {}

DiscoveryFlood::~DiscoveryFlood() {
    _running.store(false);
    _thread.join();
}

void DiscoveryFlood::Run(sockaddr_in prober, int answersPerSecond) {
    using Clock = std::chrono::steady_clock;
    constexpr uint16_t kFirstPort = 10000;
    const Clock::time_point start = Clock::now();
    uint64_t sent = 0;
    uint64_t forgone = 0;  // what a sender held up by a loaded machine does not send late
    const auto perTick = static_cast<uint64_t>(answersPerSecond / 100 + 1);
    while (_running.load()) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const uint64_t due = static_cast<uint64_t>(seconds * answersPerSecond) - forgone;
        // Caps the backlog at ten ticks. At 1000 a second perTick is 11: with 500 due and none
        // sent, 390 are forgone and 110 go out.
        if (due > sent + 10 * perTick) forgone += due - sent - 10 * perTick;
        const uint64_t burst = std::min(due - std::min(due, sent), perTick * 10);
        for (uint64_t i = 0; i < burst; ++i, ++sent) {
            // Ports run from 10000 to 59999 and then repeat, which keeps the sum within 16 bits.
            SendTo(_udp.Get(), DiscoveryAnswer("flood", static_cast<uint16_t>(kFirstPort + sent % 50000)), prober);
        }
        _sent.store(sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace vokra::test

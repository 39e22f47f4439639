#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "vokra_core/utils/unique_fd.h"

namespace vokra::test {

// A raw datagram socket in a discovery server's place, on 127.0.0.1 at the discovery port: it
// takes the probe sent there and answers the socket that sent it as told, from hand-written
// bytes. It shares none of the product's discovery code.
class DiscoveryPeer {
public:
    explicit DiscoveryPeer(uint16_t discoveryPort);

    bool IsOpen() const { return _udp.IsOpen(); }
    // Waits up to timeoutMs for a probe ("VOKR") and makes its sender the one answered.
    bool TakeProbe(int timeoutMs = 2000);
    void Answer(const std::string& datagram) const;
    // Whether the prober's socket is closed: a datagram sent to a closed port on loopback draws
    // the port-unreachable refusal, which a connected socket reports. Waits up to timeoutMs
    // for it; an open socket only gives the datagram.
    bool ProberIsClosed(int timeoutMs) const;

    sockaddr_in Prober() const { return _prober; }
    int Fd() const { return _udp.Get(); }

private:
    UniqueFd _udp;
    sockaddr_in _prober = {};
};

// "VOKR" and the compact JSON of a description with that label and port, the other members as
// a server with 4 free client places and protocol version 1 writes them.
std::string DiscoveryAnswer(const std::string& label, uint16_t port);

// Answers at a steady rate to one prober, each naming another TCP port (10000 upwards, round),
// as anyone on the network can send them. Sends from a socket of its own until destroyed.
class DiscoveryFlood {
public:
    DiscoveryFlood(const sockaddr_in& prober, int answersPerSecond);
    ~DiscoveryFlood();
    DiscoveryFlood(const DiscoveryFlood&) = delete;
    DiscoveryFlood& operator=(const DiscoveryFlood&) = delete;

    uint64_t Sent() const { return _sent.load(); }

private:
    void Run(sockaddr_in prober, int answersPerSecond);

    UniqueFd _udp;
    std::atomic<bool> _running{true};
    std::atomic<uint64_t> _sent{0};
    std::thread _thread;
};

}  // namespace vokra::test

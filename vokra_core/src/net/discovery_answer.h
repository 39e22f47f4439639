#pragma once

#include <cstdint>
#include <functional>

#include "socket.h"
#include "vokra_core/net/server_info.h"

namespace vokra::net::detail {

// Probes and answers start with these four bytes; an answer is at most 512 bytes in all.
inline constexpr char kDiscoveryMagic[4] = {'V', 'O', 'K', 'R'};
inline constexpr size_t kMaxAnswerSize = 512;
// Probes also go to this group, on the loopback interface.
inline constexpr const char* kDiscoveryMulticastGroup = "239.255.67.66";

// The server's end of discovery. Nothing here ever logs: a server that cannot answer probes
// runs on without.
Socket OpenDiscoverySocket(uint16_t discoveryPort);

// Reads one datagram from the blocking discovery socket and, when it is a probe, answers its
// sender with the description, which is made only for a real probe. A server that listens on
// the loopback address alone answers only probes sent from a loopback address: other hosts
// cannot reach it, so they are not told of it either.
void AnswerProbe(int fd, bool loopbackOnly, const std::function<ServerInfo()>& describe);

}  // namespace vokra::net::detail

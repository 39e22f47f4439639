/*
 * Opens the UDP socket on which a server hears discovery probes, and answers them one datagram per
 * call. Whatever goes wrong ends quietly: a closed socket from the opening, or no answer to the
 * probe.
 */
#include "discovery_answer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "server_info_json.h"

namespace vokra::net::detail {

Socket OpenDiscoverySocket(uint16_t discoveryPort) {
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!socket.IsOpen()) return socket;
    // Several servers on one machine all bind the discovery port.
    const int one = 1;
    // Both options must be set before bind, which is where a port already in use would be refused.
    setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(discoveryPort);
    if (bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return Socket();
    ip_mreq membership = {};
    inet_pton(AF_INET, kDiscoveryMulticastGroup, &membership.imr_multiaddr);
    membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    // The result is not checked: without the membership, probes sent straight to the port still
    // arrive.
    setsockopt(socket.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership));
    return socket;
}

void AnswerProbe(int fd, bool loopbackOnly, const std::function<ServerInfo()>& describe) {
    char buffer[kMaxAnswerSize];
    sockaddr_in sender = {};
    socklen_t senderSize = sizeof(sender);
    const ssize_t received =
        recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender), &senderSize);
    // The cast keeps the comparison signed, so that recvfrom's -1 counts as too short instead of
    // turning into a huge size.
    if (received < static_cast<ssize_t>(sizeof(kDiscoveryMagic))) return;
    if (std::memcmp(buffer, kDiscoveryMagic, sizeof(kDiscoveryMagic)) != 0) return;
    // The top byte in host order decides, so all of 127.x.x.x counts as loopback.
    if (loopbackOnly && (ntohl(sender.sin_addr.s_addr) >> 24) != IN_LOOPBACKNET) return;

    const std::string json = ServerInfoToJson(describe());
    // With the four leading bytes taken off 512, the JSON may be at most 508 bytes; a longer
    // description is not sent at all.
    if (json.size() > kMaxAnswerSize - sizeof(kDiscoveryMagic)) return;
    std::memcpy(buffer + sizeof(kDiscoveryMagic), json.data(), json.size());
    std::memcpy(buffer, kDiscoveryMagic, sizeof(kDiscoveryMagic));
    sendto(fd, buffer, sizeof(kDiscoveryMagic) + json.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
           reinterpret_cast<const sockaddr*>(&sender), senderSize);
}

}  // namespace vokra::net::detail

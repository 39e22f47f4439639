/*
 * Finds servers by sending a round of UDP probes and handing the probing socket to a receiver,
 * which is given the mutex-guarded server list to work on. A refresh ends the previous receiver,
 * empties the list, sends the probes and then starts a new receiver on the same socket, so it
 * listens on the port the probes left from. Readers copy the list under its mutex.
 */
#include "vokra_core/net/server_discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "discovery_answer.h"
#include "discovery_receiver.h"

namespace vokra::net {
namespace {

void SendProbe(int fd, const char* destination, uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, destination, &address.sin_addr);
    sendto(fd, detail::kDiscoveryMagic, sizeof(detail::kDiscoveryMagic), MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

}  // namespace

ServerDiscovery::ServerDiscovery(uint16_t discoveryPort)
    : _discoveryPort(discoveryPort), _servers(std::make_unique<ServerList>()) {}

// The receiver was given a reference to the list, so it has to go before the members are
// destroyed.
ServerDiscovery::~ServerDiscovery() { _receiver.reset(); }

void ServerDiscovery::Refresh() {
    if (_discoveryPort == 0) return;
    // Ends the old receiver before the list is emptied, so that it cannot add an entry from the
    // earlier round afterwards.
    _receiver.reset();
    {
        std::lock_guard<std::mutex> lock(_servers->mutex);
        _servers->servers.clear();
    }
    detail::Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!socket.IsOpen()) return;
    const int one = 1;
    setsockopt(socket.Get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));

    // Every send may fail (no route for the limited broadcast on a machine without a network,
    // say); whichever arrive are enough.
    SendProbe(socket.Get(), "255.255.255.255", _discoveryPort);
    SendProbe(socket.Get(), "127.255.255.255", _discoveryPort);
    in_addr loopback = {};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    // Sends the multicast probe out through the loopback interface; the loop option below has it
    // delivered to listeners on this machine.
    setsockopt(socket.Get(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback));
    const unsigned char loop = 1;
    setsockopt(socket.Get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    SendProbe(socket.Get(), detail::kDiscoveryMulticastGroup, _discoveryPort);
    SendProbe(socket.Get(), "127.0.0.1", _discoveryPort);

    if (!detail::SetNonBlocking(socket.Get(), true)) return;
    _receiver = std::make_unique<DiscoveryReceiver>(std::move(socket), *_servers);
}

void ServerDiscovery::Stop() { _receiver.reset(); }

void ServerDiscovery::GetServers(DynamicArray<ServerInfo>& servers) const {
    std::lock_guard<std::mutex> lock(_servers->mutex);
    servers = _servers->servers;
}

}  // namespace vokra::net

#include "discovery_receiver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string_view>

#include "discovery_answer.h"
#include "server_info_json.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/thread_name.h"

namespace vokra::net {
namespace {

DynamicArray<uint32_t> CollectLocalAddresses() {
    DynamicArray<uint32_t> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
    }
    freeifaddrs(list);
    return addresses;
}

bool SameServer(const ServerInfo& a, const ServerInfo& b) { return a.port == b.port && a.address == b.address; }

}  // namespace

DiscoveryReceiver::DiscoveryReceiver(detail::Socket probeSocket, ServerList& servers)
    : _probeSocket(std::move(probeSocket)), _servers(servers), _localAddresses(CollectLocalAddresses()) {
    if (!_wakePipe.IsValid()) {
        VOKRA_LOG_WARNING("vokra::net: wake pipe unavailable; discovery disabled");
        return;
    }
    _running.store(true);
    _thread = std::thread([this] { Run(); });
}

DiscoveryReceiver::~DiscoveryReceiver() {
    _running.store(false);
    _wakePipe.Wake();
    if (_thread.joinable()) _thread.join();
}

void DiscoveryReceiver::Run() {
    SetCurrentThreadName("Vokra Net Discovery");
    pollfd fds[2] = {{_probeSocket.Get(), POLLIN, 0}, {_wakePipe.ReadFd(), POLLIN, 0}};
    while (_running.load()) {
        if (detail::PollRetry(fds, 2, -1) < 0) return;
        if (!_running.load()) return;
        if (detail::IsReady(fds[0])) ReceiveAnswer();
    }
}

void DiscoveryReceiver::ReceiveAnswer() {
    char buffer[detail::kMaxAnswerSize];
    sockaddr_in sender = {};
    socklen_t senderSize = sizeof(sender);
    // MSG_TRUNC reports a datagram's full length, so a longer answer is refused outright rather
    // than read as its first 512 bytes.
    const ssize_t size = recvfrom(_probeSocket.Get(), buffer, sizeof(buffer), MSG_TRUNC,
                                  reinterpret_cast<sockaddr*>(&sender), &senderSize);
    if (size < static_cast<ssize_t>(sizeof(detail::kDiscoveryMagic)) || size > static_cast<ssize_t>(sizeof(buffer))) {
        return;
    }
    if (std::memcmp(buffer, detail::kDiscoveryMagic, sizeof(detail::kDiscoveryMagic)) != 0) return;
    ServerInfo info;
    const std::string_view json(buffer + sizeof(detail::kDiscoveryMagic),
                                static_cast<size_t>(size) - sizeof(detail::kDiscoveryMagic));
    if (!detail::ServerInfoFromJson(json, info)) return;

    const uint32_t senderAddress = ntohl(sender.sin_addr.s_addr);
    if ((senderAddress >> 24) == 127 || IsLocalAddress(senderAddress)) {
        info.address = "127.0.0.1";
    } else {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text));
        info.address = text;
    }
    std::lock_guard<std::mutex> lock(_servers.mutex);
    for (const ServerInfo& known : _servers.servers) {
        if (SameServer(known, info)) return;  // the first answer wins
    }
    _servers.servers.push_back(std::move(info));
}

bool DiscoveryReceiver::IsLocalAddress(uint32_t hostOrderAddress) const {
    for (uint32_t local : _localAddresses) {
        if (local == hostOrderAddress) return true;
    }
    return false;
}

}  // namespace vokra::net

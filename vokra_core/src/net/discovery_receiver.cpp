#include "discovery_receiver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "discovery_answer.h"
#include "server_info_json.h"
#include "vokra_core/net/server_discovery.h"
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

// Answers come from anyone, as fast as they like, and only the socket's buffer holds a flood
// back (the system drops what does not fit). A batch takes at most this many datagrams, answers
// or not, and a full one rests before the next: a flood then costs a bounded part of a core, and
// of the frames of the dialog that shows the list, while the few answers of ordinary servers are
// listed as soon as they come.
constexpr size_t kDatagramsPerBatch = 64;
constexpr int kRestAfterFullBatchMs = 50;

bool SameServer(const ServerInfo& a, const ServerInfo& b) { return a.port == b.port && a.address == b.address; }

// Each answer takes the place of what its server said before; a server not yet listed goes last.
void MergeAnswers(DynamicArray<ServerInfo>& servers, DynamicArray<ServerInfo>& answers) {
    for (ServerInfo& answer : answers) {
        ServerInfo* known = std::find_if(servers.begin(), servers.end(),
                                         [&](const ServerInfo& server) { return SameServer(server, answer); });
        if (known != servers.end()) {
            *known = std::move(answer);
        } else {
            servers.push_back(std::move(answer));
        }
    }
}

// Past the bound, the servers first heard from longest ago make way for the newest; the rest
// keep their order. Tells whether any did.
bool DropOldest(DynamicArray<ServerInfo>& servers) {
    if (servers.size() <= kMaxDiscoveredServers) return false;
    const size_t excess = servers.size() - kMaxDiscoveredServers;
    std::move(servers.begin() + excess, servers.end(), servers.begin());
    servers.resize(kMaxDiscoveredServers);
    return true;
}

}  // namespace

DiscoveryReceiver::DiscoveryReceiver(detail::Socket probeSocket, ServerList& servers)
    : _probeSocket(std::move(probeSocket)), _servers(servers), _localAddresses(CollectLocalAddresses()) {
    if (!_wakePipe.IsValid()) {
        VOKRA_LOG_WARNING("vokra::net: wake pipe unavailable; discovery disabled");
        return;
    }
    _batch.reserve(kDatagramsPerBatch);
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
        if (!detail::IsReady(fds[0])) continue;
        if (TakeBatch() == kDatagramsPerBatch && !RestAfterFullBatch()) return;
    }
}

// Reads what waits on the socket, up to a batch, and lists its answers; gives the number of
// datagrams read.
size_t DiscoveryReceiver::TakeBatch() {
    _batch.clear();
    size_t datagrams = 0;
    for (bool isAnswer = false; datagrams < kDatagramsPerBatch; ++datagrams) {
        ServerInfo info;
        if (!ReceiveDatagram(info, isAnswer)) break;
        if (isAnswer) _batch.push_back(std::move(info));
    }
    if (!_batch.empty()) ListBatch();
    return datagrams;
}

// False when nothing waits on the socket; isAnswer tells whether the datagram read was an answer,
// which info then holds with the sender's address.
bool DiscoveryReceiver::ReceiveDatagram(ServerInfo& info, bool& isAnswer) {
    isAnswer = false;
    char buffer[detail::kMaxAnswerSize];
    sockaddr_in sender = {};
    socklen_t senderSize = sizeof(sender);
    // MSG_TRUNC reports a datagram's full length, so a longer answer is refused outright rather
    // than read as its first 512 bytes.
    const ssize_t size = recvfrom(_probeSocket.Get(), buffer, sizeof(buffer), MSG_TRUNC,
                                  reinterpret_cast<sockaddr*>(&sender), &senderSize);
    if (size < 0) return false;
    if (size < static_cast<ssize_t>(sizeof(detail::kDiscoveryMagic)) || size > static_cast<ssize_t>(sizeof(buffer))) {
        return true;
    }
    if (std::memcmp(buffer, detail::kDiscoveryMagic, sizeof(detail::kDiscoveryMagic)) != 0) return true;
    const std::string_view json(buffer + sizeof(detail::kDiscoveryMagic),
                                static_cast<size_t>(size) - sizeof(detail::kDiscoveryMagic));
    if (!detail::ServerInfoFromJson(json, info)) return true;

    const uint32_t senderAddress = ntohl(sender.sin_addr.s_addr);
    if ((senderAddress >> 24) == 127 || IsLocalAddress(senderAddress)) {
        info.address = "127.0.0.1";
    } else {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text));
        info.address = text;
    }
    isAnswer = true;
    return true;
}

void DiscoveryReceiver::ListBatch() {
    bool dropped = false;
    {
        std::lock_guard<std::mutex> lock(_servers.mutex);
        MergeAnswers(_servers.servers, _batch);
        dropped = DropOldest(_servers.servers);
    }
    if (dropped && !_toldOfLimit) {
        _toldOfLimit = true;
        VOKRA_LOG_WARNING("vokra::net: more than %zu servers answered; listing the newest",
                          kMaxDiscoveredServers);
    }
}

// False when the receiver was told to end meanwhile.
bool DiscoveryReceiver::RestAfterFullBatch() {
    pollfd wake = {_wakePipe.ReadFd(), POLLIN, 0};
    detail::PollRetry(&wake, 1, kRestAfterFullBatchMs);
    return _running.load();
}

bool DiscoveryReceiver::IsLocalAddress(uint32_t hostOrderAddress) const {
    for (uint32_t local : _localAddresses) {
        if (local == hostOrderAddress) return true;
    }
    return false;
}

}  // namespace vokra::net

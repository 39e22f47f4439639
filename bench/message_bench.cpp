// The message layer over loopback TCP beside raw TCP doing the same work in its best form (one
// gather write per frame, reads that take what has arrived), the floor that framing alone
// reaches, and beside ZeroMQ's REQ/REP: the round trip of a small request and its reply, and the
// time to move a batch of 1 KiB, 64 KiB and 16 MiB one-way messages; medians of the iterations,
// with their 99th percentile beside.
//
// For medians that every side measured under the same load:
//   message_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#if VOKRA_PEER_ZMQ
#include <zmq.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer_ratio.h"
#include "vazoreva/declare.h"
#include "vazoreva/primitive_type_info.h"
#include "vazoreva/string_type_info.h"
#include "vokra_core/net/message_client.h"
#include "vokra_core/net/message_server.h"

namespace bench {

class PingRequest : public vokra::net::RequestMessage {
public:
    SR_DeclareObjectTypeInfo()
    uint32_t value = 0;
};

class PingReply : public vokra::net::ReplyMessage {
public:
    SR_DeclareObjectTypeInfo()
    uint32_t value = 0;
};

class BlobMessage : public vokra::net::Message {
public:
    SR_DeclareObjectTypeInfo()
    vokra::DynamicString bytes;
};

}  // namespace bench

SR_BeginClass(bench::PingRequest)
    SR_BaseClass(vokra::net::RequestMessage)
    SR_Field(value)
SR_EndClass

SR_BeginClass(bench::PingReply)
    SR_BaseClass(vokra::net::ReplyMessage)
    SR_Field(value)
SR_EndClass

SR_BeginClass(bench::BlobMessage)
    SR_BaseClass(vokra::net::Message)
    SR_Field(bytes)
SR_EndClass

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Type id, request id and value: what a ping's payload holds.
constexpr size_t kPingPayloadSize = 20;
// One iteration of a throughput benchmark moves about this much, at least one message.
constexpr size_t kBatchBytes = size_t{8} << 20;

size_t BatchFor(size_t messageSize) { return std::max<size_t>(1, kBatchBytes / messageSize); }

// ---------------------------------------------------------------------------------------------
// Raw TCP on loopback

int Listen(uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

void SetNoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

int Connect(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    SetNoDelay(fd);
    return fd;
}

bool ReadAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t received = recv(fd, bytes, size, 0);
        if (received <= 0) return false;
        bytes += received;
        size -= static_cast<size_t>(received);
    }
    return true;
}

// The best raw form: the length and the payload leave in one gather write, as ours do.
bool WriteFrame(int fd, const std::vector<uint8_t>& payload) {
    uint32_t length = htonl(static_cast<uint32_t>(payload.size()));
    iovec parts[2] = {{&length, 4}, {const_cast<uint8_t*>(payload.data()), payload.size()}};
    size_t left = 4 + payload.size();
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    while (left > 0) {
        const ssize_t written = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (written <= 0) return false;
        left -= static_cast<size_t>(written);
        for (size_t skip = static_cast<size_t>(written); skip > 0 && message.msg_iovlen > 0;) {
            const size_t step = std::min(skip, message.msg_iov->iov_len);
            message.msg_iov->iov_base = static_cast<uint8_t*>(message.msg_iov->iov_base) + step;
            message.msg_iov->iov_len -= step;
            skip -= step;
            if (message.msg_iov->iov_len == 0) {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
    return true;
}

// Reads frames with as few receive calls as the bytes allow: what one call brings beyond the
// current frame is kept for the next, so a small frame costs one call and a stream of them less.
class FrameReader {
public:
    explicit FrameReader(int fd) : _fd(fd) {}

    bool Read(std::vector<uint8_t>& payload) {
        if (!Fill(4)) return false;
        uint32_t length = 0;
        std::memcpy(&length, _buffer.data() + _start, 4);
        _start += 4;
        payload.resize(ntohl(length));
        const size_t buffered = std::min(payload.size(), _end - _start);
        std::memcpy(payload.data(), _buffer.data() + _start, buffered);
        _start += buffered;
        return ReadAll(_fd, payload.data() + buffered, payload.size() - buffered);
    }

private:
    bool Fill(size_t wanted) {
        if (_end - _start >= wanted) return true;
        std::memmove(_buffer.data(), _buffer.data() + _start, _end - _start);
        _end -= _start;
        _start = 0;
        while (_end < wanted) {
            const ssize_t received = recv(_fd, _buffer.data() + _end, _buffer.size() - _end, 0);
            if (received <= 0) return false;
            _end += static_cast<size_t>(received);
        }
        return true;
    }

    int _fd;
    std::vector<uint8_t> _buffer = std::vector<uint8_t>(64 << 10);
    size_t _start = 0;
    size_t _end = 0;
};

// Accepts one connection and runs serve on it on a thread of its own.
class RawPeer {
public:
    template <typename Serve>
    explicit RawPeer(Serve serve) {
        uint16_t port = 0;
        const int listener = Listen(port);
        _thread = std::thread([listener, serve] {
            const int fd = accept(listener, nullptr, nullptr);
            close(listener);
            if (fd < 0) return;
            SetNoDelay(fd);
            serve(fd);
            close(fd);
        });
        _client = Connect(port);
    }
    ~RawPeer() {
        shutdown(_client, SHUT_RDWR);
        close(_client);
        _thread.join();
    }
    int Client() const { return _client; }

private:
    std::thread _thread;
    int _client = -1;
};

// ---------------------------------------------------------------------------------------------

// Bytes that arrived on another thread, waited for by the benchmark's thread.
class ArrivalCounter {
public:
    void Add(size_t bytes) {
        std::lock_guard<std::mutex> lock(_mutex);
        _bytes += bytes;
        _changed.notify_one();
    }
    bool WaitFor(size_t bytes) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(30), [&] { return _bytes >= bytes; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    size_t _bytes = 0;
};

size_t ResidentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return 0;
    unsigned long pages = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(file, "%lu %lu", &pages, &resident);
    std::fclose(file);
    return read == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

template <typename Peer>
void UseProtocolVersion(Peer& peer) {
    peer.SetVersion(peer.ComputeProtocolHash());
}

// A message server and a connected message client; the server answers pings and counts blob
// bytes.
struct MessagePair {
    MessagePair() {
        server.Register<PingRequest>([this](unsigned int client, PingRequest&& request) {
            PingReply reply;
            reply.requestId = request.requestId;
            reply.value = request.value;
            server.SendTo(client, reply);
        });
        server.Register<PingReply>({});
        server.Register<BlobMessage>([this](unsigned int, BlobMessage&& blob) { arrived.Add(blob.bytes.size()); });
        UseProtocolVersion(server);
        server.Start(0, 1, "bench");
        client.Register<PingRequest>({});
        client.Register<PingReply>({});
        client.Register<BlobMessage>({});
        UseProtocolVersion(client);
        client.Connect("127.0.0.1", server.GetPort());
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while ((client.GetStatus() != vokra::net::SocketStatus::Connected || server.GetClientIds().empty()) &&
               Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool IsConnected() const { return !server.GetClientIds().empty(); }

    ArrivalCounter arrived;
    vokra::net::MessageServer server;
    vokra::net::MessageClient client;
};

void BM_RawTcpRoundTrip(benchmark::State& state) {
    RawPeer echo([](int fd) {
        FrameReader reader(fd);
        std::vector<uint8_t> payload;
        while (reader.Read(payload) && WriteFrame(fd, payload)) {
        }
    });
    FrameReader replies(echo.Client());
    std::vector<uint8_t> request(kPingPayloadSize, 0x5A);
    std::vector<uint8_t> reply;
    bench::TimeIterations(state, [&] { return WriteFrame(echo.Client(), request) && replies.Read(reply); });
}
BENCHMARK(BM_RawTcpRoundTrip)->UseRealTime();

#if VOKRA_PEER_ZMQ
// A REP socket answering on a thread of its own, and the REQ socket that asks it.
class ZmqEcho {
public:
    ZmqEcho() : _context(zmq_ctx_new()), _server(zmq_socket(_context, ZMQ_REP)), _client(zmq_socket(_context, ZMQ_REQ)) {
        char endpoint[64] = {};
        size_t endpointSize = sizeof(endpoint);
        if (zmq_bind(_server, "tcp://127.0.0.1:*") != 0 ||
            zmq_getsockopt(_server, ZMQ_LAST_ENDPOINT, endpoint, &endpointSize) != 0 ||
            zmq_connect(_client, endpoint) != 0) {
            return;
        }
        _thread = std::thread([this] {
            uint8_t buffer[256];
            for (;;) {
                const int size = zmq_recv(_server, buffer, sizeof(buffer), 0);
                if (size < 0 || zmq_send(_server, buffer, static_cast<size_t>(size), 0) < 0) return;
            }
        });
    }
    ~ZmqEcho() {
        zmq_close(_client);
        // Ends the serving thread's zmq_recv with ETERM, after which its socket is closed.
        zmq_ctx_shutdown(_context);
        if (_thread.joinable()) _thread.join();
        zmq_close(_server);
        zmq_ctx_term(_context);
    }
    bool IsRunning() const { return _thread.joinable(); }
    bool RoundTrip(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
        reply.resize(request.size());
        return zmq_send(_client, request.data(), request.size(), 0) == static_cast<int>(request.size()) &&
               zmq_recv(_client, reply.data(), reply.size(), 0) == static_cast<int>(request.size());
    }

private:
    void* _context;
    void* _server;
    void* _client;
    std::thread _thread;
};

void BM_ZmqReqRepRoundTrip(benchmark::State& state) {
    ZmqEcho echo;
    if (!echo.IsRunning()) {
        state.SkipWithError("no ZeroMQ connection");
        return;
    }
    std::vector<uint8_t> request(kPingPayloadSize, 0x5A);
    std::vector<uint8_t> reply;
    bench::TimeIterations(state, [&] { return echo.RoundTrip(request, reply); });
}
BENCHMARK(BM_ZmqReqRepRoundTrip)->UseRealTime();
#endif

void BM_MessageRoundTrip(benchmark::State& state) {
    MessagePair pair;
    if (!pair.IsConnected()) {
        state.SkipWithError("no connection");
        return;
    }
    PingRequest request;
    bench::TimeIterations(state, [&] {
        vokra::Error error;
        ++request.value;
        const PingReply reply = pair.client.SendRequest<PingRequest, PingReply>(request, error, 5.0);
        return error.IsOK() && reply.value == request.value;
    });
}
BENCHMARK(BM_MessageRoundTrip)->UseRealTime();

void BM_RawTcpThroughput(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    ArrivalCounter arrived;
    RawPeer sink([&arrived](int fd) {
        FrameReader reader(fd);
        std::vector<uint8_t> payload;
        while (reader.Read(payload)) arrived.Add(payload.size());
    });
    const std::vector<uint8_t> message(size, 0x5A);
    const size_t batch = BatchFor(size);
    // Both sides' buffers are warm before the timing, for a whole batch: what a stream costs
    // once it runs.
    for (size_t i = 0; i < batch; ++i) WriteFrame(sink.Client(), message);
    size_t sent = batch * size;
    if (!arrived.WaitFor(sent)) state.SkipWithError("bytes went missing");
    bench::TimeIterations(state, [&] {
        for (size_t i = 0; i < batch; ++i) WriteFrame(sink.Client(), message);
        sent += batch * size;
        return arrived.WaitFor(sent);
    });
    state.SetBytesProcessed(static_cast<int64_t>(sent - batch * size));
}
BENCHMARK(BM_RawTcpThroughput)->Arg(1 << 10)->Arg(64 << 10)->Arg(16 << 20)->UseRealTime();

void BM_MessageThroughput(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    MessagePair pair;
    if (!pair.IsConnected()) {
        state.SkipWithError("no connection");
        return;
    }
    BlobMessage blob;
    blob.bytes.assign(std::string(size, 'Z').data(), size);
    const size_t batch = BatchFor(size);
    for (size_t i = 0; i < batch; ++i) pair.client.Send(blob);
    size_t sent = batch * size;
    if (!pair.arrived.WaitFor(sent)) state.SkipWithError("messages went missing");
    size_t residentAfterFirst = 0;
    bench::TimeIterations(state, [&] {
        for (size_t i = 0; i < batch; ++i) pair.client.Send(blob);
        sent += batch * size;
        if (!pair.arrived.WaitFor(sent)) return false;
        if (residentAfterFirst == 0) residentAfterFirst = ResidentBytes();
        return true;
    });
    state.SetBytesProcessed(static_cast<int64_t>(sent - batch * size));
    // A stream of messages keeps the resident size flat: what it grew after the first batch.
    state.counters["rss_growth_MiB"] =
        (static_cast<double>(ResidentBytes()) - static_cast<double>(residentAfterFirst)) / (1 << 20);
}
BENCHMARK(BM_MessageThroughput)->Arg(1 << 10)->Arg(64 << 10)->Arg(16 << 20)->UseRealTime();

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    return bench::RunBenchmarksWithRatios(argc, argv,
                                          {{"BM_MessageRoundTrip", "BM_RawTcpRoundTrip", "median_us"},
                                           {"BM_MessageRoundTrip", "BM_ZmqReqRepRoundTrip", "median_us"},
                                           {"BM_MessageThroughput", "BM_RawTcpThroughput", "median_us"}});
}

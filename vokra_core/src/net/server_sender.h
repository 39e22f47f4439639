#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frames.h"
#include "socket.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net::detail {

// A client may fall behind by this many bytes of frames that its socket has not taken: one
// largest frame. A broadcast that would put it further behind disconnects it, so that a reader
// slower than the server's messages is dropped instead of setting everybody's pace.
inline constexpr size_t kClientBacklogCap = kFrameCap;

// One admitted client. Shared: the connection list holds one reference, and every send in
// progress and the sender's list of clients with a backlog hold others, so the socket closes
// once the client is unlisted and nothing writes to it any more.
struct ClientConnection {
    using Clock = std::chrono::steady_clock;

    // A frame that the socket did not take whole. A broadcast's bytes are shared by every client
    // that fell behind on it; a SendTo's stay the caller's, who waits until they are out.
    struct Frame {
        const uint8_t* data = nullptr;
        size_t size = 0;
        size_t done = 0;  // bytes of the length and the payload already written
        uint64_t sequence = 0;
        std::shared_ptr<const std::vector<uint8_t>> owned;
    };

    ClientConnection(Socket s, uint32_t id) : socket(std::move(s)), clientId(id) {}

    Socket socket;
    const uint32_t clientId;

    // Guards everything below. Held only for writes that never wait on the peer.
    std::mutex sendMutex;
    std::condition_variable progress;  // a frame went out whole, or the connection broke
    std::deque<Frame> backlog;
    size_t backlogBytes = 0;
    uint64_t queuedFrames = 0;
    uint64_t finishedFrames = 0;
    bool broken = false;
    bool listedWithSender = false;
    Clock::time_point lastProgress;
    // What the peer's system had not yet acknowledged of the socket's bytes then; -1 unknown.
    int unacknowledgedAtProgress = -1;
};

// Writes the frames of a server's clients. A frame goes out at once on the caller's thread as
// far as the socket takes it; the rest waits in that client's backlog, which the sender thread
// writes as the socket drains. A client that takes no byte for the stall limit, or that a
// broadcast would put more than the backlog cap behind, is disconnected with a Warning; its
// receive thread then removes it.
class ServerSender {
public:
    // The wake descriptor and the running flag are the transport's: they end every wait.
    ServerSender(int wakeFd, const std::atomic<bool>& running);
    ~ServerSender();
    ServerSender(const ServerSender&) = delete;
    ServerSender& operator=(const ServerSender&) = delete;

    bool Start();
    // After the running flag is cleared and the wake descriptor woken.
    void Join();

    // Returns once the whole frame is out, or false when the connection broke or the server stops.
    bool SendTo(const std::shared_ptr<ClientConnection>& connection, const void* data, size_t size);
    // Returns at once. What a client's socket does not take is copied once, into
    // storage shared by every client of the same broadcast.
    void Broadcast(const std::shared_ptr<ClientConnection>& connection, const void* data, size_t size,
                   std::shared_ptr<std::vector<uint8_t>>& sharedCopy);

    // Disconnects: shuts the socket down, forgets the backlog and wakes anybody waiting on it.
    static void Break(ClientConnection& connection);

private:
    enum class Outcome { Sent, Queued, Failed };

    // Under the connection's mutex. Sends what the socket takes now and queues the rest.
    Outcome Put(const std::shared_ptr<ClientConnection>& connection, const void* data, size_t size,
                std::shared_ptr<std::vector<uint8_t>>* sharedCopy);
    // Under the connection's mutex: writes the backlog while the socket takes it; false on failure.
    bool WriteBacklog(ClientConnection& connection);
    void List(const std::shared_ptr<ClientConnection>& connection);
    void Unlist(ClientConnection& connection);
    void Run();
    // One pass over the listed clients after a wait: writes, stall checks, unlisting.
    void Service(DynamicArray<std::shared_ptr<ClientConnection>>& listed, const DynamicArray<pollfd>& fds);

    const int _wakeFd;
    const std::atomic<bool>& _running;
    Socket _event;  // eventfd: a client was listed
    std::mutex _listMutex;  // taken inside a connection's mutex, never the other way round
    DynamicArray<std::shared_ptr<ClientConnection>> _listed;
    std::thread _thread;
};

}  // namespace vokra::net::detail

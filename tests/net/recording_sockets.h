#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/net_test_support.h"
#include "vokra_core/net/client_socket.h"
#include "vokra_core/net/server_socket.h"

namespace vokra::net::test {

// Payloads of up to 64 bytes are recorded as text; longer ones by size and whether they hold
// the position pattern.
inline std::string Describe(const uint8_t* data, uint64_t size) {
    if (size <= 64) return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    return "size=" + std::to_string(size) + (MatchesPattern(data, size) ? " pattern" : " garbled");
}

// Reads a payload as a reader of messages may, in pieces: a few bytes, half of what is at hand
// once a kibibyte is asked for, in place, then a run far beyond what is at hand, leaving the last
// ten bytes to be skipped. Describes what it read and how much it left, or that the connection
// failed under it.
inline std::string ReadInPieces(PayloadReader& payload) {
    const auto size = static_cast<size_t>(payload.GetNumBytesRemaining());
    // Not cleared first: clearing room for a payload announced at the cap kept the receiving
    // thread busy for seconds on a loaded machine before its first read, past the limits the
    // reads are to show.
    const std::unique_ptr<uint8_t[]> read(new uint8_t[size]);
    size_t at = std::min<size_t>(size, 7);
    bool ok = payload.Read(read.get(), at);
    if (ok) {
        const size_t inPlace = payload.BringToHand(1024) / 2;
        const uint8_t* bytes = payload.ReadInPlace(inPlace);
        if (bytes == nullptr) return "nothing in place";
        std::copy(bytes, bytes + inPlace, read.get() + at);
        at += inPlace;
        const size_t left = static_cast<size_t>(payload.GetNumBytesRemaining());
        const size_t run = left > 10 ? left - 10 : 0;
        ok = payload.Read(read.get() + at, run);
        at += run;
    }
    if (!ok || payload.HasFailed()) return "failed";
    return Describe(read.get(), at) + " unread=" + std::to_string(payload.GetNumBytesRemaining());
}

// A server socket whose callbacks record "connected <id>", "gone <id>" and "<id>:<payload>".
struct RecordingServer {
    explicit RecordingServer(uint64_t version = 0) {
        socket.SetVersion(version);
        socket.SetClientEventCallback([this](uint32_t id, int32_t event) {
            events.Add((event == kClientEventConnected ? "connected " : "gone ") + std::to_string(id));
        });
        socket.SetReceiveCallback([this](uint32_t id, const uint8_t* data, uint64_t size) {
            received.Add(std::to_string(id) + ":" + Describe(data, size));
        });
    }
    // The recorders outlive the socket, whose destruction still reports.
    Recorder events;
    Recorder received;
    ServerSocket socket;
};

// A client socket whose callbacks record each status by name and each payload.
struct RecordingClient {
    explicit RecordingClient(uint64_t version = 0) {
        socket.SetVersion(version);
        socket.SetStatusCallback([this](SocketStatus status) { statuses.Add(StatusName(static_cast<int>(status))); });
        socket.SetReceiveCallback([this](const uint8_t* data, uint64_t size) { received.Add(Describe(data, size)); });
    }
    bool Send(const std::string& text) { return socket.Send(text.data(), text.size()); }
    bool WaitForStatus(SocketStatus status, int timeoutMs = 5000) {
        return WaitFor([&] { return socket.GetStatus() == status; }, timeoutMs);
    }
    Recorder statuses;
    Recorder received;
    ClientSocket socket;
};

}  // namespace vokra::net::test

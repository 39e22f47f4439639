#pragma once

// Peers of the message-layer tests: an echo server on the test messages, a client that records
// what reaches its handlers, and raw frames for peers that speak the wire by hand.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/net_test_support.h"
#include "net/test_messages.h"
#include "vokra_core/net/message_client.h"
#include "vokra_core/net/message_serialization.h"
#include "vokra_core/net/message_server.h"

namespace vokra::net::test {

// Upper bound of a peer's set-up steps. Waits end as soon as the step is done; the bound is
// generous because sanitizer builds under a fully loaded machine can take seconds per step.
inline constexpr int kPeerWaitMs = 20000;

inline std::string Text(const DynamicString& text) { return std::string(text.data(), text.size()); }

// The type id of a full name, little-endian, as a payload starts.
inline Bytes IdBytes(const char* fullName) {
    const uint64_t id = VAzoreva::ComputeTypeId(fullName);
    Bytes bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(id >> (8 * i)));
    return bytes;
}

inline Bytes Payload(const Message& message) {
    DynamicArray<uint8_t> out;
    SerializeMessage(message, out);
    return Bytes(out.begin(), out.end());
}

inline TextMessage MakeText(const std::string& text, int32_t number = 0) {
    TextMessage message;
    message.text.assign(text.data(), text.size());
    message.number = number;
    return message;
}

// Texts of these sizes, each its own letter with a capital in the middle.
inline std::vector<std::string> LargeTexts(std::initializer_list<size_t> sizes) {
    std::vector<std::string> texts;
    for (const size_t size : sizes) {
        const auto index = static_cast<char>(texts.size());
        std::string text(size, static_cast<char>('a' + index));
        text[size / 2] = static_cast<char>('A' + index);
        texts.push_back(std::move(text));
    }
    return texts;
}

// The Warning line of a handler that threw while handling a TextMessage "throw".
inline std::string ThrowingHandlerLine(const char* side) {
    return std::string("Warning ") + side +
           " Handler of network message vokra::net::test::TextMessage failed. Ignoring. Error: handler failure";
}

// Reads one frame's payload.
inline bool ReadFrame(int fd, Bytes& payload, int timeoutMs) {
    Bytes length;
    if (!ReadRaw(fd, 4, length, timeoutMs)) return false;
    const uint32_t size = (uint32_t{length[0]} << 24) | (uint32_t{length[1]} << 16) | (uint32_t{length[2]} << 8) | length[3];
    payload.clear();
    return size == 0 || ReadRaw(fd, size, payload, timeoutMs);
}

// Every type the tests exchange is known to both ends, so their versions agree.
template <typename Peer>
void RegisterKnownTypes(Peer& peer) {
    peer.template Register<TextMessage>({});
    peer.template Register<EchoRequest>({});
    peer.template Register<EchoReply>({});
    peer.template Register<OtherReply>({});
    peer.template Register<PoisonMessage>({});
}

// Answers EchoRequest with EchoReply {requestId, value + 1}, after replyDelayMs, or with an
// OtherReply of the same id while answerWithOtherType is set. Records "<client>:<text>" for
// every TextMessage and "<client>#<requestId>" for every request; the text "throw" makes the
// handler throw.
struct EchoServer {
    EchoServer() {
        server.Register<TextMessage>([this](unsigned int client, TextMessage&& message) {
            if (Text(message.text) == "throw") throw std::runtime_error("handler failure");
            texts.Add(std::to_string(client) + ":" + Text(message.text));
        });
        server.Register<EchoRequest>([this](unsigned int client, EchoRequest&& request) {
            requests.Add(std::to_string(client) + "#" + std::to_string(request.requestId));
            if (replyDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(replyDelayMs.load()));
            if (answerWithOtherType) {
                OtherReply reply;
                reply.requestId = request.requestId;
                reply.value = request.value + 1;
                server.SendTo(client, reply);
                return;
            }
            EchoReply reply;
            reply.requestId = request.requestId;
            reply.value = request.value + 1;
            server.SendTo(client, reply);
        });
        RegisterKnownTypes(server);
        server.SetClientEventCallback([this](unsigned int client, int32_t event) {
            if (event == 0) joined.Add(std::to_string(client));
        });
    }

    Recorder texts;
    Recorder joined;  // clients whose hello the server accepted
    Recorder requests;
    std::atomic<int> replyDelayMs{0};
    std::atomic<bool> answerWithOtherType{false};
    MessageServer server;
};

// Records "text:<text>", "reply:<requestId>:<value>" and "other:<requestId>" from its handlers,
// and every status by name.
struct RecordingMessageClient {
    RecordingMessageClient() {
        client.Register<TextMessage>([this](TextMessage&& message) {
            if (Text(message.text) == "throw") throw std::runtime_error("handler failure");
            received.Add("text:" + Text(message.text));
        });
        client.Register<EchoReply>([this](EchoReply&& reply) {
            received.Add("reply:" + std::to_string(reply.requestId) + ":" + std::to_string(reply.value));
        });
        client.Register<OtherReply>([this](OtherReply&& reply) { received.Add("other:" + std::to_string(reply.requestId)); });
        RegisterKnownTypes(client);
        client.SetStatusCallback([this](SocketStatus status) { statuses.Add(StatusName(static_cast<int>(status))); });
    }
    bool WaitForStatus(SocketStatus status, int timeoutMs = kPeerWaitMs) {
        return WaitFor([&] { return client.GetStatus() == status; }, timeoutMs);
    }

    Recorder received;
    Recorder statuses;
    MessageClient client;
};

// Connects peer to a raw TCP server on loopback and accepts it there. The hello has been read
// and checked; empty when any step failed.
inline Fd AcceptFromRawServer(RecordingMessageClient& peer, uint16_t& port) {
    port = 0;
    Fd listener = ListenRaw(port);
    peer.client.Connect("127.0.0.1", port);
    Fd raw = AcceptRaw(listener.Get(), kPeerWaitMs);
    Bytes hello;
    if (!raw.IsOpen() || !ReadRaw(raw.Get(), 16, hello, kPeerWaitMs) || hello != Hello(0)) return Fd();
    if (!peer.WaitForStatus(SocketStatus::Connected)) return Fd();
    return raw;
}

// A raw TCP client of the echo server whose hello was accepted; empty when it was not. The
// server lists a connection as soon as it accepts it, before the hello, so neither the client
// list nor a count taken after connecting tells that the hello got through: only the server's
// connected event does, counted from before the connection exists.
inline Fd JoinRawClient(EchoServer& echo) {
    const size_t before = echo.joined.Count();
    Fd raw = ConnectRaw(echo.server.GetPort());
    if (!raw.IsOpen() || !WriteRaw(raw.Get(), Hello(0))) return Fd();
    if (!echo.joined.WaitForCount(before + 1, kPeerWaitMs)) return Fd();
    return raw;
}

}  // namespace vokra::net::test

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vokra_core/net/socket_types.h"
#include "vokra_core/utils/dynamic_array.h"

namespace VAzoreva {
class StreamWriter;
}

namespace vokra::net {

class ServerSocket;

// A message that is written as it goes out rather than into a buffer first: its size, known
// before its first byte, and what hands exactly that many bytes to a sink.
class PayloadWriter {
public:
    virtual ~PayloadWriter() = default;
    virtual size_t GetSize() const = 0;
    virtual void WriteTo(VAzoreva::StreamWriter& writer) const = 0;
};

// Connects to one server and reports the connection through its status. Never reconnects by
// itself: after Disconnected it stays so until its owner acts.
class ClientSocket {
public:
    ClientSocket();
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // Returns at once; a background thread connects, retrying every 100 ms.
    void Connect(std::string_view ipv4Address, uint16_t port);
    // Joins a server started with StartInProc on the calling thread.
    void ConnectInProc(ServerSocket& server);
    // Each of these lets the current connection go first. That does not wait for its threads,
    // which end beside the caller (the destructor waits for them): it waits only for a callback
    // of the socket that is under way, and once it returns nothing of the old connection
    // reaches the callbacks. A connection that was up is reported Disconnected, on the caller's
    // thread.
    void Disconnect();

    // Only before Connect / ConnectInProc, or after Disconnect.
    void SetVersion(uint64_t version);

    SocketStatus GetStatus() const;
    // True when the message was accepted for sending.
    bool Send(const void* data, size_t size);
    // The same for a message in an array of the caller's, whose storage the socket may keep for
    // its queue instead of copying the message; the array then gets a block the socket no longer
    // needs, of any capacity, and its content is unspecified. A merge key other than 0 lets the
    // message take the place of the one of that key still waiting whole to be written, instead
    // of queueing behind it: for messages that each state the whole of something.
    bool SendBuffer(DynamicArray<uint8_t>& message, uint64_t mergeKey = 0);
    // The same for a message written as it goes out: over TCP, what the socket takes at once
    // leaves straight from where the writer has it, and only the rest is copied for the queue.
    // The payload is not kept past the call.
    bool SendWritten(const PayloadWriter& payload, uint64_t mergeKey = 0);
    void GetServerAddress(std::string& address, uint16_t& port) const;

    // The receive callback gets each message whole; the payload callback reads it as it arrives
    // instead, as on the server. Either replaces the other.
    void SetReceiveCallback(ClientReceiveCallback callback);
    void SetPayloadCallback(ClientPayloadCallback callback);
    void SetStatusCallback(StatusCallback callback);

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace vokra::net

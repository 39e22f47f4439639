#pragma once

#include <cstdint>
#include <functional>

#include "vazoreva/stream.h"

namespace vokra::net {

// State of a client socket. Stored as one atomic 32-bit value.
enum class SocketStatus : int32_t {
    None = 0,          // never connected, or after Disconnect
    Connecting = 1,
    Connected = 2,
    Disconnected = 3,
};

// Codes of the server's client event callback.
inline constexpr int32_t kClientEventConnected = 0;  // for TCP: after its hello was accepted
inline constexpr int32_t kClientEventGone = 1;

// One received message's bytes, read as they arrive: over TCP, what is not at hand yet is waited
// for within the connection's receive limits, and a read long enough goes from the socket straight
// into the reader's memory. Its remaining count is the message's, exact from the start. Valid
// only during the call it is handed to; what the call leaves unread is skipped after it.
class PayloadReader : public VAzoreva::StreamReader {
public:
    // The connection failed, or a limit ran out, while the message was read: the rest of it will
    // not come, and the transport reports why.
    virtual bool HasFailed() const = 0;
    // Waits for the bytes left and drops them; false when they did not all come.
    virtual bool SkipRest() = 0;
};

// The byte pointers handed to the receive callbacks are valid only during the call.
using ServerReceiveCallback = std::function<void(uint32_t clientId, const uint8_t* data, uint64_t size)>;
using ServerPayloadCallback = std::function<void(uint32_t clientId, PayloadReader& payload)>;
using ClientEventCallback = std::function<void(uint32_t clientId, int32_t event)>;
using ClientReceiveCallback = std::function<void(const uint8_t* data, uint64_t size)>;
using ClientPayloadCallback = std::function<void(PayloadReader& payload)>;
using StatusCallback = std::function<void(SocketStatus status)>;

}  // namespace vokra::net

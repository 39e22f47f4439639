#pragma once

#include <cstdint>
#include <functional>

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

// The byte pointers handed to the receive callbacks are valid only during the call.
using ServerReceiveCallback = std::function<void(uint32_t clientId, const uint8_t* data, uint64_t size)>;
using ClientEventCallback = std::function<void(uint32_t clientId, int32_t event)>;
using ClientReceiveCallback = std::function<void(const uint8_t* data, uint64_t size)>;
using StatusCallback = std::function<void(SocketStatus status)>;

}  // namespace vokra::net

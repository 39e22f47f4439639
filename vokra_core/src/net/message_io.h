#pragma once

#include <cstdint>
#include <functional>

#include "vazoreva/base_object.h"
#include "vokra_core/net/message.h"
#include "vokra_core/net/message_serialization.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net::detail {

// Most messages fit without growing the buffer.
inline constexpr size_t kSendBufferCapacity = 4096;

// Hands the payload of message to send(data, size) and returns its answer. One buffer per
// message, freed afterwards.
template <typename Send>
auto SendSerialized(const Message& message, Send&& send) {
    DynamicArray<uint8_t> payload(GetDefaultAllocator());
    payload.reserve(kSendBufferCapacity);
    SerializeMessage(message, payload);
    return send(payload.data(), payload.size());
}

// Builds the object of one received payload, hands it to handle and disposes of it. A payload
// that cannot be read is dropped with the Warning line of its side ("[Client]" or "[Server]").
// Whatever the reader or the handler throws stays here: a network thread must survive any bytes
// a peer sends. A throwing reader is reported like a malformed payload, a throwing handler as a
// handler failure with the message's type and the exception's text.
void ReceiveMessage(const uint8_t* data, uint64_t size, const MessageTypeLookup& lookup, const char* side,
                    const std::function<void(VAzoreva::BaseObject& message)>& handle);

}  // namespace vokra::net::detail

#pragma once

#include <cstdint>
#include <functional>

#include "vazoreva/base_object.h"
#include "vokra_core/net/message.h"
#include "vokra_core/net/message_serialization.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net::detail {

// The calling thread's serialisation buffer, kept from one message to the next so that large
// messages do not fault fresh pages in each time. A send made while the thread's buffer is in
// use (a handler sending from inside an in-process delivery) gets a buffer of its own.
class SendBufferLease {
public:
    SendBufferLease();
    ~SendBufferLease();
    SendBufferLease(const SendBufferLease&) = delete;
    SendBufferLease& operator=(const SendBufferLease&) = delete;

    DynamicArray<uint8_t>& Get() { return *_buffer; }

private:
    DynamicArray<uint8_t> _own;
    DynamicArray<uint8_t>* _buffer;
};

// Hands the payload of message to send(data, size) and returns its answer.
template <typename Send>
auto SendSerialized(const Message& message, Send&& send) {
    SendBufferLease lease;
    SerializeMessage(message, lease.Get());
    return send(lease.Get().data(), lease.Get().size());
}

// Builds the object of one received payload, hands it to handle and disposes of it. A payload
// that cannot be read is dropped with the Warning line of its side ("[Client]" or "[Server]").
// Whatever the reader or the handler throws stays here: a network thread must survive any bytes
// a peer sends. A throwing reader is reported like a malformed payload, a throwing handler as a
// handler failure with the message's type and the exception's text.
void ReceiveMessage(const uint8_t* data, uint64_t size, const MessageTypeLookup& lookup, const char* side,
                    const std::function<void(VAzoreva::BaseObject& message)>& handle);

}  // namespace vokra::net::detail

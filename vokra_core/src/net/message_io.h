#pragma once

#include <cstdint>
#include <functional>

#include "send_buffer_lease.h"
#include "vazoreva/base_object.h"
#include "vazoreva/stream.h"
#include "vokra_core/net/client_socket.h"
#include "vokra_core/net/message.h"
#include "vokra_core/net/message_serialization.h"
#include "vokra_core/net/socket_types.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net::detail {

// The payload of message (its type id, then its binary form) to any sink.
void WriteMessage(const Message& message, VAzoreva::StreamWriter& writer);
// The message of a payload that reader holds to its end, as DeserializeMessage builds it from
// bytes in memory: a new object, or null with the first problem in error.
VAzoreva::BaseObject* ReadMessage(VAzoreva::StreamReader& reader, const MessageTypeLookup& lookup, Error& error);

// A message to be written as it goes out, measured when it is made: its binary form is produced
// twice, first only counted, so that the length can lead the frame without the bytes being
// copied into a buffer to learn it.
class MessagePayload final : public PayloadWriter {
public:
    explicit MessagePayload(const Message& message);
    size_t GetSize() const override { return _size; }
    void WriteTo(VAzoreva::StreamWriter& writer) const override { WriteMessage(_message, writer); }

private:
    const Message& _message;
    size_t _size = 0;
};

// Hands the payload of message to send(data, size) and returns its answer.
template <typename Send>
auto SendSerialized(const Message& message, Send&& send) {
    SendBufferLease lease;
    SerializeMessage(message, lease.Get());
    return send(lease.Get().data(), lease.Get().size());
}

// Builds the object of one received payload as its bytes arrive, hands it to handle once all have
// and disposes of it. A payload that cannot be read is dropped with the Warning line of its side
// ("[Client]" or "[Server]"), once its bytes have all come: one the connection cut short was no
// message, and the transport reports why it ended. Whatever the reader or the handler throws
// stays here: a network thread must survive any bytes a peer sends. A throwing reader is reported
// like a malformed payload, a throwing handler as a handler failure with the message's type and
// the exception's text.
void ReceiveMessage(PayloadReader& payload, const MessageTypeLookup& lookup, const char* side,
                    const std::function<void(VAzoreva::BaseObject& message)>& handle);

}  // namespace vokra::net::detail

/*
 * Converts messages to and from their payload: eight bytes of type id, lowest byte first, followed
 * by the type's own binary form. Writing takes the id and the layout from the object's final type;
 * reading looks the id up, creates an object of the type found and fills it. The in-memory
 * functions wrap the stream versions, so both produce and accept the same bytes.
 */
#include "vokra_core/net/message_serialization.h"

#include "message_io.h"
#include "vokra_core/net/byte_streams.h"

namespace vokra::net {

namespace {

constexpr size_t kTypeIdSize = 8;

void StoreLittleEndian64(uint64_t value, uint8_t* out) {
    // Shifting instead of copying memory keeps the format independent of the host's byte order:
    // 0x0102 is stored as 02 01 followed by six zeros.
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t LoadLittleEndian64(const uint8_t* in) {
    uint64_t value = 0;
    // Widened before the shift, since a byte promotes only to int and shifting that by 32 or more
    // is undefined.
    for (size_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

}  // namespace

void SerializeMessage(const Message& message, DynamicArray<uint8_t>& out) {
    out.clear();
    DynamicArrayStreamWriter writer(out);
    // Appending to the array only fails by exhausting memory, which throws.
    detail::WriteMessage(message, writer);
}

namespace detail {

void WriteMessage(const Message& message, VAzoreva::StreamWriter& writer) {
    const VAzoreva::TypeInfo& type = *message.GetFinalTypeInfo();
    uint8_t typeId[kTypeIdSize];
    StoreLittleEndian64(type.typeId, typeId);
    if (!writer.Write(typeId, sizeof(typeId))) return;
    type.SerializeToBytes(dynamic_cast<const void*>(&message), writer);
}

VAzoreva::BaseObject* ReadMessage(VAzoreva::StreamReader& reader, const MessageTypeLookup& lookup, Error& error) {
    if (!error.IsOK()) return nullptr;
    uint8_t typeId[kTypeIdSize];
    // A payload of 7 bytes is refused before anything is read from it.
    if (reader.GetNumBytesRemaining() < kTypeIdSize || !reader.Read(typeId, sizeof(typeId))) {
        VOKRA_SET_ERROR(error, "Insufficient message size");
        return nullptr;
    }
    const VAzoreva::TypeInfo* type = lookup(LoadLittleEndian64(typeId));
    if (type == nullptr) {
        VOKRA_SET_ERROR(error, "Unknown message type");
        return nullptr;
    }
    // Registered message types have their base at offset 0 (the table checks it).
    auto* object = static_cast<VAzoreva::BaseObject*>(type->New(nullptr));
    // Until it is returned, nobody else knows the new object, so both a throw and an error must
    // delete it here.
    try {
        if (!type->DeserializeFromBytes(reader, object)) VOKRA_SET_ERROR(error, "Malformed message payload");
        // Reading too little is an error as well: if the object ends at byte 28 of a 30-byte
        // payload, the message is refused.
        if (reader.GetNumBytesRemaining() != 0) VOKRA_SET_ERROR(error, "Trailing bytes in message payload");
    } catch (...) {
        type->Delete(object, nullptr);
        throw;
    }
    if (!error.IsOK()) {
        type->Delete(object, nullptr);
        return nullptr;
    }
    return object;
}

}  // namespace detail

VAzoreva::BaseObject* DeserializeMessage(const void* data, size_t size, const MessageTypeLookup& lookup,
                                         Error& error) {
    // No return is needed: ReadMessage gives up at once on an error that is already set, so the
    // null pointer is not read.
    if (data == nullptr) VOKRA_SET_ERROR(error, "Null message buffer");
    SpanStreamReader reader(static_cast<const uint8_t*>(data), size);
    return detail::ReadMessage(reader, lookup, error);
}

void DeleteMessage(VAzoreva::BaseObject* message) {
    if (message == nullptr) return;
    // Deletion goes through the object's own type info, the counterpart of the New in ReadMessage,
    // and needs the address of the complete object.
    message->GetFinalTypeInfo()->Delete(dynamic_cast<void*>(message), nullptr);
}

}  // namespace vokra::net

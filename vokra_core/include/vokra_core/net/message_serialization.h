#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "vazoreva/base_object.h"
#include "vazoreva/type_info.h"
#include "vokra_core/net/message.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net {

// Maps a received type id to the description to build it with, or null when not registered.
using MessageTypeLookup = std::function<const VAzoreva::TypeInfo*(VAzoreva::TypeId)>;

// The payload of one message: the final type's id (u64 little-endian), then its binary form.
// Whatever out held before is replaced.
void SerializeMessage(const Message& message, DynamicArray<uint8_t>& out);

// A new object that the caller owns (dispose of it with DeleteMessage), or null with the first
// problem in error. Only the id is taken from the payload to choose the type. An exception of
// the reader leaves after the object was deleted.
VAzoreva::BaseObject* DeserializeMessage(const void* data, size_t size, const MessageTypeLookup& lookup,
                                         Error& error);

// Null is ignored.
void DeleteMessage(VAzoreva::BaseObject* message);

}  // namespace vokra::net

#pragma once

#include <cstdint>

#include "vazoreva/base_object.h"
#include "vazoreva/declare.h"
#include "vazoreva/primitive_type_info.h"

namespace vokra::net {

// Base of every message that travels between processes. Its 8 bytes are the polymorphic base,
// so the first field of every message lies at offset 8.
class Message : public VAzoreva::BaseObject {
public:
    SR_DeclareObjectTypeInfo()
};

// requestId is 0 in a message that nobody waits for; a tracked request gets a fresh non-zero id
// and its reply carries the same id back.
class RequestMessage : public Message {
public:
    SR_DeclareObjectTypeInfo()
    uint64_t requestId = 0;
};

class ReplyMessage : public Message {
public:
    SR_DeclareObjectTypeInfo()
    uint64_t requestId = 0;
};

}  // namespace vokra::net

SR_BeginClass(vokra::net::Message)
SR_EndClass

SR_BeginClass(vokra::net::RequestMessage)
    SR_BaseClass(vokra::net::Message)
    SR_Field(requestId)
SR_EndClass

SR_BeginClass(vokra::net::ReplyMessage)
    SR_BaseClass(vokra::net::Message)
    SR_Field(requestId)
SR_EndClass

/*
 * Gives the tests plain messages, a request with two differently typed replies, and a message that
 * can be written to bytes but not read back. Each class declares its type info in its body, and
 * the SR_ blocks at the end, outside the namespace, list its base and fields. Poison has no such
 * block: PoisonKind describes it by hand, and the trait specialisation hands that description out.
 */
#pragma once

// Message types of the message-layer tests, and a field kind whose binary reader throws.

#include <cstdint>
#include <stdexcept>

#include "vazoreva/declare.h"
#include "vazoreva/primitive_type_info.h"
#include "vazoreva/string_type_info.h"
#include "vokra_core/net/message.h"
#include "vokra_core/utils/dynamic_string.h"

namespace vokra::net::test {

class TextMessage : public Message {
public:
    SR_DeclareObjectTypeInfo()
    DynamicString text;
    int32_t number = 0;
};

class EchoRequest : public RequestMessage {
public:
    SR_DeclareObjectTypeInfo()
    uint32_t value = 0;
};

class EchoReply : public ReplyMessage {
public:
    SR_DeclareObjectTypeInfo()
    uint32_t value = 0;
};

// Same fields as EchoReply under another name: a reply a request must not take for its own.
class OtherReply : public ReplyMessage {
public:
    SR_DeclareObjectTypeInfo()
    uint32_t value = 0;
};

// A field whose binary reader throws, standing in for any failure deep inside a reader.
struct Poison {
    uint8_t value = 0;
};

class PoisonKind final : public VAzoreva::TypeInfo {
public:
    PoisonKind() {
        coreType = VAzoreva::CT_uint8;
        sizeInBytes = sizeof(Poison);
        alignment = alignof(Poison);
        VAzoreva::InitTypeInfoFunctionPointers<Poison>(*this);
        name = "Poison";
        nameWithNamespace = "vokra::net::test::Poison";
        // Computed from the qualified name, so nameWithNamespace must be assigned before this
        // line.
        typeId = VAzoreva::ComputeTypeId(nameWithNamespace);
    }
    void SetInner(const void* source, void* destination) const override {
        *static_cast<Poison*>(destination) = *static_cast<const Poison*>(source);
    }
    bool IsValidInner(const void*, const VAzoreva::AttributeList&) const override { return true; }
    // Both JSON directions do nothing: writing leaves the JSON value as it was given, and reading
    // leaves the field and the error count unchanged, so only the binary reader fails.
    void SerializeInner(const void*, picojson::value&) const override {}
    void DeserializeInner(const picojson::value&, void*, VAzoreva::DeserializeFlags, int&) const override {}
    // Writes the struct's single byte and passes on the writer's result, so a message holding this
    // field can still be encoded.
    bool SerializeToBytesInner(const void* object, VAzoreva::StreamWriter& writer) const override {
        return writer.Write(object, 1);
    }
    // Throws before taking anything from the stream, whatever the bytes are, instead of returning
    // false as an ordinary failed read would.
    bool DeserializeFromBytesInner(VAzoreva::StreamReader&, void*) const override {
        throw std::runtime_error("poisoned field");
    }
};

class PoisonMessage : public Message {
public:
    SR_DeclareObjectTypeInfo()
    Poison poison;
};

}  // namespace vokra::net::test

// Must be declared before anything that would instantiate the trait for Poison, so it stands ahead
// of the PoisonMessage block below.
template <>
struct VAzoreva::VAzorevaTypeTraits<vokra::net::test::Poison> {
    static const TypeInfo& GetTypeInfo() {
        // Built on the first call and shared by later ones, so the returned reference stays valid
        // until static destruction.
        static const vokra::net::test::PoisonKind s_kind;
        return s_kind;
    }
};

SR_BeginClass(vokra::net::test::TextMessage)
    SR_BaseClass(vokra::net::Message)
    SR_Field(text)
    SR_Field(number)
SR_EndClass

SR_BeginClass(vokra::net::test::EchoRequest)
    SR_BaseClass(vokra::net::RequestMessage)
    SR_Field(value)
SR_EndClass

SR_BeginClass(vokra::net::test::EchoReply)
    SR_BaseClass(vokra::net::ReplyMessage)
    SR_Field(value)
SR_EndClass

SR_BeginClass(vokra::net::test::OtherReply)
    SR_BaseClass(vokra::net::ReplyMessage)
    SR_Field(value)
SR_EndClass

SR_BeginClass(vokra::net::test::PoisonMessage)
    SR_BaseClass(vokra::net::Message)
    SR_Field(poison)
SR_EndClass

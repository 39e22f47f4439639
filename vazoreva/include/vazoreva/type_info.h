#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "vazoreva/core_type.h"
#include "vazoreva/deserialize_flags.h"
#include "vazoreva/json_text.h"
#include "vazoreva/stream.h"
#include "vazoreva/type_id.h"

namespace VAzoreva {

class Attribute;

namespace detail {
class JsonDocument;
class JsonWriter;
}

// (the attribute's own type id, the attribute); at most one entry per attribute type. An entry
// whose pointer is null counts as absent.
using AttributeList = std::vector<std::pair<TypeId, const Attribute*>>;

// The description of one reflected type: its kind, layout, life-cycle functions, names, id and
// attributes, and the operations that copy, validate, write and read its objects. One exists
// per type for the whole process; it never changes once its accessor has returned it.
class TypeInfo {
public:
    using ConstructFn = void (*)(void* object);
    using CopyConstructFn = void (*)(void* destination, const void* source);
    using DestructFn = void (*)(void* object);

    CoreType coreType = X_Invalid;
    uint64_t alignment = 0;
    uint64_t sizeInBytes = 0;
    AttributeList attributes;
    ConstructFn construct = nullptr;
    CopyConstructFn copyConstruct = nullptr;
    DestructFn destruct = nullptr;
    const char* name = nullptr;
    const char* nameWithNamespace = nullptr;
    TypeId typeId = 0;

    TypeInfo() = default;
    TypeInfo(const TypeInfo&) = default;
    TypeInfo& operator=(const TypeInfo&) = delete;
    virtual ~TypeInfo();

    virtual bool IsMemCopySafe() const;
    virtual uint64_t ToUInt64(const void* object) const;
    virtual void FromUInt64(uint64_t value, void* object) const;
    virtual void SetInner(const void* source, void* destination) const = 0;
    virtual bool IsValidInner(const void* object, const AttributeList& attributeList) const = 0;
    virtual void SerializeInner(const void* object, picojson::value& out) const = 0;
    virtual void DeserializeInner(const picojson::value& in, void* object, DeserializeFlags flags,
                                  int& issues) const = 0;
    virtual bool SerializeToBytesInner(const void* object, StreamWriter& writer) const = 0;
    virtual bool DeserializeFromBytesInner(StreamReader& reader, void* object) const = 0;
    virtual void SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const;
    // The text of the value SerializeInner gives, written straight into the writer. This one
    // builds that value and writes it; the common kinds write their text without it.
    virtual void WriteJsonInner(const void* object, detail::JsonWriter& writer) const;
    // Reads the value at that index of a parsed document into the object, exactly as
    // DeserializeInner reads its tree (the same values, issues, reports and exceptions). This one
    // builds that tree and hands it to DeserializeInner; the common kinds read the document itself.
    virtual void ReadJsonInner(const detail::JsonDocument& document, uint32_t index, void* object,
                               DeserializeFlags flags, int& issues) const;

    // A null resource means GetDefaultAllocator's.
    void* New(std::pmr::memory_resource* resource = nullptr) const;
    void* Clone(const void* source, std::pmr::memory_resource* resource = nullptr) const;
    void Delete(void* object, std::pmr::memory_resource* resource = nullptr) const;

    // Copies the value, then calls the type's change callback.
    void Set(const void* source, void* destination) const;
    bool IsValid(const void* object) const;

    // Entry points of the four inner operations: a type marked do-not-serialize is neither
    // written nor read. Deserialize sets issues to 0 first and turns a std::runtime_error of
    // the reader into one reported issue.
    void Serialize(const void* object, picojson::value& out) const;
    void Deserialize(const picojson::value& in, void* object, DeserializeFlags flags, int& issues) const;
    bool SerializeToBytes(const void* object, StreamWriter& writer) const;
    bool DeserializeFromBytes(StreamReader& reader, void* object) const;
    // Deserialize over the value at that index of a parsed document.
    void ReadJson(const detail::JsonDocument& document, uint32_t index, void* object, DeserializeFlags flags,
                  int& issues) const;

    const Attribute* GetAttribute(TypeId attributeTypeId) const;
    bool HasAttribute(TypeId attributeTypeId) const;

    // The type description: this type and everything it refers to, keyed by full name.
    void SerializeTypeInfo(picojson::value& root) const;
    std::string TypeInfoToJson(bool pretty) const;

    // The full name, or "(unknown)" for a description without one.
    const char* GetNameForMessages() const;

    // Whether the type's own list carries a do-not-serialize attribute.
    bool IsDoNotSerialize() const;
};

// The per-kind operations, as a kind's class declares them: the six from SetInner on, and
// with IsMemCopySafe all seven.
#define VAZOREVA_INNER_OPERATION_OVERRIDES \
    bool IsMemCopySafe() const override;   \
    VAZOREVA_VALUE_OPERATION_OVERRIDES

// A kind that reads a parsed document itself.
#define VAZOREVA_READ_JSON_OVERRIDE                                                                         \
    void ReadJsonInner(const ::VAzoreva::detail::JsonDocument& document, uint32_t index, void* object,     \
                       ::VAzoreva::DeserializeFlags flags, int& issues) const override;

#define VAZOREVA_VALUE_OPERATION_OVERRIDES                                                                   \
    void SetInner(const void* source, void* destination) const override;                                   \
    bool IsValidInner(const void* object, const ::VAzoreva::AttributeList& attributeList) const override;   \
    void SerializeInner(const void* object, picojson::value& out) const override;                           \
    void DeserializeInner(const picojson::value& in, void* object, ::VAzoreva::DeserializeFlags flags,      \
                          int& issues) const override;                                                      \
    bool SerializeToBytesInner(const void* object, ::VAzoreva::StreamWriter& writer) const override;        \
    bool DeserializeFromBytesInner(::VAzoreva::StreamReader& reader, void* object) const override;

namespace detail {

// The first entry with that type id, or null.
const Attribute* FindAttribute(const AttributeList& list, TypeId attributeTypeId);

// n consecutive objects spaced sizeInBytes apart, in ascending order.
void ArrayConstructInPlace(const TypeInfo& type, void* first, size_t n);
void ArrayConstructInPlaceByCopy(const TypeInfo& type, void* first, size_t n, const void* source);
void ArrayDestructInPlace(const TypeInfo& type, void* first, size_t n);

// An object of the type on the library's default resource, destroyed and returned when the
// holder goes; empty when the type cannot be default-constructed.
class ScratchObject {
public:
    explicit ScratchObject(const TypeInfo& type);
    ~ScratchObject();
    ScratchObject(const ScratchObject&) = delete;
    ScratchObject& operator=(const ScratchObject&) = delete;

    void* Get() const { return _object; }

private:
    const TypeInfo& _type;
    void* _object;
};

}  // namespace detail

// Where a type's description is registered, two different native types with one type id are
// reported; the first one stays registered.
void VerifyTypeIdIsUnique(const TypeInfo& type, const std::type_info& nativeType);

}  // namespace VAzoreva

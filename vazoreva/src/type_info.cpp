/*
 * Holds the behaviour shared by the kinds of type description: creating, copying and deleting
 * objects through stored function pointers, and the entry points for validation, JSON and bytes.
 * An entry point deals with what concerns the type as a whole, such as the DoNotSerialize
 * attribute, the change callback or counting a failed read, and then hands over to the Inner
 * method of the kind. Nested values are passed from one Inner method to another, so those steps
 * are taken for the outermost type and not again for the parts.
 */
#include "vazoreva/type_info.h"

#include <functional>
#include <stdexcept>

#include "vazoreva/attributes.h"
#include "vazoreva/default_allocator.h"
#include "vazoreva/json_document.h"
#include "vazoreva/json_writer.h"
#include "vazoreva/report.h"

namespace VAzoreva {

namespace {

// New, Clone and Delete resolve a null resource in the same way, so an object created with null
// must also be deleted with null or with the default allocator.
std::pmr::memory_resource* OrDefault(std::pmr::memory_resource* resource) {
    return resource != nullptr ? resource : GetDefaultAllocator();
}

// Both entry points of reading: a failure of the reader is one reported issue.
template <typename Read>
void CaptureReadFailure(const TypeInfo& type, int& issues, Read&& read) {
    // Reset before the check below, so a type that is not serialized reports 0 issues and not the
    // caller's old number.
    issues = 0;
    if (type.IsDoNotSerialize()) return;
    try {
        read();
    } catch (const std::runtime_error& error) {
        VAZOREVA_REPORT("Failure while deserializing type '%s': %s", type.GetNameForMessages(), error.what());
        ++issues;
    }
}

}  // namespace

TypeInfo::~TypeInfo() = default;

// The answer for a kind that does not override it. It is the cautious one: a single field of such
// a kind makes FinalizeStruct mark the struct as not safe to copy bytewise.
bool TypeInfo::IsMemCopySafe() const { return false; }

uint64_t TypeInfo::ToUInt64(const void*) const {
    throw std::runtime_error("TypeInfo::ToUInt64 not supported for this type");
}

void TypeInfo::FromUInt64(uint64_t, void*) const {
    throw std::runtime_error("TypeInfo::FromUInt64 not supported for this type");
}

// Returns null, without allocating, for a type that has no default construction, so callers must
// check the result. Delete is the counterpart and needs the same resource.
void* TypeInfo::New(std::pmr::memory_resource* resource) const {
    if (construct == nullptr) return nullptr;
    std::pmr::memory_resource* memory = OrDefault(resource);
    void* object = memory->allocate(sizeInBytes, alignment);
    try {
        construct(object);
    } catch (...) {
        memory->deallocate(object, sizeInBytes, alignment);
        throw;
    }
    return object;
}

// Like New, but null here means that the type cannot be copied. The source must be a live object
// of exactly this type.
void* TypeInfo::Clone(const void* source, std::pmr::memory_resource* resource) const {
    if (copyConstruct == nullptr) return nullptr;
    std::pmr::memory_resource* memory = OrDefault(resource);
    void* object = memory->allocate(sizeInBytes, alignment);
    try {
        copyConstruct(object, source);
    } catch (...) {
        memory->deallocate(object, sizeInBytes, alignment);
        throw;
    }
    return object;
}

void TypeInfo::Delete(void* object, std::pmr::memory_resource* resource) const {
    // Accepts the null that New and Clone return for types they cannot create.
    if (object == nullptr) return;
    // A description without destruct (a field's) only returns the memory.
    if (destruct != nullptr) destruct(object);
    OrDefault(resource)->deallocate(object, sizeInBytes, alignment);
}

// The callback runs after the copy, so it sees the new value, and it does not run if SetInner
// throws. The attributes of nested types are not consulted here.
void TypeInfo::Set(const void* source, void* destination) const {
    SetInner(source, destination);
    const auto* onChanged =
        static_cast<const Attribute_OnChanged*>(detail::FindAttribute(attributes, Attribute_OnChanged::GetTypeId()));
    if (onChanged != nullptr) onChanged->callback();
}

bool TypeInfo::IsValid(const void* object) const { return IsValidInner(object, attributes); }

bool TypeInfo::IsDoNotSerialize() const {
    return detail::FindAttribute(attributes, Attribute_DoNotSerialize::GetTypeId()) != nullptr;
}

// A kind that fills the value only in part finds the empty object a record's field starts from.
// A value JSON cannot hold makes the kinds throw std::overflow_error, which fails the writer.
void TypeInfo::WriteJsonInner(const void* object, detail::JsonWriter& writer) const {
    picojson::value value(picojson::object{});
    try {
        SerializeInner(object, value);
    } catch (const std::overflow_error& failure) {
        // On overflow the writer is marked as failed and gets no value; exceptions of other types
        // pass through.
        writer.Fail(failure.what());
        return;
    }
    writer.WriteValue(value);
}

// For a type that is not serialized, out keeps whatever it held before.
void TypeInfo::Serialize(const void* object, picojson::value& out) const {
    if (IsDoNotSerialize()) return;
    SerializeInner(object, out);
}

void TypeInfo::Deserialize(const picojson::value& in, void* object, DeserializeFlags flags, int& issues) const {
    CaptureReadFailure(*this, issues, [&] { DeserializeInner(in, object, flags, issues); });
}

void TypeInfo::ReadJson(const detail::JsonDocument& document, uint32_t index, void* object, DeserializeFlags flags,
                        int& issues) const {
    CaptureReadFailure(*this, issues, [&] { ReadJsonInner(document, index, object, flags, issues); });
}

void TypeInfo::ReadJsonInner(const detail::JsonDocument& document, uint32_t index, void* object,
                             DeserializeFlags flags, int& issues) const {
    // Goes through a picojson value, so a kind that has just DeserializeInner can be read from a
    // document too.
    DeserializeInner(document.GetValue(index), object, flags, issues);
}

bool TypeInfo::SerializeToBytes(const void* object, StreamWriter& writer) const {
    // Skipping counts as success and writes no bytes. DeserializeFromBytes consumes none for the
    // same type, which keeps the stream in step.
    if (IsDoNotSerialize()) return true;
    return SerializeToBytesInner(object, writer);
}

bool TypeInfo::DeserializeFromBytes(StreamReader& reader, void* object) const {
    if (IsDoNotSerialize()) return true;
    return DeserializeFromBytesInner(reader, object);
}

const Attribute* TypeInfo::GetAttribute(TypeId attributeTypeId) const {
    return detail::FindAttribute(attributes, attributeTypeId);
}

bool TypeInfo::HasAttribute(TypeId attributeTypeId) const { return GetAttribute(attributeTypeId) != nullptr; }

const char* TypeInfo::GetNameForMessages() const {
    return nameWithNamespace != nullptr ? nameWithNamespace : "(unknown)";
}

namespace detail {

const Attribute* FindAttribute(const AttributeList& list, TypeId attributeTypeId) {
    for (const auto& [id, attribute] : list) {
        if (id == attributeTypeId) return attribute;
    }
    return nullptr;
}

void ArrayConstructInPlace(const TypeInfo& type, void* first, size_t n) {
    auto* bytes = static_cast<char*>(first);
    // Elements lie sizeInBytes apart: with a size of 12 the third one starts at byte 24. Unlike
    // New, this does not test the function pointer, so the type must have construct whenever n is
    // above 0.
    for (size_t i = 0; i < n; ++i) type.construct(bytes + i * type.sizeInBytes);
}

void ArrayConstructInPlaceByCopy(const TypeInfo& type, void* first, size_t n, const void* source) {
    auto* bytes = static_cast<char*>(first);
    const auto* from = static_cast<const char*>(source);
    for (size_t i = 0; i < n; ++i) type.copyConstruct(bytes + i * type.sizeInBytes, from + i * type.sizeInBytes);
}

void ArrayDestructInPlace(const TypeInfo& type, void* first, size_t n) {
    auto* bytes = static_cast<char*>(first);
    for (size_t i = 0; i < n; ++i) type.destruct(bytes + i * type.sizeInBytes);
}

// The object is null when the type has no default construction, and the destructor copes with that
// because Delete ignores null. Both sides name the default allocator, so the memory returns to
// where it came from.
ScratchObject::ScratchObject(const TypeInfo& type) : _type(type), _object(type.New(GetDefaultAllocator())) {}

ScratchObject::~ScratchObject() { _type.Delete(_object, GetDefaultAllocator()); }

}  // namespace detail

}  // namespace VAzoreva

/*
 * Handles optionals through three type-erased functions: get yields the held value or null, set
 * stores a value or empties the optional when given null, and ensure yields an object for the
 * inner type to fill. Each operation settles the empty case itself and hands a held value to
 * innerType. JSON marks empty as null, and the byte form puts a tag byte in front.
 */
#include "vazoreva/optional_type_info.h"

#include "kind_init.h"
#include "vazoreva/json_document.h"
#include "vazoreva/json_writer.h"
#include "vazoreva/type_names.h"

namespace VAzoreva {

namespace {

// Tag values in the byte form; changing them makes bytes already written unreadable.
constexpr uint8_t kEmpty = 0;
constexpr uint8_t kHeld = 1;

}  // namespace

// False even for a plain inner type, so holders that need raw copies, such as a matrix, refuse
// optionals and values keep going through set.
bool OptionalTypeInfoImpl::IsMemCopySafe() const { return false; }

void OptionalTypeInfoImpl::SetInner(const void* source, void* destination) const {
    set(GetOptionalValue(source), destination);
}

// An empty optional passes whatever the attributes say; they are tested only against a held value.
bool OptionalTypeInfoImpl::IsValidInner(const void* object, const AttributeList& attributeList) const {
    const void* value = GetOptionalValue(object);
    return value == nullptr || innerType->IsValidInner(value, attributeList);
}

void OptionalTypeInfoImpl::SerializeInner(const void* object, picojson::value& out) const {
    const void* value = GetOptionalValue(object);
    if (value == nullptr) {
        // A default picojson value is null, which DeserializeInner turns back into an empty
        // optional.
        out = picojson::value();
        return;
    }
    innerType->SerializeInner(value, out);
}

void OptionalTypeInfoImpl::WriteJsonInner(const void* object, detail::JsonWriter& writer) const {
    const void* value = GetOptionalValue(object);
    if (value == nullptr) {
        writer.WriteNull();
    } else {
        innerType->WriteJsonInner(value, writer);
    }
}

void OptionalTypeInfoImpl::DeserializeInner(const picojson::value& in, void* object, DeserializeFlags flags,
                                            int& issues) const {
    // Tested before ensure is called, so that a null document does not bring a value into being.
    if (in.is<picojson::null>()) {
        set(nullptr, object);
        return;
    }
    innerType->DeserializeInner(in, ensure(object), flags, issues);
}

void OptionalTypeInfoImpl::ReadJsonInner(const detail::JsonDocument& document, uint32_t index, void* object,
                                         DeserializeFlags flags, int& issues) const {
    if (document[index].kind == detail::JsonKind::Null) {
        set(nullptr, object);
        return;
    }
    innerType->ReadJsonInner(document, index, ensure(object), flags, issues);
}

bool OptionalTypeInfoImpl::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    const void* value = GetOptionalValue(object);
    // An empty optional takes one byte; a held float takes 1 + 4 = 5.
    const uint8_t tag = value != nullptr ? kHeld : kEmpty;
    if (!writer.Write(&tag, 1)) return false;
    return value == nullptr || innerType->SerializeToBytesInner(value, writer);
}

bool OptionalTypeInfoImpl::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    uint8_t tag = 0;
    if (!reader.Read(&tag, 1)) return false;
    // Any tag other than kEmpty is read as a held value, not just kHeld.
    if (tag == kEmpty) {
        set(nullptr, object);
        return true;
    }
    return innerType->DeserializeFromBytesInner(reader, ensure(object));
}

namespace detail {

// The info is allocated here and passes to the caller. It keeps the address of inner, which must
// outlive it.
OptionalTypeInfoImpl* MakeOptionalTypeInfo(const std::type_info& nativeType, const TypeInfo& inner, uint64_t size,
                                           uint64_t alignment, OptionalTypeInfo::EnsureFn ensure,
                                           OptionalTypeInfo::GetFn get, OptionalTypeInfo::SetFn set) {
    const char* fullName = MakeTypeName("std::optional<", inner.nameWithNamespace, ">", "", "", "");
    const char* shortName = MakeTypeName("optional<", inner.name, ">", "", "", "");
    auto* info = new OptionalTypeInfoImpl();
    InitKind(*info, CT_optional, fullName, shortName, size, alignment);
    info->innerType = &inner;
    info->ensure = ensure;
    info->get = get;
    info->set = set;
    VerifyTypeIdIsUnique(*info, nativeType);
    return info;
}

}  // namespace detail

}  // namespace VAzoreva

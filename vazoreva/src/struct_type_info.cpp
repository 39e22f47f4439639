#include "vazoreva/struct_type_info.h"

#include <algorithm>

#include "raw_bools.h"
#include "vazoreva/attributes.h"

namespace VAzoreva {

namespace {

bool IsFieldSkipped(const FieldTypeInfo& field) {
    return detail::FindAttribute(field.attributes, Attribute_DoNotSerialize::GetTypeId()) != nullptr;
}

}  // namespace

FieldTypeInfo* StructTypeInfo::FindField(std::string_view fieldName) const {
    for (FieldTypeInfo* field : fields) {
        if (fieldName == field->name) return field;
    }
    return nullptr;
}

const StructTypeInfo* StructTypeInfo::FindBaseClass(TypeId baseTypeId) const {
    for (const StructTypeInfo* base : baseClasses) {
        if (base->typeId == baseTypeId) return base;
    }
    return nullptr;
}

bool StructTypeInfo::IsSameOrDerivedFrom(TypeId otherTypeId) const {
    return typeId == otherTypeId || FindBaseClass(otherTypeId) != nullptr;
}

bool StructTypeInfo::IsSameOrDerivedFrom(std::type_index nativeType) const {
    if (typeIndex == nativeType) return true;
    return std::any_of(baseClasses.begin(), baseClasses.end(),
                       [&](const StructTypeInfo* base) { return base->typeIndex == nativeType; });
}

bool StructTypeInfoImpl::IsMemCopySafe() const { return memCopySafe; }

void StructTypeInfoImpl::SetInner(const void* source, void* destination) const {
    for (const FieldTypeInfo* field : fields) field->Set(field->GetFieldPtr(source), field->GetFieldPtr(destination));
}

bool StructTypeInfoImpl::IsValidInner(const void* object, const AttributeList&) const {
    for (const FieldTypeInfo* field : fields) {
        if (!field->IsValidInner(field->GetFieldPtr(object), field->attributes)) return false;
    }
    return true;
}

bool StructTypeInfoImpl::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    // Raw records are their memory, padding included, in one call.
    if (memCopySafe) return writer.Write(object, sizeInBytes);
    for (const FieldTypeInfo* field : fields) {
        if (IsFieldSkipped(*field)) continue;
        if (!field->SerializeToBytesInner(field->GetFieldPtr(object), writer)) return false;
    }
    return true;
}

bool StructTypeInfoImpl::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    if (memCopySafe) {
        if (!reader.Read(object, sizeInBytes)) return false;
        detail::NormalizeRawBools(object, 1, sizeInBytes, rawBoolOffsets);
        return true;
    }
    for (const FieldTypeInfo* field : fields) {
        if (IsFieldSkipped(*field)) continue;
        if (!field->DeserializeFromBytesInner(reader, field->GetFieldPtr(object))) return false;
    }
    return true;
}

bool FieldTypeInfoImpl::IsMemCopySafe() const { return innerType->IsMemCopySafe(); }

void FieldTypeInfoImpl::SetInner(const void* source, void* destination) const { innerType->Set(source, destination); }

bool FieldTypeInfoImpl::IsValidInner(const void* object, const AttributeList&) const {
    return innerType->IsValidInner(object, attributes);
}

bool FieldTypeInfoImpl::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    return innerType->SerializeToBytesInner(object, writer);
}

bool FieldTypeInfoImpl::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    return innerType->DeserializeFromBytesInner(reader, object);
}

}  // namespace VAzoreva

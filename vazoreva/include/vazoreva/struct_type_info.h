#pragma once

#include <cstdint>
#include <string_view>
#include <typeindex>
#include <vector>

#include "vazoreva/type_info.h"

namespace VAzoreva {

class FieldTypeInfo;

// A record: its fields (a base's fields first, the same descriptions as the base's), every base
// class, the native type and whether its objects travel as their raw bytes (and then where
// their bools lie, which a raw read must make 0 or 1).
class StructTypeInfo : public TypeInfo {
public:
    std::vector<FieldTypeInfo*> fields;
    std::vector<const StructTypeInfo*> baseClasses;
    std::type_index typeIndex = typeid(void);
    bool memCopySafe = false;
    std::vector<uint64_t> rawBoolOffsets;
    // The fields in the order a JSON object lists its members: by name in byte order, fields of
    // one name in declaration order. Set by FinalizeStruct; valid while fields still equals
    // fieldsByNameSource, the list it was sorted from.
    std::vector<FieldTypeInfo*> fieldsByName;
    std::vector<FieldTypeInfo*> fieldsByNameSource;
    // For each entry of fieldsByName, its index in fields.
    std::vector<uint32_t> fieldsByNameIndex;

    void SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const override;

    FieldTypeInfo* FindField(std::string_view fieldName) const;
    const StructTypeInfo* FindBaseClass(TypeId baseTypeId) const;
    bool IsSameOrDerivedFrom(TypeId otherTypeId) const;
    bool IsSameOrDerivedFrom(std::type_index nativeType) const;
};

// One field of a record: its name (both names), the hash of that name as id, the attributes
// written with it, its type and its byte offset in the record.
class FieldTypeInfo : public TypeInfo {
public:
    const TypeInfo* innerType = nullptr;
    uint64_t offset = 0;

    void* GetFieldPtr(void* object) const { return static_cast<char*>(object) + offset; }
    const void* GetFieldPtr(const void* object) const { return static_cast<const char*>(object) + offset; }
};

class StructTypeInfoImpl final : public StructTypeInfo {
public:
    StructTypeInfoImpl() = default;
    explicit StructTypeInfoImpl(const StructTypeInfo& source) : StructTypeInfo(source) {}

    VAZOREVA_INNER_OPERATION_OVERRIDES
    VAZOREVA_READ_JSON_OVERRIDE
    void WriteJsonInner(const void* object, detail::JsonWriter& writer) const override;
};

// The object handed to every operation is the field inside its record; SerializeInner adds the
// field's member to the record's JSON object.
class FieldTypeInfoImpl final : public FieldTypeInfo {
public:
    VAZOREVA_INNER_OPERATION_OVERRIDES
    VAZOREVA_READ_JSON_OVERRIDE
};

namespace detail {

// fields sorted by name in byte order; fields of one name keep their order.
std::vector<FieldTypeInfo*> SortFieldsByName(const std::vector<FieldTypeInfo*>& fields);
// The indices into fields of that order.
std::vector<uint32_t> SortFieldIndicesByName(const std::vector<FieldTypeInfo*>& fields);

// Removes from the output O every object member whose compact JSON equals that of the default
// value D, walking into members that differ.
void StripDefaults(const TypeInfo& type, const picojson::value& defaults, picojson::value& out);

}  // namespace detail

}  // namespace VAzoreva

#pragma once

#include <cstdint>
#include <string_view>
#include <typeindex>
#include <vector>

#include "vazoreva/type_info.h"

namespace VAzoreva {

class FieldTypeInfo;
class FixedArrayTypeInfo;
class StringTypeInfo;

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

    // The binary form of a record that is not one block, in steps: a run of consecutive fields
    // whose bytes are their memory and lie next to each other in the record goes as one block
    // (then its bools are made 0 or 1, at these offsets in the record), any other field by its
    // own type. Skipped fields have no step. Set by FinalizeStruct; valid while fields is still
    // the list it was planned from (the same block of the same length: a list that grew or
    // shrank since, or a copy, is written field by field). HasBinaryPlan tells.
    struct BinaryStep {
        uint64_t offset = 0;  // of the run in the record
        uint64_t size = 0;    // of the run; 0 for a field of its own
        uint32_t firstField = 0;
        uint32_t fieldCount = 0;
        std::vector<uint64_t> rawBoolOffsets;
        // For a field of its own that is a string written as its length and characters.
        const StringTypeInfo* text = nullptr;
        // For a field of its own that is an array of fixed length whose elements are their
        // memory: its count, then its elements as one block.
        const FixedArrayTypeInfo* fixedArray = nullptr;
    };
    std::vector<BinaryStep> binaryPlan;
    // Every step a run, a string or a fixed array of plain elements: such a record's size is
    // known before it is written, and it is written or read in one block where the stream's
    // bytes lie in memory, following flatSteps.
    bool binaryPlanIsFlat = false;
    FieldTypeInfo* const* binaryPlanFields = nullptr;
    size_t binaryPlanFieldCount = 0;

    // The flat plan compiled to what is done with the bytes, one step for each plan step, so
    // that a record costs no call per field: copy a block between record and stream, the same
    // after a fixed count (a fixed array), or a string of one of the two kinds as its length
    // and characters.
    struct FlatStep {
        enum Kind : uint8_t { Copy, CountedCopy, StdText, DynamicText };
        uint64_t offset = 0;  // in the record
        uint64_t size = 0;    // the bytes copied
        uint64_t count = 0;   // CountedCopy: the count in front of them
        Kind kind = Copy;
        // The bools that the copy brings in: flatBoolOffsets[firstBool, endBool).
        uint32_t firstBool = 0;
        uint32_t endBool = 0;
        // The strings before this step; where it begins in the record's bytes, less their
        // characters.
        uint32_t segment = 0;
        uint64_t streamOffset = 0;
    };
    std::vector<FlatStep> flatSteps;
    std::vector<uint64_t> flatBoolOffsets;
    // The strings and the fixed arrays among flatSteps, and the bytes of one record but for
    // the strings' characters.
    std::vector<FlatStep> flatTexts;
    std::vector<FlatStep> flatCounts;
    uint64_t flatFixedBytes = 0;

    bool HasBinaryPlan() const {
        return fields.data() == binaryPlanFields && fields.size() == binaryPlanFieldCount;
    }
    bool HasFlatBinaryForm() const { return binaryPlanIsFlat && HasBinaryPlan(); }

    // Writes count flat records, laid out at sizeInBytes strides, straight into the writer's
    // memory; false, with nothing written, where the writer has none for them. Only for
    // HasFlatBinaryForm.
    bool WriteFlatRecords(const uint8_t* first, size_t count, StreamWriter& writer) const;
    // Reads records while the reader's bytes in memory hold them whole and returns how many;
    // the stream is left just after the last of them, and the record after them as it was.
    // Only for HasFlatBinaryForm.
    size_t ReadFlatRecords(StreamReader& reader, uint8_t* first, size_t count) const;
    // Reads one record as far as the reader's bytes in memory cover whole plan steps and
    // returns how many steps were read.
    size_t ReadFlatRecordSteps(StreamReader& reader, uint8_t* record) const;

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

// The steps of the record's binary form.
std::vector<StructTypeInfo::BinaryStep> PlanBinaryForm(const StructTypeInfo& info);
bool IsFlatBinaryPlan(const std::vector<StructTypeInfo::BinaryStep>& plan);
// Sets the flat steps of a record whose plan is flat.
void CompileFlatBinaryForm(StructTypeInfo& info);

// fields sorted by name in byte order; fields of one name keep their order.
std::vector<FieldTypeInfo*> SortFieldsByName(const std::vector<FieldTypeInfo*>& fields);
// The indices into fields of that order.
std::vector<uint32_t> SortFieldIndicesByName(const std::vector<FieldTypeInfo*>& fields);

// Removes from the output O every object member whose compact JSON equals that of the default
// value D, walking into members that differ.
void StripDefaults(const TypeInfo& type, const picojson::value& defaults, picojson::value& out);

}  // namespace detail

}  // namespace VAzoreva

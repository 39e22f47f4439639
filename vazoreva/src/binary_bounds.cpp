/*
 * Works out a lower bound on the bytes an object takes in the binary form by recursing through its
 * type description. Container readers divide the bytes left by this bound, so a figure above the
 * real minimum would refuse valid input, while a lower one only lets a larger count through. Sums
 * and products saturate, so a huge fixed size cannot wrap round to a small bound.
 */
#include "binary_bounds.h"

#include "vazoreva/array_type_info.h"
#include "vazoreva/attributes.h"
#include "vazoreva/enum_type_info.h"
#include "vazoreva/json_value_type_info.h"
#include "vazoreva/matrix_type_info.h"
#include "vazoreva/pair_type_info.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/struct_type_info.h"

namespace VAzoreva::detail {

namespace {

constexpr uint64_t kCountBytes = sizeof(uint64_t);

uint64_t MinimumRecordSize(const StructTypeInfo& info) {
    // Such a record counts at its full in-memory size, so its fields are not walked.
    if (info.IsMemCopySafe()) return info.sizeInBytes;
    uint64_t total = 0;
    for (const FieldTypeInfo* field : info.fields) {
        // Counting a field the stream does not carry would lift the bound above the real size.
        if (FindAttribute(field->attributes, Attribute_DoNotSerialize::GetTypeId()) != nullptr) continue;
        total = SaturatingAdd(total, MinimumBinarySize(*field->innerType));
    }
    return total;
}

uint64_t MinimumMatrixSize(const MatrixTypeInfo& info) {
    if (info.isNumRowsDynamic || info.isNumColumnsDynamic) {
        // Either dynamic dimension may be zero, so only the counts are certain: 8 bytes for one,
        // 16 for both.
        return kCountBytes * ((info.isNumRowsDynamic ? 1 : 0) + (info.isNumColumnsDynamic ? 1 : 0));
    }
    return SaturatingMultiply(SaturatingMultiply(info.numRows, info.numColumns), info.elementType->sizeInBytes);
}

}  // namespace

uint64_t MinimumBinarySize(const TypeInfo& type) {
    switch (type.coreType) {
        case CT_bool:
        case CT_uint8:
        case CT_int8:
        case CT_uint16:
        case CT_int16:
        case CT_uint32:
        case CT_int32:
        case CT_uint64:
        case CT_int64:
        case CT_float:
        case CT_double:
            return type.sizeInBytes;
        case CT_enum:
            return static_cast<const EnumTypeInfo&>(type).innerType->sizeInBytes;
        case CT_string:
        case CT_map:
            return kCountBytes;
        case CT_array: {
            const auto* fixed = dynamic_cast<const FixedArrayTypeInfo*>(&type);
            if (fixed == nullptr) return kCountBytes;
            const uint64_t elements = SaturatingMultiply(fixed->numElements, MinimumBinarySize(*fixed->elementType));
            // The count is there for fixed arrays too: three int32 elements give 8 + 3 * 4 = 20.
            return SaturatingAdd(kCountBytes, elements);
        }
        case CT_matrix:
            return MinimumMatrixSize(static_cast<const MatrixTypeInfo&>(type));
        case CT_struct:
            return MinimumRecordSize(static_cast<const StructTypeInfo&>(type));
        case CT_field:
            return MinimumBinarySize(*static_cast<const FieldTypeInfo&>(type).innerType);
        case CT_optional:
        case CT_variant:
            return 1;
        case CT_other: {
            // A pair is both its members; the JSON-value kind is a length-prefixed text.
            if (const auto* pair = dynamic_cast<const PairTypeInfo*>(&type)) {
                return SaturatingAdd(MinimumBinarySize(*pair->typeT), MinimumBinarySize(*pair->typeU));
            }
            // An unknown kind gives 0, which ReadAnnouncedElements raises to one byte per element.
            if (&type != &GetTypeInfo<picojson::value>()) return 0;
            return GetTypeInfo<std::string>().IsDoNotSerialize() ? 0 : kCountBytes;
        }
        default:
            return 0;
    }
}

}  // namespace VAzoreva::detail

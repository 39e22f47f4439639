/*
 * Works out from a type's description where bools lie in an object that is copied as memory, and
 * whether a type's binary form is simply its memory. CollectRawBoolOffsets starts Collect at base
 * 0, and Collect descends through enums, fields, structs, fixed arrays and pairs, adding each
 * part's offset on the way, so the results count from the start of the outermost object.
 * IsBinaryFormItsMemory recurses only through an enum's inner type.
 */
#include "raw_bools.h"

#include "vazoreva/array_type_info.h"
#include "vazoreva/enum_type_info.h"
#include "vazoreva/pair_type_info.h"
#include "vazoreva/struct_type_info.h"

namespace VAzoreva::detail {

namespace {

void Collect(const TypeInfo& type, uint64_t base, std::vector<uint64_t>& out) {
    switch (type.coreType) {
        case CT_bool:
            out.push_back(base);
            return;
        case CT_enum:
            Collect(*static_cast<const EnumTypeInfo&>(type).innerType, base, out);
            return;
        case CT_field:
            Collect(*static_cast<const FieldTypeInfo&>(type).innerType, base, out);
            return;
        case CT_struct:
            for (const FieldTypeInfo* field : static_cast<const StructTypeInfo&>(type).fields) {
                Collect(*field->innerType, base + field->offset, out);
            }
            return;
        case CT_array:
            if (const auto* fixed = dynamic_cast<const FixedArrayTypeInfo*>(&type)) {
                // Three elements of 8 bytes, each with a bool at offset 4, in an array at base 16
                // add 20, 28 and 36.
                const uint64_t stride = fixed->elementType->sizeInBytes;
                for (uint64_t i = 0; i < fixed->numElements; ++i) Collect(*fixed->elementType, base + i * stride, out);
            }
            return;
        case CT_other:
            if (const auto* pair = dynamic_cast<const PairTypeInfo*>(&type)) {
                Collect(*pair->typeT, base + pair->offsetT, out);
                Collect(*pair->typeU, base + pair->offsetU, out);
            }
            return;
        default:
            return;
    }
}

}  // namespace

std::vector<uint64_t> CollectRawBoolOffsets(const TypeInfo& type) {
    std::vector<uint64_t> offsets;
    // A type that is not memcpy-safe gets an empty list, on which NormalizeRawBools returns at
    // once.
    if (type.IsMemCopySafe()) Collect(type, 0, offsets);
    return offsets;
}

bool IsBinaryFormItsMemory(const TypeInfo& type) {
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
            return type.IsMemCopySafe();
        case CT_enum: {
            const TypeInfo& inner = *static_cast<const EnumTypeInfo&>(type).innerType;
            // The sizes have to agree, as a block is measured by the enum's size but judged by its
            // inner type.
            return inner.sizeInBytes == type.sizeInBytes && IsBinaryFormItsMemory(inner);
        }
        case CT_struct:
            return type.IsMemCopySafe();
        default:
            return false;
    }
}

}  // namespace VAzoreva::detail

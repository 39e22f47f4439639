#pragma once

#include <cstdint>

namespace VAzoreva {

class TypeInfo;

// The kind of a type description.
enum CoreType : int32_t {
    X_Invalid = 0,
    CT_string = 1,
    CT_bool = 2,
    CT_uint8 = 3,
    CT_int8 = 4,
    CT_uint16 = 5,
    CT_int16 = 6,
    CT_uint32 = 7,
    CT_int32 = 8,
    CT_uint64 = 9,
    CT_int64 = 10,
    CT_float = 11,
    CT_double = 12,
    CT_enum = 13,
    CT_array = 14,
    CT_matrix = 15,
    CT_struct = 16,
    CT_field = 17,
    CT_map = 18,
    CT_optional = 19,
    CT_variant = 20,
    CT_other = 21,
    X_Count = 22,
};

// The table name of a kind ("int32", "struct", ...).
const char* CoreTypeToString(CoreType type);

// The shared description of a primitive kind (CT_bool to CT_double).
const TypeInfo& GetPrimitiveInfo(CoreType type);

// Creates a new primitive description named name (full and short), registered by its type id;
// null for a kind that is not a primitive.
TypeInfo* MakePrimitiveInfo(CoreType type, const char* name);

}  // namespace VAzoreva

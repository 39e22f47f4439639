/*
 * Maps each core type to its name and each primitive to one shared type description. The table is
 * built once, and the references handed out stay valid because it is never deleted. Names exist
 * for every kind in range, while descriptions exist only for bool to double, and both lookups
 * throw when they have no answer. MakePrimitiveInfo stands apart from the table and allocates a
 * new description on each call.
 */
#include "vazoreva/core_type.h"

#include <stdexcept>
#include <utility>

#include "vazoreva/primitive_type_info.h"
#include "vazoreva/type_builders.h"

namespace VAzoreva {

namespace {

using TableEntry = std::pair<const char*, const TypeInfo*>;

// Indexed by the CoreType value, so the order must follow the enumeration; a list that is too
// short would leave null names at its end.
constexpr const char* kCoreTypeNames[X_Count] = {
    "Invalid", "string", "bool", "uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64",
    "float", "double", "enum", "array", "matrix", "struct", "field", "map", "optional", "variant", "other",
};

template <typename T>
TypeInfo* MakePrimitive(CoreType type, const char* name) {
    auto* info = new PrimitiveTypeInfo<T>();
    detail::InitLeafTypeInfo<T>(*info, type, name, name);
    return info;
}

struct CoreTypeTable {
    TableEntry entries[X_Count];

    CoreTypeTable() {
        for (int i = 0; i < X_Count; ++i) {
            const auto type = static_cast<CoreType>(i);
            // Relies on the primitives standing together in the enumeration. The test also keeps
            // CT_string from MakePrimitiveInfo, whose throw would stop the table from being built.
            const bool primitive = type >= CT_bool && type <= CT_double;
            entries[i] = {kCoreTypeNames[i], primitive ? MakePrimitiveInfo(type, kCoreTypeNames[i]) : nullptr};
        }
    }
};

// Built on first use, so a static initialiser elsewhere that asks for a primitive finds it.
const CoreTypeTable& GetCoreTypeTable() {
    static const CoreTypeTable* s_table = new CoreTypeTable();
    return *s_table;
}

// And filled while the library loads.
[[maybe_unused]] const CoreTypeTable& s_coreTypeTableAtLoad = GetCoreTypeTable();

}  // namespace

const char* CoreTypeToString(CoreType type) {
    // The unsigned cast lets one comparison cover both ends, since a negative value becomes a very
    // large one.
    if (static_cast<uint32_t>(type) >= X_Count) throw std::runtime_error("Invalid CoreType for CoreTypeToString");
    return kCoreTypeNames[type];
}

const TypeInfo& GetPrimitiveInfo(CoreType type) {
    if (static_cast<uint32_t>(type) >= X_Count) throw std::runtime_error("Invalid CoreType for GetPrimitiveInfo");
    const TypeInfo* info = GetCoreTypeTable().entries[type].second;
    // CT_enum, for example, is in range but has a null entry.
    if (info == nullptr) throw std::runtime_error("Not a primitive type");
    return *info;
}

TypeInfo* MakePrimitiveInfo(CoreType type, const char* name) {
    switch (type) {
        case CT_string: throw std::runtime_error("Expected a primitive CoreType for MakePrimitiveInfo");
        case CT_bool: return MakePrimitive<bool>(type, name);
        case CT_uint8: return MakePrimitive<uint8_t>(type, name);
        case CT_int8: return MakePrimitive<int8_t>(type, name);
        case CT_uint16: return MakePrimitive<uint16_t>(type, name);
        case CT_int16: return MakePrimitive<int16_t>(type, name);
        case CT_uint32: return MakePrimitive<uint32_t>(type, name);
        case CT_int32: return MakePrimitive<int32_t>(type, name);
        case CT_uint64: return MakePrimitive<uint64_t>(type, name);
        case CT_int64: return MakePrimitive<int64_t>(type, name);
        case CT_float: return MakePrimitive<float>(type, name);
        case CT_double: return MakePrimitive<double>(type, name);
        // Null here, but an exception for CT_string: callers must expect both.
        default: return nullptr;
    }
}

}  // namespace VAzoreva

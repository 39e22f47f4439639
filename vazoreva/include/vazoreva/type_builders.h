#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>

#include "vazoreva/enum_type_info.h"
#include "vazoreva/struct_type_info.h"
#include "vazoreva/type_traits.h"

namespace VAzoreva {

// Turns memCopySafe off unless every field's type is memcpy-safe.
void FinalizeStruct(StructTypeInfo* info);

}  // namespace VAzoreva

// The functions a declaration calls, inside its accessor's one-time build. Each refusal is a
// std::runtime_error about the declaration, never about data.
namespace VAzoreva::detail {

// fullName must live for the process (it is not copied).
StructTypeInfoImpl* MakeStructImpl(const char* fullName, const std::type_info& nativeType, uint64_t size,
                                   uint64_t alignment, bool memCopySafe);
StructTypeInfoImpl* CloneStructImpl(const StructTypeInfo* source);

void AddBaseClass(StructTypeInfo& derived, const StructTypeInfo& base, int64_t offset);
// fieldName must live for the process (it is not copied).
void AddField(StructTypeInfo& info, const char* fieldName, uint64_t offset, const TypeInfo& type);
// Removes the field whose name is that very text (pointer identity).
void RemoveField(StructTypeInfo& info, const char* fieldName);

// Appends to the type's list.
void AddAttribute(TypeInfo& info, const Attribute* attribute);
// Appends to the last field's list, or the struct's own before the first field.
void AddAttribute(StructTypeInfo& info, const Attribute* attribute);
// Appends to the last item's list, or the enum's own before the first item.
void AddAttribute(EnumTypeInfo& info, const Attribute* attribute);

EnumTypeInfoImpl* MakeEnum(const char* fullName, const std::type_info& nativeType, const TypeInfo& underlying);
void AddEnumItem(EnumTypeInfo& info, const char* itemName, uint64_t value);
// The first item's name with that value, or "".
const char* EnumToStringImpl(const EnumTypeInfo& info, uint64_t value);
// Appends the item of that value as a template argument: the enum's full name and "::" with
// withEnumName, else only its namespace part; then the item's name.
const char* AppendTemplateArgStr_EnumValue(const EnumTypeInfo& info, uint64_t value, bool withEnumName,
                                           std::string& out);

// Fills a leaf kind's description of T (a primitive, a string, a JSON value) and registers it.
template <typename T>
void InitLeafTypeInfo(TypeInfo& info, CoreType coreType, const char* shortName, const char* fullName) {
    info.coreType = coreType;
    info.sizeInBytes = sizeof(T);
    info.alignment = alignof(T);
    InitTypeInfoFunctionPointers<T>(info);
    info.name = shortName;
    info.nameWithNamespace = fullName;
    info.typeId = ComputeTypeId(fullName);
    VerifyTypeIdIsUnique(info, typeid(T));
}

}  // namespace VAzoreva::detail

/*
 * Builds type descriptions step by step at run time. MakeStructImpl and MakeEnum create a named
 * description with its size, alignment and type id, the Add functions append bases, fields, items
 * and attributes, and FinalizeStruct derives from the finished field list what lookup by name and
 * the binary form need. Order matters: an attribute goes to the field or item that is last at that
 * moment, and a base hands over just the fields and ancestors it has when it is added. Names,
 * attributes and inner types are held as pointers, so they must outlive the description.
 */
#include "vazoreva/type_builders.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "raw_bools.h"
#include "vazoreva/attributes.h"
#include "vazoreva/struct_type_info.h"
#include "vazoreva/type_names.h"

namespace VAzoreva {

namespace {

// Same identity object, or the same mangled name.
bool SameNativeType(const std::type_index& a, const std::type_index& b) { return a == b; }

// A list holds at most one attribute per type id, because FindAttribute stops at the first match
// and a second one would never be seen.
void AppendAttribute(AttributeList& list, const Attribute* attribute) {
    const TypeId id = attribute->GetFinalTypeId();
    for (const auto& entry : list) {
        if (entry.first == id) throw std::runtime_error("Adding an attribute of the same type more than once");
    }
    list.emplace_back(id, attribute);
}

// The type and struct forms accept no null attribute either: its type id is unknown.
void RequireAttribute(const Attribute* attribute) {
    if (attribute == nullptr) throw std::runtime_error("Attribute must not be null.");
}

// The length check comes first, so a refused name leaves info untouched. The full name is stored
// as a pointer, and for a name without '<' the short name points into the same text: "ns::Foo"
// gives "Foo" from its fifth character on.
void InitNamedType(TypeInfo& info, CoreType coreType, const char* fullName, uint64_t size, uint64_t alignment) {
    detail::CheckTypeNameLength(fullName);
    info.coreType = coreType;
    info.sizeInBytes = size;
    info.alignment = alignment;
    info.nameWithNamespace = fullName;
    info.name = detail::ShortTypeName(fullName);
    info.typeId = ComputeTypeId(fullName);
}

}  // namespace

void FinalizeStruct(StructTypeInfo* info) {
    // A struct without fields keeps the memCopySafe value it was created with and gets no name
    // index or binary plan.
    if (info->fields.empty()) return;
    bool safe = info->memCopySafe;
    for (const FieldTypeInfo* field : info->fields) {
        if (!safe) break;
        // The flag can only go from true to false here: one field whose type is not safe to copy
        // bytewise makes the whole struct unsafe.
        safe = field->innerType->IsMemCopySafe();
    }
    info->memCopySafe = safe;
    info->rawBoolOffsets = detail::CollectRawBoolOffsets(*info);
    info->fieldsByNameIndex = detail::SortFieldIndicesByName(info->fields);
    // Clearing first lets the function run again after the field list has changed, without old
    // entries piling up.
    info->fieldsByName.clear();
    // Puts the field pointers in index order: indices 1, 0 over the fields x, a give fieldsByName
    // a, x.
    for (const uint32_t index : info->fieldsByNameIndex) info->fieldsByName.push_back(info->fields[index]);
    info->fieldsByNameSource = info->fields;
    info->binaryPlan = detail::PlanBinaryForm(*info);
    info->binaryPlanIsFlat = detail::IsFlatBinaryPlan(info->binaryPlan);
    // Address and length of the field list the plan was made from. Adding or erasing a field
    // afterwards makes both out of date, so finalizing has to follow the last such change.
    info->binaryPlanFields = info->fields.data();
    info->binaryPlanFieldCount = info->fields.size();
    detail::CompileFlatBinaryForm(*info);
}

namespace detail {

StructTypeInfoImpl* MakeStructImpl(const char* fullName, const std::type_info& nativeType, uint64_t size,
                                   uint64_t alignment, bool memCopySafe) {
    auto* info = new StructTypeInfoImpl();
    try {
        // A bad name throws here while info is still a raw pointer, so it is deleted before the
        // exception goes on.
        InitNamedType(*info, CT_struct, fullName, size, alignment);
    } catch (...) {
        delete info;
        throw;
    }
    info->typeIndex = nativeType;
    info->memCopySafe = memCopySafe;
    VerifyTypeIdIsUnique(*info, nativeType);
    return info;
}

StructTypeInfoImpl* CloneStructImpl(const StructTypeInfo* source) {
    return new StructTypeInfoImpl(*source);
}

// A base must sit at offset 0 because its fields are taken over with their offsets unchanged; a
// base at offset 8 would need 8 added to each. The checks run before the first change, so a
// refused base leaves derived as it was.
void AddBaseClass(StructTypeInfo& derived, const StructTypeInfo& base, int64_t offset) {
    if (offset != 0) throw std::runtime_error("Multiple inheritence of non-empty base classes is not supported!");
    if (SameNativeType(derived.typeIndex, base.typeIndex)) throw std::runtime_error("Cannot add a base class to itself.");
    for (const StructTypeInfo* ancestor : base.baseClasses) {
        if (SameNativeType(ancestor->typeIndex, derived.typeIndex)) {
            throw std::runtime_error("Cannot add a base class cycle.");
        }
        const bool shared = std::any_of(derived.baseClasses.begin(), derived.baseClasses.end(),
                                        [&](const StructTypeInfo* own) {
                                            return SameNativeType(own->typeIndex, ancestor->typeIndex);
                                        });
        if (shared) throw std::runtime_error("Diamond inheritence is not supported");
    }
    // Keeps the ancestor list flat, the direct base first. If B already has base A, adding B to C
    // gives C the list B, A, which is why the loop above needs no recursion.
    derived.baseClasses.push_back(&base);
    derived.baseClasses.insert(derived.baseClasses.end(), base.baseClasses.begin(), base.baseClasses.end());
    // The field objects are shared with the base, not copied.
    derived.fields.insert(derived.fields.end(), base.fields.begin(), base.fields.end());
}

void AddField(StructTypeInfo& info, const char* fieldName, uint64_t offset, const TypeInfo& type) {
    // Fields taken over from a base are in this list too, so a field cannot reuse the name of an
    // inherited one that is already there.
    for (const FieldTypeInfo* field : info.fields) {
        if (std::strcmp(field->name, fieldName) == 0) throw std::runtime_error("Adding the same field more than once");
    }
    auto* field = new FieldTypeInfoImpl();
    field->coreType = CT_field;
    field->name = fieldName;
    field->nameWithNamespace = fieldName;
    field->typeId = ComputeTypeId(fieldName);
    field->innerType = &type;
    field->offset = offset;
    info.fields.push_back(field);
}

void RemoveField(StructTypeInfo& info, const char* fieldName) {
    const auto found = std::find_if(info.fields.begin(), info.fields.end(),
                                    [&](const FieldTypeInfo* field) { return field->name == fieldName; });
    if (found == info.fields.end()) throw std::runtime_error("Field not found");
    info.fields.erase(found);
}

void AddAttribute(TypeInfo& info, const Attribute* attribute) {
    RequireAttribute(attribute);
    AppendAttribute(info.attributes, attribute);
}

void AddAttribute(StructTypeInfo& info, const Attribute* attribute) {
    RequireAttribute(attribute);
    // While there are no fields the attribute describes the struct itself; from then on it
    // describes the last field in the list.
    AttributeList& target = info.fields.empty() ? info.attributes : info.fields.back()->attributes;
    AppendAttribute(target, attribute);
}

void AddAttribute(EnumTypeInfo& info, const Attribute* attribute) {
    RequireAttribute(attribute);
    if (info.items.empty()) {
        AppendAttribute(info.attributes, attribute);
        return;
    }
    // Aliases share one name space with the items. They are checked before the attribute is
    // appended, so a clash leaves the item without it, and an alias equal to the item's own name
    // is refused as well because that item is already in the list.
    if (attribute->GetFinalTypeId() == Attribute_PreviouslyKnownAs::GetTypeId()) {
        for (const std::string& alias : static_cast<const Attribute_PreviouslyKnownAs*>(attribute)->previousNames) {
            if (alias.empty()) throw std::runtime_error("Empty string not allowed for attribute PreviouslyKnownAs.");
            if (info.FindItemByName(alias) != nullptr) {
                throw std::runtime_error("Enum alias name clashes with an existing item or alias name.");
            }
        }
    }
    AppendAttribute(info.items.back().attributes, attribute);
}

EnumTypeInfoImpl* MakeEnum(const char* fullName, const std::type_info& nativeType, const TypeInfo& underlying) {
    auto* info = new EnumTypeInfoImpl();
    try {
        // An enum has the size and alignment of its underlying integer type.
        InitNamedType(*info, CT_enum, fullName, underlying.sizeInBytes, underlying.alignment);
    } catch (...) {
        delete info;
        throw;
    }
    info->innerType = &underlying;
    info->typeIndex = nativeType;
    VerifyTypeIdIsUnique(*info, nativeType);
    return info;
}

// Names must be unique, also against aliases, but the value is not checked, so two items may share
// one.
void AddEnumItem(EnumTypeInfo& info, const char* itemName, uint64_t value) {
    if (info.FindItemByName(itemName) != nullptr) {
        throw std::runtime_error("Attempting to add the same enum value more than once!");
    }
    info.items.push_back(EnumItem{itemName, value, {}});
}

const char* EnumToStringImpl(const EnumTypeInfo& info, uint64_t value) {
    const EnumItem* item = info.FindItemByValue(value);
    return item != nullptr ? item->name : "";
}

const char* AppendTemplateArgStr_EnumValue(const EnumTypeInfo& info, uint64_t value, bool withEnumName,
                                           std::string& out) {
    const EnumItem* item = info.FindItemByValue(value);
    if (item == nullptr) {
        throw std::runtime_error(
            "Attempting to use SR_BeginClassTemplate or SR_BeginStructTemplate with a non-type template parameter, "
            "which is not known to Razoze Vodozizizo. Please add an SR_BeginEnum/SR_EndEnum block and make sure you "
            "have an SR_EnumItem line for every relevant item.");
    }
    const std::string enumName = info.nameWithNamespace != nullptr ? info.nameWithNamespace : "";
    if (withEnumName) {
        out += enumName;
        out += "::";
    } else {
        // Without the enum's name the item is spelled in the enclosing scope, as for an unscoped
        // enum. For ns::Color and Red, rfind gives 2, so the first 4 characters "ns::" are kept
        // and the result is "ns::Red"; with the name it is "ns::Color::Red".
        const size_t last = enumName.rfind("::");
        if (last != std::string::npos) out.append(enumName, 0, last + 2);
    }
    out += item->name;
    // Points into out, so it is valid only until out is next changed or destroyed.
    return out.c_str();
}

}  // namespace detail

}  // namespace VAzoreva

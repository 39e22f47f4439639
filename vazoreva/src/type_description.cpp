// The type-description JSON of every kind. Its compact text is hashed into the protocol
// version: a key, a number form or an escape that differs here makes two builds disagree.

#include "vazoreva/type_description.h"

#include <cstdio>
#include <stdexcept>

#include "vazoreva/array_type_info.h"
#include "vazoreva/attributes.h"
#include "vazoreva/core_type_reflection.h"
#include "vazoreva/enum_type_info.h"
#include "vazoreva/map_type_info.h"
#include "vazoreva/matrix_type_info.h"
#include "vazoreva/optional_type_info.h"
#include "vazoreva/pair_type_info.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/struct_type_info.h"
#include "vazoreva/variant_type_info.h"

namespace VAzoreva {

namespace {

// The same text is used as the member key in root and as the reference to a type, so a reader can
// look up one with the other. A missing name becomes the empty string in both places.
const char* FullName(const TypeInfo& type) { return type.nameWithNamespace != nullptr ? type.nameWithNamespace : ""; }

// Every number of a description is an unsigned count or offset, written as picojson writes a
// double.
picojson::value Number(uint64_t value) { return picojson::value(static_cast<double>(value)); }

// Sixteen digits and the terminator fill the 17 bytes. Ids and enum values are written as text
// because a double holds whole numbers exactly only up to 2^53, and a 64-bit value could lose its
// low bits. 255 becomes "00000000000000ff".
picojson::value Hex16(uint64_t value) {
    char buffer[17];
    std::snprintf(buffer, sizeof(buffer), "%016lx", static_cast<unsigned long>(value));
    return picojson::value(buffer);
}

// The referenced type's full name, its description added to root; null for no type.
picojson::value Reference(const TypeInfo* type, picojson::value& root) {
    if (type == nullptr) return picojson::value();
    type->SerializeTypeInfo(root);
    return picojson::value(FullName(*type));
}

// The full names of the types, each described into root; null entries skipped. Written only
// when not empty.
void SetNameList(picojson::object& keys, const char* key, const auto& types, picojson::value& root) {
    picojson::array names;
    for (const TypeInfo* type : types) {
        if (type != nullptr) names.push_back(Reference(type, root));
    }
    if (!names.empty()) keys[key] = picojson::value(std::move(names));
}

// One member per attribute, keyed by the attribute type's full name and holding the
// attribute's reflected fields; written only when there is one.
void SetAttributes(picojson::object& keys, const AttributeList& attributes, picojson::value& root) {
    picojson::object values;
    // The members end up ordered by type name, since picojson keeps an object in a std::map, so
    // the order in which attributes were added does not reach the text.
    for (const auto& [id, attribute] : attributes) {
        if (attribute == nullptr) continue;
        const TypeInfo& attributeType = *attribute->GetFinalTypeInfo();
        // The attribute's own type is described in root as well, so its fields can be interpreted
        // from the same document.
        attributeType.SerializeTypeInfo(root);
        picojson::value value(picojson::object{});
        // An attribute type marked as not serialized still appears by name, with an empty object
        // as its value.
        if (!attributeType.IsDoNotSerialize()) attributeType.SerializeInner(attribute, value);
        values[FullName(attributeType)] = std::move(value);
    }
    if (!values.empty()) keys["attributes"] = picojson::value(std::move(values));
}

// Requires out to hold an object already, since get does not create one. The result refers into
// out and is no longer valid once out is assigned a new value.
picojson::object& Keys(picojson::value& out) { return out.get<picojson::object>(); }

// A field is written inside its struct and gets no member of its own in root; only its inner type
// and attribute types do.
picojson::object DescribeField(const FieldTypeInfo& field, picojson::value& root) {
    picojson::object keys;
    keys["name"] = picojson::value(FullName(field));
    keys["offset"] = Number(field.offset);
    keys["innerType"] = Reference(field.innerType, root);
    SetAttributes(keys, field.attributes, root);
    return keys;
}

picojson::object DescribeItem(const EnumItem& item, picojson::value& root) {
    picojson::object keys;
    keys["name"] = picojson::value(item.name != nullptr ? item.name : "");
    keys["value"] = Hex16(item.value);
    SetAttributes(keys, item.attributes, root);
    return keys;
}

}  // namespace

// Adds this type and what it refers to, one member per full name. For a Node with a field that
// leads back to Node, the first call stores "Node" as {}, the nested call finds that key and
// returns, the field keeps the name "Node" as its reference, and the finished description then
// replaces the {}.
void TypeInfo::SerializeTypeInfo(picojson::value& root) const {
    // Anything but an object is discarded here, so a caller may pass a null value.
    if (!root.is<picojson::object>()) root = picojson::value(picojson::object());
    const std::string key = FullName(*this);
    // The name alone decides whether a type counts as described. Types without a name share the
    // empty key, so the first of them is the one that stays.
    if (root.get<picojson::object>().count(key) != 0) return;
    // The placeholder ends the walk for a type that refers back to itself.
    root.get<picojson::object>()[key] = picojson::value(picojson::object());
    // Built beside root, because describing the inner types adds members to root in the meantime.
    // If one of them throws, the empty placeholder remains in root.
    picojson::value description(picojson::object{});
    SerializeTypeInfoImpl(description, root);
    root.get<picojson::object>()[key] = std::move(description);
}

std::string TypeInfo::TypeInfoToJson(bool pretty) const {
    picojson::value root(picojson::object{});
    SerializeTypeInfo(root);
    return detail::WriteJson(root, pretty);
}

// The keys common to the kinds. The overrides below call this first and then add their own, so a
// key set here could be overwritten by a later one of the same name.
void TypeInfo::SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const {
    picojson::object& keys = Keys(out);
    // The indexing creates a null member, which the reflected CoreType description then fills.
    // Reference is not used, so CoreType itself gets no entry in root from this line.
    GetTypeInfo<CoreType>().SerializeInner(&coreType, keys["coreType"]);
    keys["alignment"] = Number(alignment);
    keys["sizeInBytes"] = Number(sizeInBytes);
    keys["name"] = picojson::value(name != nullptr ? name : "");
    keys["nameWithNamespace"] = picojson::value(FullName(*this));
    keys["typeId"] = Hex16(typeId);
    SetAttributes(keys, attributes, root);
}

void StructTypeInfo::SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(out, root);
    picojson::object& keys = Keys(out);
    // AddBaseClass keeps this list flat, so it names indirect ancestors too, and the fields below
    // include the inherited ones.
    SetNameList(keys, "baseClasses", baseClasses, root);
    picojson::array fieldList;
    for (const FieldTypeInfo* field : fields) {
        if (field != nullptr) fieldList.emplace_back(DescribeField(*field, root));
    }
    if (!fieldList.empty()) keys["fields"] = picojson::value(std::move(fieldList));
    keys["isMemCopySafe"] = picojson::value(IsMemCopySafe());
}

void EnumTypeInfo::SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(out, root);
    picojson::object& keys = Keys(out);
    picojson::array itemList;
    // Items stay in the order in which they were added, so reordering an enum changes the text
    // even when names and values are the same.
    for (const EnumItem& item : items) itemList.emplace_back(DescribeItem(item, root));
    if (!itemList.empty()) keys["items"] = picojson::value(std::move(itemList));
    keys["innerType"] = Reference(innerType, root);
}

void ArrayTypeInfo::SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(out, root);
    picojson::object& keys = Keys(out);
    keys["innerType"] = Reference(elementType, root);
    keys["canResize"] = picojson::value(CanResize());
    // A fixed count is the description's own; no object is consulted.
    if (!CanResize()) keys["numElements"] = Number(GetNumElements(nullptr));
}

void MatrixTypeInfo::SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(out, root);
    picojson::object& keys = Keys(out);
    keys["innerType"] = Reference(elementType, root);
    keys["isRowMajor"] = picojson::value(isRowMajor);
    keys["isNumRowsDynamic"] = picojson::value(isNumRowsDynamic);
    keys["isNumColumnsDynamic"] = picojson::value(isNumColumnsDynamic);
    // A zero count is left out and not written as 0: with 3 rows and 0 columns the result has
    // numRows but no numColumns.
    if (numRows != 0) keys["numRows"] = Number(numRows);
    if (numColumns != 0) keys["numColumns"] = Number(numColumns);
}

void PairTypeInfo::SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(out, root);
    picojson::object& keys = Keys(out);
    // If both halves have the same type, the second call finds it described already and just
    // returns its name.
    keys["typeT"] = Reference(typeT, root);
    keys["typeU"] = Reference(typeU, root);
    keys["offsetT"] = Number(offsetT);
    keys["offsetU"] = Number(offsetU);
}

void MapTypeInfo::SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(out, root);
    picojson::object& keys = Keys(out);
    keys["keyType"] = Reference(keyType, root);
    keys["valueType"] = Reference(valueType, root);
}

void OptionalTypeInfo::SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(out, root);
    Keys(out)["innerType"] = Reference(innerType, root);
}

void VariantTypeInfo::SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(out, root);
    picojson::object& keys = Keys(out);
    // The order of the alternatives is kept because the binary form stores an alternative as its
    // position in this list.
    SetNameList(keys, "innerTypes", _innerType, root);
    keys["isMemCopySafe"] = picojson::value(memCopySafe);
}

void StringTypeInfo::SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const {
    TypeInfo::SerializeTypeInfoImpl(out, root);
    picojson::object& keys = Keys(out);
    keys["isNullTerminated"] = picojson::value(isNullTerminated);
    keys["isReadOnly"] = picojson::value(isReadOnly);
}

// Describes several types into one document; a type reached more than once is written once. A null
// array is accepted with count 0 and gives an empty object, while a null entry throws and no text
// is returned.
std::string TypeInfoListToJson(const TypeInfo* const* types, uint64_t count, bool pretty) {
    if (types == nullptr && count != 0) throw std::runtime_error("Null input array");
    picojson::value root(picojson::object{});
    for (uint64_t i = 0; i < count; ++i) {
        if (types[i] == nullptr) throw std::runtime_error("Null input");
        types[i]->SerializeTypeInfo(root);
    }
    return detail::WriteJson(root, pretty);
}

}  // namespace VAzoreva

/*
 * Converts enum values to and from JSON and binary, leaving the storage itself to innerType, the
 * description of the underlying integer. JSON carries the item name where a value has one and the
 * number otherwise, and reading accepts both. The binary form is the bare integer, so renaming an
 * item does not affect it. Lookups compare values widened to uint64_t, whatever the size of the
 * enum.
 */
#include "vazoreva/enum_type_info.h"

#include <cctype>
#include <charconv>
#include <string>

#include "vazoreva/attributes.h"
#include "vazoreva/json_writer.h"
#include "vazoreva/report.h"

namespace VAzoreva {

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts are needed because tolower is undefined for negative char values other than
        // EOF.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool IsAliasOf(const EnumItem& item, std::string_view itemName) {
    const auto* previous = static_cast<const Attribute_PreviouslyKnownAs*>(
        detail::FindAttribute(item.attributes, Attribute_PreviouslyKnownAs::GetTypeId()));
    if (previous == nullptr) return false;
    for (const std::string& alias : previous->previousNames) {
        // Former names must match exactly, case included, unlike current ones.
        if (alias == itemName) return true;
    }
    return false;
}

// A decimal integer text, as the writer emits for a value without an item. Anything else is
// refused the way the integer reader refuses a string.
picojson::value RawValueFromText(const std::string& text) {
    int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that does not fit, so the end is checked too: "42"
    // becomes a number, while "42x" stops after two characters and stays text.
    if (result.ec == std::errc() && result.ptr == text.data() + text.size()) return picojson::value(value);
    return picojson::value(text);
}

}  // namespace

const Attribute* EnumItem::GetAttribute(TypeId attributeTypeId) const {
    return detail::FindAttribute(attributes, attributeTypeId);
}

const EnumItem* EnumTypeInfo::FindItemByValue(uint64_t value) const {
    // Where items share a value the first one wins, so its name is the one written.
    for (const EnumItem& item : items) {
        if (item.value == value) return &item;
    }
    return nullptr;
}

// Runs three full passes so that a better match later in the list beats a weaker one earlier. With
// items "red" and "Red", the text "Red" finds the second; one pass ignoring case would stop at the
// first. Former names come last, so they cannot hide a current name.
const EnumItem* EnumTypeInfo::FindItemByName(std::string_view itemName) const {
    for (const EnumItem& item : items) {
        if (itemName == item.name) return &item;
    }
    for (const EnumItem& item : items) {
        if (EqualIgnoringCase(itemName, item.name)) return &item;
    }
    for (const EnumItem& item : items) {
        if (IsAliasOf(item, itemName)) return &item;
    }
    return nullptr;
}

bool EnumTypeInfoImpl::IsMemCopySafe() const { return innerType->IsMemCopySafe(); }

void EnumTypeInfoImpl::SetInner(const void* source, void* destination) const { innerType->SetInner(source, destination); }

bool EnumTypeInfoImpl::IsValidInner(const void* object, const AttributeList& attributeList) const {
    return innerType->IsValidInner(object, attributeList);
}

void EnumTypeInfoImpl::SerializeInner(const void* object, picojson::value& out) const {
    const EnumItem* item = FindItemByValue(innerType->ToUInt64(object));
    if (item != nullptr) {
        out = picojson::value(item->name);
    } else {
        innerType->SerializeInner(object, out);
    }
}

void EnumTypeInfoImpl::WriteJsonInner(const void* object, detail::JsonWriter& writer) const {
    const EnumItem* item = FindItemByValue(innerType->ToUInt64(object));
    if (item != nullptr) {
        writer.WriteString(item->name);
    } else {
        innerType->WriteJsonInner(object, writer);
    }
}

void EnumTypeInfoImpl::DeserializeInner(const picojson::value& in, void* object, DeserializeFlags flags,
                                        int& issues) const {
    // A value without an item is written as a number; it reads back the same way.
    if (in.is<int64_t>()) {
        innerType->DeserializeInner(in, object, flags, issues);
        return;
    }
    const std::string& text = in.get<std::string>();
    // Empty text keeps the object's present value and counts no issue.
    if (text.empty()) return;
    // An identifier cannot start with a digit, so this does not clash with items named by
    // identifiers.
    if (text[0] >= '0' && text[0] <= '9') {
        innerType->DeserializeInner(RawValueFromText(text), object, flags, issues);
        return;
    }
    const EnumItem* item = FindItemByName(text);
    if (item == nullptr) {
        VAZOREVA_REPORT("Enum value '%s' not found, using default", text.c_str());
        // The object keeps the value it had before the read, which is the default the message
        // speaks of. Reading goes on, and only the counter tells the caller.
        ++issues;
        return;
    }
    innerType->FromUInt64(item->value, object);
}

bool EnumTypeInfoImpl::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    return innerType->SerializeToBytesInner(object, writer);
}

// The integer is not checked against the items, so a value without one survives a round trip.
bool EnumTypeInfoImpl::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    return innerType->DeserializeFromBytesInner(reader, object);
}

uint64_t EnumTypeInfoImpl::GetValue(const void* object) const { return innerType->ToUInt64(object); }

// Accepts numbers that have no item as well.
void EnumTypeInfoImpl::SetValue(void* object, uint64_t value) const { innerType->FromUInt64(value, object); }

std::type_index EnumTypeInfoImpl::GetTypeIndex() const { return typeIndex; }

}  // namespace VAzoreva

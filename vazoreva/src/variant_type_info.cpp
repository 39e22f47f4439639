/*
 * Describes variants whose alternatives are known as a list of type descriptions. The methods find
 * the active alternative by its index and pass the work to that description with a pointer to the
 * inner object. JSON names the alternative by its short name and the binary form by a leading
 * index byte. Reading and copying first switch the target to the wanted alternative and only then
 * ask for its inner object, since the switch changes which type is stored there.
 */
#include "vazoreva/variant_type_info.h"

#include <stdexcept>
#include <string>

#include "kind_init.h"
#include "vazoreva/report.h"
#include "vazoreva/type_names.h"

namespace VAzoreva {

namespace {

// Indices 0 to 254, so the index written by SerializeToBytesInner always fits in its single byte.
constexpr size_t kMaxAlternatives = 255;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The active alternative's index; a valueless variant has none.
size_t ActiveIndex(const VariantTypeInfo& info, const void* object) {
    const size_t index = info.GetVariantIndex(object);
    // Checked before each use as a subscript, so the methods below throw on an object without an
    // active alternative.
    if (index >= info._innerType.size()) throw std::runtime_error("Invalid type index");
    return index;
}

// Index of the first alternative with that short name, or the count when none has it.
size_t FindAlternative(const VariantTypeInfo& info, const std::string& shortName) {
    for (size_t i = 0; i < info._innerType.size(); ++i) {
        if (shortName == OrEmpty(info._innerType[i]->name)) return i;
    }
    return info._innerType.size();
}

void ReportSwitchRefused(const char* activeName, const char* requestedName) {
    VAZOREVA_REPORT("Failed to deserialize variant. The inner type \"%s\" could not be changed to \"%s\".",
                    activeName, requestedName);
}

// container<a,b,...> from the alternatives' names.
const char* JoinName(const char* container, const VariantTypeInfo& info, bool full) {
    std::string name = container;
    name += '<';
    for (size_t i = 0; i < info._innerType.size(); ++i) {
        if (i != 0) name += ',';
        name += OrEmpty(full ? info._innerType[i]->nameWithNamespace : info._innerType[i]->name);
    }
    name += '>';
    detail::CheckTypeNameLength(name.c_str());
    return detail::InternText(name.data(), name.size());
}

}  // namespace

void VariantTypeInfo::SetInner(const void* source, void* destination) const {
    const size_t index = ActiveIndex(*this, source);
    // The destination must hold the same alternative before the copy, or the two inner pointers
    // would refer to different types.
    if (!SetVariantIndex(destination, index)) throw std::runtime_error("Failed to set variant type");
    _innerType[index]->SetInner(GetInnerObject(source), GetInnerObject(destination));
}

bool VariantTypeInfo::IsValidInner(const void* object, const AttributeList& attributeList) const {
    // The attributes belong to the type that holds the variant and are applied to the active
    // value.
    return _innerType[ActiveIndex(*this, object)]->IsValidInner(GetInnerObject(object), attributeList);
}

void VariantTypeInfo::SerializeInner(const void* object, picojson::value& out) const {
    const TypeInfo& active = *_innerType[ActiveIndex(*this, object)];
    picojson::object members;
    // Indexing creates a null member under the short name, and the alternative fills it in: an int
    // holding 5 becomes {"int": 5}.
    active.SerializeInner(GetInnerObject(object), members[OrEmpty(active.name)]);
    out = picojson::value(std::move(members));
}

// Expects the form SerializeInner writes. Input of the wrong shape, or with an unknown name, adds
// one issue and leaves the object as it was; once the switch has been made, it stays even if
// reading the value then fails.
void VariantTypeInfo::DeserializeInner(const picojson::value& in, void* object, DeserializeFlags flags,
                                       int& issues) const {
    const size_t active = ActiveIndex(*this, object);
    if (!in.is<picojson::object>()) {
        VAZOREVA_REPORT("Failed to deserialize variant. Expected {} braces.");
        ++issues;
        return;
    }
    const picojson::object& members = in.get<picojson::object>();
    if (members.size() != 1) {
        VAZOREVA_REPORT("Failed to deserialize variant. Expected a JSON object like { \"TypeName\": value }.");
        ++issues;
        return;
    }
    const auto& [name, value] = *members.begin();
    const size_t found = FindAlternative(*this, name);
    if (found == _innerType.size()) {
        VAZOREVA_REPORT("Failed to deserialize variant. \"%s\" is not one of the supported types.", name.c_str());
        ++issues;
        return;
    }
    // If the alternative is already active it is not switched, so the present value is updated in
    // place and parts missing from the input can keep their contents.
    if (found != active && !SetVariantIndex(object, found)) {
        ReportSwitchRefused(OrEmpty(_innerType[active]->nameWithNamespace), name.c_str());
        ++issues;
        return;
    }
    _innerType[found]->DeserializeInner(value, GetInnerObject(object), flags, issues);
}

bool VariantTypeInfo::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    const size_t index = ActiveIndex(*this, object);
    const auto indexByte = static_cast<uint8_t>(index);
    const bool indexWritten = writer.Write(&indexByte, 1);
    // The value is written even if the index byte failed; the result is true only when both
    // succeeded.
    const bool valueWritten = _innerType[index]->SerializeToBytesInner(GetInnerObject(object), writer);
    return indexWritten && valueWritten;
}

bool VariantTypeInfo::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    const size_t active = ActiveIndex(*this, object);
    uint8_t requested = 0;
    if (!reader.Read(&requested, 1)) return false;
    // The byte comes from the stream, so it is checked against the count before it is used as a
    // subscript. With 3 alternatives, 0 to 2 pass and 3 is reported.
    if (requested >= _innerType.size()) {
        VAZOREVA_REPORT("Failed to deserialize variant. Invalid type index.");
        return false;
    }
    if (requested != active && !SetVariantIndex(object, requested)) {
        ReportSwitchRefused(OrEmpty(_innerType[active]->nameWithNamespace),
                            OrEmpty(_innerType[requested]->nameWithNamespace));
        return false;
    }
    return _innerType[requested]->DeserializeFromBytesInner(reader, GetInnerObject(object));
}

namespace detail {

// The list of alternatives must be filled in beforehand, since the names and the copy flag are
// derived from it.
void InitVariantTypeInfo(VariantTypeInfo& info, const char* containerName, uint64_t size, uint64_t alignment,
                         bool memCopySafe) {
    if (info._innerType.empty()) {
        throw std::runtime_error("The _innerType should be initialized before calling this function.");
    }
    if (info._innerType.size() > kMaxAlternatives) {
        throw std::runtime_error(
            "This variant has too many inner types. Binary serialization currently assumes the number can fit in a "
            "single byte.");
    }
    // The first name uses full names throughout, the second the short names of the container and
    // its alternatives.
    InitKind(info, CT_variant, JoinName(containerName, info, true), JoinName(ShortTypeName(containerName), info, false),
             size, alignment);
    bool safe = memCopySafe;
    // The caller's flag is an upper limit: one alternative that is not safe to copy bytewise turns
    // it off for the variant.
    for (const TypeInfo* alternative : info._innerType) safe = safe && alternative->IsMemCopySafe();
    info.memCopySafe = safe;
}

}  // namespace detail

}  // namespace VAzoreva

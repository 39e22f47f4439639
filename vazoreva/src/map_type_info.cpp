/*
 * Gives maps their validity check and their JSON and binary forms, whatever the container, through
 * Clear, Insert, GetNumEntries and ForEachEntry. Writing and checking go through Enumerate, with a
 * callback that returns false to stop. Reading clears the map first, then fills one scratch key
 * and value per entry and inserts them. In JSON a map is an object whose member names stand for
 * the keys; in binary it is a count followed by key and value pairs.
 */
#include "vazoreva/map_type_info.h"

#include <stdexcept>
#include <string>

#include "binary_bounds.h"
#include "kind_init.h"
#include "vazoreva/report.h"
#include "vazoreva/type_names.h"

namespace VAzoreva {

namespace {

// One key and one value object, reused for every entry read; nothing resets them between
// entries, so what an entry does not mention keeps what the previous one left.
struct ScratchEntry {
    explicit ScratchEntry(const MapTypeInfo& info) : key(*info.keyType), value(*info.valueType) {
        // Checked once here, so the reading loops can use both pointers without a test.
        if (key.Get() == nullptr || value.Get() == nullptr) {
            throw std::runtime_error("Reading a map needs default-constructible key and value types");
        }
    }
    detail::ScratchObject key;
    detail::ScratchObject value;
};

// A string key is used without quotes, any other as its compact JSON: the number 42 becomes the
// name "42" and the array [1,2] becomes "[1,2]". KeyJson undoes this.
std::string MemberName(const picojson::value& keyJson) {
    return keyJson.is<std::string>() ? keyJson.get<std::string>() : detail::WriteJson(keyJson, false);
}

// The key's JSON from a member name: a string key takes the name itself, any other parses it.
picojson::value KeyJson(const MapTypeInfo& info, const std::string& name, int& issues) {
    // The key type decides, not the look of the name: for a string key "42" stays text and is not
    // parsed into a number.
    if (info.keyType->coreType == CT_string) return picojson::value(name);
    picojson::value parsed;
    std::string error;
    // A name that reads as null is refused as well; the parser leaves no message then, so the
    // report says "unknown".
    if (detail::ParseJson(name, parsed, error) && !parsed.is<picojson::null>()) return parsed;
    VAZOREVA_REPORT("Attempting to parse malformed JSON in map key.\n  JSON: %s\n  error: %s\n", name.c_str(),
                    error.empty() ? "unknown" : error.c_str());
    ++issues;
    // The null goes on to the key type like any other key, so a bad name is counted as an issue
    // and does not end the loop by itself.
    return picojson::value();
}

}  // namespace

void MapTypeInfo::Enumerate(const void* object, const ConstEntryCallback& callback) const {
    // ForEachEntry takes a mutable map, hence the cast; the callbacks in this file take the value
    // as const and only read it.
    ForEachEntry(const_cast<void*>(object), [&](const void* key, void* value) { return callback(key, value); });
}

bool MapTypeInfo::IsValidInner(const void* object, const AttributeList& attributeList) const {
    bool valid = true;
    Enumerate(object, [&](const void* key, const void* value) {
        // Each entry overwrites the result, so the walk has to end at the first invalid one for
        // its false to survive.
        valid = keyType->IsValidInner(key, attributeList) && valueType->IsValidInner(value, attributeList);
        return valid;
    });
    return valid;
}

void MapTypeInfo::SerializeInner(const void* object, picojson::value& out) const {
    picojson::object members;
    Enumerate(object, [&](const void* key, const void* value) {
        picojson::value keyJson;
        keyType->SerializeInner(key, keyJson);
        picojson::value valueJson;
        valueType->SerializeInner(value, valueJson);
        // Keys that yield the same name share one member, and the entry visited last wins.
        members[MemberName(keyJson)] = std::move(valueJson);
        return true;
    });
    out = picojson::value(std::move(members));
}

void MapTypeInfo::DeserializeInner(const picojson::value& in, void* object, DeserializeFlags flags,
                                   int& issues) const {
    Clear(object);
    ScratchEntry scratch(*this);
    // The input must already be a JSON object, as get does not convert other kinds.
    for (const auto& [name, value] : in.get<picojson::object>()) {
        keyType->DeserializeInner(KeyJson(*this, name, issues), scratch.key.Get(), flags, issues);
        valueType->DeserializeInner(value, scratch.value.Get(), flags, issues);
        Insert(object, scratch.key.Get(), scratch.value.Get());
    }
}

bool MapTypeInfo::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    // The count goes first because the reader needs it before any entry.
    if (!detail::WriteCount(writer, GetNumEntries(object))) return false;
    bool written = true;
    Enumerate(object, [&](const void* key, const void* value) {
        written = keyType->SerializeToBytesInner(key, writer) && valueType->SerializeToBytesInner(value, writer);
        return written;
    });
    return written;
}

// Entries are inserted one by one, so nothing is sized by the count; it is still checked
// against the input, so that a count alone cannot keep the reader busy.
bool MapTypeInfo::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    uint64_t count = 0;
    if (!detail::ReadCount(reader, count)) return false;
    Clear(object);
    ScratchEntry scratch(*this);
    // The least an entry can take: with a key of at least 4 bytes and a value of at least 8, 100
    // bytes of input hold no more than 8 entries. The saturating sum cannot wrap round to a small
    // size that would let a huge count pass.
    const uint64_t entryBytes =
        detail::SaturatingAdd(detail::MinimumBinarySize(*keyType), detail::MinimumBinarySize(*valueType));
    return detail::ReadAnnouncedElements(
        reader, count, entryBytes, 0, false, [](uint64_t) { return true; },
        [&](uint64_t first, uint64_t last) {
            for (uint64_t i = first; i < last; ++i) {
                // The key is read before the value, in the order they were written. A refused
                // Insert fails the read too, and entries inserted by then stay in the map.
                if (!keyType->DeserializeFromBytesInner(reader, scratch.key.Get()) ||
                    !valueType->DeserializeFromBytesInner(reader, scratch.value.Get()) ||
                    !Insert(object, scratch.key.Get(), scratch.value.Get())) {
                    return false;
                }
            }
            return true;
        });
}

namespace detail {

void InitMapTypeInfo(MapTypeInfo& info, const char* containerName, const std::type_info& nativeType, uint64_t size,
                     uint64_t alignment, const TypeInfo& key, const TypeInfo& value) {
    // The full name is built from the full names of key and value, and InitKind computes the type
    // id from it; the short name has no part in the id.
    const char* fullName = MakeTypeName(containerName, "<", key.nameWithNamespace, ",", value.nameWithNamespace, ">");
    const char* shortName = MakeTypeName(ShortTypeName(containerName), "<", key.name, ",", value.name, ">");
    InitKind(info, CT_map, fullName, shortName, size, alignment);
    // Only the addresses are kept, so the key and value infos must outlive this one.
    info.keyType = &key;
    info.valueType = &value;
    // Comes after InitKind, which sets the type id to be checked.
    VerifyTypeIdIsUnique(info, nativeType);
}

}  // namespace detail

}  // namespace VAzoreva

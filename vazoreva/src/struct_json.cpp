// The JSON form of records and of their fields.

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "vazoreva/array_type_info.h"
#include "vazoreva/attributes.h"
#include "vazoreva/json_document.h"
#include "vazoreva/json_writer.h"
#include "vazoreva/map_type_info.h"
#include "vazoreva/optional_type_info.h"
#include "vazoreva/report.h"
#include "vazoreva/struct_type_info.h"

namespace VAzoreva {

namespace {

// The attribute of the given class, or null when the list has none. The downcast is unchecked and
// relies on GetTypeId identifying the class.
template <typename AttributeType>
const AttributeType* Find(const AttributeList& list) {
    return static_cast<const AttributeType*>(detail::FindAttribute(list, AttributeType::GetTypeId()));
}

// Values count as equal when their compact text is the same, so what decides is what would be
// written, not how a value is held.
bool SameCompactText(const picojson::value& a, const picojson::value& b) {
    return detail::WriteJson(a, false) == detail::WriteJson(b, false);
}

const picojson::value* FindMember(const picojson::object& object, const std::string& key) {
    const auto found = object.find(key);
    return found != object.end() ? &found->second : nullptr;
}

// The field's own key, else the first of its former names that is present.
const picojson::value* FindFieldValue(const picojson::object& object, const FieldTypeInfo& field) {
    if (const picojson::value* value = FindMember(object, field.name)) return value;
    const auto* previous = Find<Attribute_PreviouslyKnownAs>(field.attributes);
    if (previous == nullptr) return nullptr;
    for (const std::string& oldName : previous->previousNames) {
        if (const picojson::value* value = FindMember(object, oldName)) return value;
    }
    return nullptr;
}

// Adds one issue per offending key and goes on, so a single load names all of them. A key of a
// field that exists but is not serialised gets its own message.
void ReportUnknownKeys(const StructTypeInfo& info, const picojson::object& object, int& issues) {
    for (const auto& [key, value] : object) {
        const FieldTypeInfo* field = info.FindField(key);
        if (field == nullptr) {
            VAZOREVA_REPORT(
                "JSON data for object [%s] contains unknown field name [%s]. It may be a typo or it may be a field "
                "that was removed from the code. Please correct the JSON file or resave it. When resaved, any "
                "unsupported fields will be lost.",
                info.GetNameForMessages(), key.c_str());
            ++issues;
        } else if (Find<Attribute_DoNotSerialize>(field->attributes) != nullptr) {
            VAZOREVA_REPORT(
                "JSON data for object [%s] contains field [%s], which is marked as 'do not serialize'. Please "
                "correct the JSON file or resave it. When resaved, any unsupported fields will be lost.",
                info.GetNameForMessages(), key.c_str());
            ++issues;
        }
    }
}

// The JSON of the type's default value, left empty for a type that is not serialised.
picojson::value DefaultJson(const TypeInfo& type, const void* defaultObject) {
    picojson::value value(picojson::object{});
    if (!type.IsDoNotSerialize()) type.SerializeInner(defaultObject, value);
    return value;
}

// Removes from a record's finished JSON the members that equal the defaults. structCovers means
// that the record itself carries the attribute, so all its fields take part; otherwise only fields
// with their own attribute do. With defaults a=1 and b=2, a covered record {"a":1,"b":5} becomes
// {"b":5}.
void StripDefaultFields(const StructTypeInfo& info, const void* object, bool structCovers, picojson::object& out) {
    const detail::ScratchObject defaults(info);
    // A record that cannot be default-constructed has no defaults to compare with.
    if (defaults.Get() == nullptr) return;
    for (const FieldTypeInfo* field : info.fields) {
        const auto* own = Find<Attribute_DoNotSerializeDefaults>(field->attributes);
        // Past this line own is null only if structCovers is true, which is why the recursion test
        // below asks structCovers first.
        if (!structCovers && own == nullptr) continue;
        const auto member = out.find(field->name);
        // Fields that are not serialised and empty optionals have left no member to compare.
        if (member == out.end()) continue;
        // The default is taken from the default-constructed record, not from the field's type: an
        // int that the record initialises to 5 is compared with 5, not 0.
        const picojson::value fieldDefault = DefaultJson(*field->innerType, field->GetFieldPtr(defaults.Get()));
        if (SameCompactText(member->second, fieldDefault)) {
            out.erase(member);
        } else if (structCovers || own->recursive) {
            // The member as a whole differs, but parts inside it may still equal their defaults.
            detail::StripDefaults(*field->innerType, fieldDefault, member->second);
        }
    }
}

// The same stripping for a record nested in another, working on JSON alone. The defaults are those
// the enclosing object gives this record, which may differ from the record type's own. With
// defaults {"x":1,"y":2}, the members {"x":1,"y":3} become {"y":3}.
void StripRecordDefaults(const StructTypeInfo& info, const picojson::object& defaults, picojson::object& members) {
    for (const FieldTypeInfo* field : info.fields) {
        const auto member = members.find(field->name);
        if (member == members.end()) continue;
        const auto defaultMember = defaults.find(field->name);
        if (defaultMember == defaults.end()) {
            // An optional that is empty by default has no key among the defaults. The null passed
            // on stands for that, and StripDefaults then compares the held value with a default of
            // the inner type. Other kinds without a default member stay whole.
            if (field->innerType->coreType == CT_optional) {
                detail::StripDefaults(*field->innerType, picojson::value(), member->second);
            }
        } else if (SameCompactText(member->second, defaultMember->second)) {
            members.erase(member);
        } else {
            detail::StripDefaults(*field->innerType, defaultMember->second, member->second);
        }
    }
}

// The JSON of a default-constructed object of the type; false for a type without one.
bool DefaultValueJson(const TypeInfo& type, picojson::value& out) {
    const detail::ScratchObject defaults(type);
    if (defaults.Get() == nullptr) return false;
    out = DefaultJson(type, defaults.Get());
    return true;
}

// Elements of a growable array are compared with a default element, those of a fixed array
// with the default array's element at the same index.
void StripElementDefaults(const ArrayTypeInfo& info, const picojson::array& defaults, picojson::array& elements) {
    const TypeInfo& element = *info.elementType;
    // A growable array may differ in length from its default, so there is no matching index to
    // compare with. In both cases only the contents of elements shrink; no element is removed, so
    // count and positions hold. A record element whose members all equal the defaults remains as
    // {}.
    if (info.CanResize()) {
        picojson::value elementDefault;
        // Without a default element there is nothing to compare with, and the array stays as it
        // is.
        if (!DefaultValueJson(element, elementDefault)) return;
        for (picojson::value& value : elements) detail::StripDefaults(element, elementDefault, value);
    } else if (!elements.empty() && defaults.size() == elements.size()) {
        for (size_t i = 0; i < elements.size(); ++i) detail::StripDefaults(element, defaults[i], elements[i]);
    }
}

// Comparing the first characters spares a strcmp call when they differ. An empty name is fine,
// since its first character is the terminator.
bool SameName(const FieldTypeInfo& a, const FieldTypeInfo& b) {
    return a.name[0] == b.name[0] && std::strcmp(a.name, b.name) == 0;
}

// Whether a record drops members equal to its defaults, which only the tree of its JSON can do.
bool StripsDefaults(const StructTypeInfo& info) {
    if (Find<Attribute_DoNotSerializeDefaults>(info.attributes) != nullptr) return true;
    return std::any_of(info.fields.begin(), info.fields.end(), [](const FieldTypeInfo* field) {
        return Find<Attribute_DoNotSerializeDefaults>(field->attributes) != nullptr;
    });
}

// Kinds whose JSON is never null; an optional of one is left out exactly when it holds nothing.
bool NeverNull(CoreType coreType) {
    // The range test depends on the order of the CoreType enumerators: a kind placed between
    // CT_string and CT_array counts as never null.
    return (coreType >= CT_string && coreType <= CT_array) || coreType == CT_struct;
}

// An optional member is left out when its value is null, which the tree shows for any kind.
bool WriteOptionalMember(const FieldTypeInfo& field, const void* object, detail::JsonWriter& writer, bool first) {
    const TypeInfo* type = field.innerType;
    const void* value = object;
    // Unwraps nested optionals, so one that is empty at any level leaves the member out. The key
    // may be written only after this is settled, since the writer puts it straight into the text.
    while (type->coreType == CT_optional) {
        const auto& optional = static_cast<const OptionalTypeInfo&>(*type);
        value = optional.GetOptionalValue(value);
        if (value == nullptr) return false;
        type = optional.innerType;
    }
    if (NeverNull(type->coreType)) {
        writer.WriteKey(field.name, first);
        type->WriteJsonInner(value, writer);
        return true;
    }
    // The remaining kinds may turn out to be null, which only shows once the value is built. So it
    // goes to a tree first, and the key follows when the tree is not null.
    picojson::value tree(picojson::object{});
    try {
        field.innerType->SerializeInner(object, tree);
    } catch (const std::overflow_error& failure) {
        // picojson throws std::overflow_error for a number that is not finite. It is recorded in
        // the writer, as the direct route reports failures there too.
        writer.Fail(failure.what());
        // True ends the search among fields of the same name; the caller's loop then stops on
        // Failed().
        return true;
    }
    if (tree.is<picojson::null>()) return false;
    writer.WriteKey(field.name, first);
    writer.WriteValue(tree);
    return true;
}

// The member of one field, as FieldTypeInfoImpl::SerializeInner adds it; false when it adds none.
bool WriteMember(const FieldTypeInfo& field, const void* object, detail::JsonWriter& writer, bool first) {
    const TypeInfo& type = *field.innerType;
    if (!field.attributes.empty() && Find<Attribute_JsonString>(field.attributes) != nullptr &&
        type.coreType == CT_string) {
        const std::string_view text = static_cast<const StringTypeInfo&>(type).GetCharacters(object);
        picojson::value parsed;
        std::string error;
        // Only arrays and objects are embedded. The text {"a": 1} is written as an object, while
        // 42, though it parses, falls through and is written as the string "42", so that reading
        // finds a string again. Malformed text is likewise written as an ordinary string.
        if (detail::ParseJson(text.data(), text.data() + text.size(), parsed, error) &&
            (parsed.is<picojson::array>() || parsed.is<picojson::object>())) {
            writer.WriteKey(field.name, first);
            writer.WriteValue(parsed);
            return true;
        }
    }
    if (type.coreType == CT_optional) return WriteOptionalMember(field, object, writer, first);
    writer.WriteKey(field.name, first);
    type.WriteJsonInner(object, writer);
    return true;
}

void ReportFieldFailure(const char* fieldName, const char* what) {
    VAZOREVA_REPORT(
        "Failure while getting json field '%s': '%s'. Is the field type correct? Is there an extra comma in the json?",
        fieldName, what);
}

bool HoldsDoNotSerialize(const FieldTypeInfo& field) {
    // The test for an empty list spares the lookup for fields without attributes, as this runs for
    // each field of each object read.
    return !field.attributes.empty() && Find<Attribute_DoNotSerialize>(field.attributes) != nullptr;
}

// Whether the key's characters are exactly the name.
bool KeyIs(std::string_view key, const char* name) {
    // The terminator check keeps the loop from reading past the end of name. For the key "ab" and
    // the name "abc" the loop passes, and the final test finds 'c' and answers false.
    for (size_t i = 0; i < key.size(); ++i) {
        if (name[i] == '\0' || name[i] != key[i]) return false;
    }
    return name[key.size()] == '\0';
}

// The name against the key in byte order, as std::string compares them.
bool NameBefore(const FieldTypeInfo* field, std::string_view key) {
    // Must give the order that SortFieldIndicesByName gives, or the binary search in MatchKeys
    // misses names. That is why characters are compared as unsigned, as strcmp does.
    const char* name = field->name;
    for (size_t i = 0; i < key.size(); ++i) {
        const auto n = static_cast<unsigned char>(name[i]);
        const auto k = static_cast<unsigned char>(key[i]);
        // A name that ends first is the shorter, so the smaller.
        if (n == '\0') return true;
        if (n != k) return n < k;
    }
    // The key equals the name or is a beginning of it, so the name does not come before it.
    return false;
}

// Marks a field or key that has no value; any other number is an index into the parsed document.
constexpr uint32_t kNoValue = UINT32_MAX;

// The members of one object of a parsed document in the order written, repeated keys included;
// Find gives what the tree's std::map keeps of a key: its last value.
class ObjectMembers {
public:
    ObjectMembers(const detail::JsonDocument& document, uint32_t object) : _document(document), _object(object) {}

    // The value of the last member with that key, or kNoValue.
    uint32_t Find(std::string_view key) const {
        uint32_t found = kNoValue;
        // The scan cannot stop at the first match: in {"a":1,"a":2} the later value has to replace
        // the earlier one.
        ForEach([&](std::string_view memberKey, uint32_t value) {
            if (memberKey == key) found = value;
        });
        return found;
    }

    // A key directly follows its object, and a value its key. For an object at 0 the first key is
    // at 1 and its value at 2; Next(2) then gives the second key, past whatever the value
    // contains. The scratch string is reused for each key, so a visitor must copy a key it wants
    // to keep.
    template <typename Visit>
    void ForEach(Visit&& visit) const {
        std::string scratch;
        const uint32_t count = _document[_object].children.count;
        uint32_t key = _object + 1;
        for (uint32_t i = 0; i < count; ++i) {
            visit(_document.GetString(key, scratch), key + 1);
            key = _document.Next(key + 1);
        }
    }

private:
    // Held by reference, so the document must outlive this object.
    const detail::JsonDocument& _document;
    uint32_t _object;
};

// The value of the first of the field's former names that the object has.
uint32_t FindPreviousNameValue(const ObjectMembers& members, const FieldTypeInfo& field) {
    const auto* previous = Find<Attribute_PreviouslyKnownAs>(field.attributes);
    if (previous == nullptr) return kNoValue;
    // The order in the attribute decides, not the order of the keys in the JSON.
    for (const std::string& oldName : previous->previousNames) {
        const uint32_t value = members.Find(oldName);
        if (value != kNoValue) return value;
    }
    return kNoValue;
}

// For each field (by index in fields), the value its own name has in the object; false when a
// key names no field or a field that is not serialised.
bool MatchKeys(const StructTypeInfo& info, const ObjectMembers& members, uint32_t* values) {
    // Sorted by name, with fieldsByNameIndex giving at the same position the field's index in
    // fields. The values array must have an entry for each field and be filled with kNoValue
    // beforehand, since only matched entries are written.
    const std::vector<FieldTypeInfo*>& sorted = info.fieldsByName;
    bool allResolved = true;
    // Our own writer lists members in name order, so the field after the last match comes first.
    size_t next = 0;
    members.ForEach([&](std::string_view key, uint32_t value) {
        size_t first = next;
        // Tries the expected field before searching. With fields a, b, c and keys a, c: a matches
        // at 0 and sets next to 1; c is not b, so the search finds it at 2.
        if (first >= sorted.size() || !KeyIs(key, sorted[first]->name)) {
            first = static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), key, NameBefore) -
                                        sorted.begin());
            if (first == sorted.size() || !KeyIs(key, sorted[first]->name)) {
                // An unknown key leaves next alone, so the key after it can still match without a
                // search.
                allResolved = false;
                return;
            }
        }
        size_t last = first;
        // Fields sharing a name all receive the value. Afterwards next stands past the whole
        // group, so the next guess starts at the first field of a group, as lower_bound does. A
        // repeated key overwrites the earlier index, so its last value wins.
        for (; last < sorted.size() && KeyIs(key, sorted[last]->name); ++last) {
            values[info.fieldsByNameIndex[last]] = value;
            allResolved = allResolved && !HoldsDoNotSerialize(*sorted[last]);
        }
        next = last;
    });
    return allResolved;
}

}  // namespace

// Reads a record straight from the parsed document in two passes: MatchKeys notes for each field
// the index of its value, then the fields are read in their own order, whatever the order in the
// JSON. A field without a value is not touched and keeps what the object held.
void StructTypeInfoImpl::ReadJsonInner(const detail::JsonDocument& document, uint32_t index, void* object,
                                       DeserializeFlags flags, int& issues) const {
    // A list changed after FinalizeStruct (or never finalised) is read from the tree.
    if (document[index].kind != detail::JsonKind::Object || fieldsByNameSource != fields) {
        TypeInfo::ReadJsonInner(document, index, object, flags, issues);
        return;
    }
    constexpr size_t kLocalFields = 32;
    // Records of up to 32 fields need no allocation here; from 33 on the indices go to the heap.
    uint32_t localValues[kLocalFields];
    std::vector<uint32_t> heapValues;
    uint32_t* values = localValues;
    if (fields.size() > kLocalFields) {
        heapValues.resize(fields.size());
        values = heapValues.data();
    }
    std::fill(values, values + fields.size(), kNoValue);
    const ObjectMembers members(document, index);
    const bool allResolved = MatchKeys(*this, members, values);

    size_t matched = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldTypeInfo& field = *fields[i];
        if (HoldsDoNotSerialize(field)) continue;
        uint32_t value = values[i];
        // A former name counts only when the field's own name is absent, and a field without
        // attributes cannot have one.
        if (value == kNoValue && !field.attributes.empty()) value = FindPreviousNameValue(members, field);
        if (value != kNoValue) {
            ++matched;
            // Counted apart and then added, so that nothing done to the field's counter can
            // disturb the record's total.
            int fieldIssues = 0;
            field.ReadJson(document, value, field.GetFieldPtr(object), flags, fieldIssues);
            issues += fieldIssues;
        } else if (HasFlag(flags, DeserializeFlags::ReportMissingFields) && field.innerType->coreType != CT_optional) {
            // Optionals are left out of this report because an empty one is written without a key.
            VAZOREVA_REPORT("Missing json field '%s' in %s object", field.name, GetNameForMessages());
            ++issues;
        }
    }
    if (!HasFlag(flags, DeserializeFlags::ReportUnknownFields)) return;
    if (Find<Attribute_IgnoreExtraneousFields>(attributes) != nullptr) return;
    // Every key naming a field that was read, the keys are no more than the fields matched.
    if (allResolved) return;
    // The tree is built only for this check, and it holds a repeated key once. A key under a
    // former name also leads here: {"old":1} read into a field once called old gives one match and
    // one member, so nothing is reported.
    const picojson::value tree = document.GetValue(index);
    const picojson::object& treeMembers = tree.get<picojson::object>();
    if (matched < treeMembers.size()) ReportUnknownKeys(*this, treeMembers, issues);
}

void FieldTypeInfoImpl::ReadJsonInner(const detail::JsonDocument& document, uint32_t index, void* object,
                                      DeserializeFlags flags, int& issues) const {
    const detail::JsonKind kind = document[index].kind;
    // Embedded JSON becomes the compact text of its tree.
    if ((kind == detail::JsonKind::Array || kind == detail::JsonKind::Object) && !attributes.empty() &&
        Find<Attribute_JsonString>(attributes) != nullptr) {
        TypeInfo::ReadJsonInner(document, index, object, flags, issues);
        return;
    }
    // A std::runtime_error, such as one for a value of the wrong kind, costs this field alone: it
    // becomes one report and one issue, and the record goes on with its other fields. Other
    // exceptions pass through.
    try {
        innerType->ReadJsonInner(document, index, object, flags, issues);
    } catch (const std::runtime_error& error) {
        ReportFieldFailure(name, error.what());
        ++issues;
    }
}

// Writes the members directly in name order, the order the tree's map would give, so both routes
// agree. Fields sharing a name are handled as a group that yields at most one key, because text
// already written cannot be overwritten as a map entry can.
void StructTypeInfoImpl::WriteJsonInner(const void* object, detail::JsonWriter& writer) const {
    if (StripsDefaults(*this)) {
        TypeInfo::WriteJsonInner(object, writer);
        return;
    }
    // A list changed after FinalizeStruct (or never finalised) is sorted here.
    std::vector<FieldTypeInfo*> sorted;
    if (fieldsByNameSource != fields) sorted = detail::SortFieldsByName(fields);
    const std::vector<FieldTypeInfo*>& order = fieldsByNameSource != fields ? sorted : fieldsByName;
    writer.BeginObject();
    bool first = true;
    for (size_t i = 0; i < order.size() && !writer.Failed();) {
        size_t end = i + 1;
        while (end < order.size() && SameName(*order[end], *order[i])) ++end;
        // Of the fields sharing a name, the last that adds a member overwrites the others.
        for (size_t k = end; k-- > i;) {
            // For the names a, b, b, c the group at 1 ends at 3, so index 2 is tried before index
            // 1.
            const FieldTypeInfo& field = *order[k];
            if (!field.attributes.empty() && Find<Attribute_DoNotSerialize>(field.attributes) != nullptr) continue;
            // False means an empty optional, which adds no key; the field before it in the group
            // then gets its turn.
            if (WriteMember(field, field.GetFieldPtr(object), writer, first)) {
                first = false;
                break;
            }
        }
        i = end;
    }
    // If first is still true here, the object has no members.
    writer.EndObject(first);
}

void StructTypeInfoImpl::SerializeInner(const void* object, picojson::value& out) const {
    // Has to be an object before the loop, because each field adds its own member to it.
    out = picojson::value(picojson::object{});
    bool anyFieldStrips = false;
    for (const FieldTypeInfo* field : fields) {
        anyFieldStrips = anyFieldStrips || Find<Attribute_DoNotSerializeDefaults>(field->attributes) != nullptr;
        if (Find<Attribute_DoNotSerialize>(field->attributes) != nullptr) continue;
        field->SerializeInner(field->GetFieldPtr(object), out);
    }
    const bool structStrips = Find<Attribute_DoNotSerializeDefaults>(attributes) != nullptr;
    if (!structStrips && !anyFieldStrips) return;
    // Runs after all members are in, since it compares and removes finished members.
    StripDefaultFields(*this, object, structStrips, out.get<picojson::object>());
}

// The counterpart of ReadJsonInner for a value tree; both must treat former names, missing fields
// and unknown keys alike. Fields without a member keep their present value.
void StructTypeInfoImpl::DeserializeInner(const picojson::value& in, void* object, DeserializeFlags flags,
                                          int& issues) const {
    const picojson::object& members = in.get<picojson::object>();
    size_t matched = 0;
    for (const FieldTypeInfo* field : fields) {
        if (Find<Attribute_DoNotSerialize>(field->attributes) != nullptr) continue;
        if (const picojson::value* value = FindFieldValue(members, *field)) {
            ++matched;
            int fieldIssues = 0;
            field->Deserialize(*value, field->GetFieldPtr(object), flags, fieldIssues);
            issues += fieldIssues;
        } else if (HasFlag(flags, DeserializeFlags::ReportMissingFields) && field->innerType->coreType != CT_optional) {
            VAZOREVA_REPORT("Missing json field '%s' in %s object", field->name, GetNameForMessages());
            ++issues;
        }
    }
    if (!HasFlag(flags, DeserializeFlags::ReportUnknownFields)) return;
    if (Find<Attribute_IgnoreExtraneousFields>(attributes) != nullptr) return;
    // The counts are a quick test before any key is looked up: two fields matched against three
    // keys mean that some key was not used.
    if (matched < members.size()) ReportUnknownKeys(*this, members, issues);
}

// Adds a member to the object already in out instead of replacing out, so the caller must pass an
// object. Assigning by name lets the last of several fields sharing a name win, the rule
// WriteJsonInner follows.
void FieldTypeInfoImpl::SerializeInner(const void* object, picojson::value& out) const {
    picojson::object& members = out.get<picojson::object>();
    if (Find<Attribute_JsonString>(attributes) != nullptr && innerType->coreType == CT_string) {
        const std::string_view text = static_cast<const StringTypeInfo*>(innerType)->GetCharacters(object);
        picojson::value parsed;
        std::string error;
        if (detail::ParseJson(text.data(), text.data() + text.size(), parsed, error) &&
            (parsed.is<picojson::array>() || parsed.is<picojson::object>())) {
            members[name] = std::move(parsed);
            return;
        }
    }
    picojson::value value(picojson::object{});
    innerType->SerializeInner(object, value);
    // An absent optional leaves no key.
    if (value.is<picojson::null>() && innerType->coreType == CT_optional) return;
    // A null from a type that is not optional is still written, as a key with null.
    members[name] = std::move(value);
}

void FieldTypeInfoImpl::DeserializeInner(const picojson::value& in, void* object, DeserializeFlags flags,
                                         int& issues) const {
    try {
        if (Find<Attribute_JsonString>(attributes) != nullptr &&
            (in.is<picojson::array>() || in.is<picojson::object>())) {
            // The string gets newly written compact text, so the spacing and key order of the
            // source are not kept: {"b": 1, "a": 2} becomes {"a":2,"b":1}.
            innerType->DeserializeInner(picojson::value(detail::WriteJson(in, false)), object, flags, issues);
        } else {
            innerType->DeserializeInner(in, object, flags, issues);
        }
    } catch (const std::runtime_error& error) {
        ReportFieldFailure(name, error.what());
        ++issues;
    }
}

namespace detail {

// Gives positions instead of pointers, so that a sorted entry can be traced back to its place in
// fields. The names c, a, b give 1, 2, 0.
std::vector<uint32_t> SortFieldIndicesByName(const std::vector<FieldTypeInfo*>& fields) {
    std::vector<uint32_t> order(fields.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    // Has to be stable: fields of the same name keep their order, and WriteJsonInner relies on
    // that to let the last one win.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return std::strcmp(fields[a]->name, fields[b]->name) < 0;
    });
    return order;
}

std::vector<FieldTypeInfo*> SortFieldsByName(const std::vector<FieldTypeInfo*>& fields) {
    std::vector<FieldTypeInfo*> sorted;
    for (const uint32_t index : SortFieldIndicesByName(fields)) sorted.push_back(fields[index]);
    return sorted;
}

// Removes default members inside a value, never the value itself; whether that goes is the
// caller's decision. Records and arrays are compared with the defaults passed in, provided both
// sides have the expected JSON kind. Optionals and maps ignore those defaults and use a
// default-constructed inner value.
void StripDefaults(const TypeInfo& type, const picojson::value& defaults, picojson::value& out) {
    if (type.coreType == CT_struct && defaults.is<picojson::object>() && out.is<picojson::object>()) {
        StripRecordDefaults(static_cast<const StructTypeInfo&>(type), defaults.get<picojson::object>(),
                            out.get<picojson::object>());
    } else if (type.coreType == CT_array && defaults.is<picojson::array>() && out.is<picojson::array>()) {
        StripElementDefaults(static_cast<const ArrayTypeInfo&>(type), defaults.get<picojson::array>(),
                             out.get<picojson::array>());
    } else {
        picojson::value valueDefault;
        if (type.coreType == CT_optional && !out.is<picojson::null>()) {
            const TypeInfo& inner = *static_cast<const OptionalTypeInfo&>(type).innerType;
            // For an inner record with defaults x=1 and y=1, an optional holding {"x":1,"y":2}
            // becomes {"y":2}.
            if (DefaultValueJson(inner, valueDefault)) StripDefaults(inner, valueDefault, out);
        }
        if (type.coreType == CT_map && out.is<picojson::object>()) {
            const TypeInfo& value = *static_cast<const MapTypeInfo&>(type).valueType;
            if (!DefaultValueJson(value, valueDefault)) return;
            // Entries keep their keys, since a key is data: a record entry whose members all equal
            // the defaults stays as {}.
            for (auto& [name, member] : out.get<picojson::object>()) StripDefaults(value, valueDefault, member);
        }
    }
}

}  // namespace detail

}  // namespace VAzoreva

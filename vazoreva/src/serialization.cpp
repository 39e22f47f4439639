#include "vazoreva/serialization.h"

#include <stdexcept>

#include "vazoreva/json_document.h"
#include "vazoreva/json_writer.h"
#include "vazoreva/report.h"
#include "vokra_core/utils/file_utils.h"

namespace VAzoreva::detail {

namespace {

void ReportMalformed(const std::string& error) {
    VAZOREVA_REPORT("Attempting to parse malformed JSON.\n  error: %s\n", error.c_str());
}

// The JSON text of an object, written straight from its values; a value that JSON cannot hold
// (a non-finite number) ends here as a report and false. Misuse of the library and exhausted
// memory still propagate. emptyText: the text of a type that is not serialised.
bool BuildJsonText(const void* object, const TypeInfo& type, bool pretty, const char* emptyText, const char* path,
                   std::string& text) {
    if (type.IsDoNotSerialize()) {
        text = pretty ? std::string(emptyText) + '\n' : emptyText;
        return true;
    }
    JsonWriter writer(pretty);
    type.WriteJsonInner(object, writer);
    if (writer.Failed()) {
        if (path != nullptr) {
            VAZOREVA_REPORT("Failed to write JSON.\n  file: %s\n  error: %s\n", path, writer.GetFailure().c_str());
        } else {
            VAZOREVA_REPORT("Failed to write JSON.\n  error: %s\n", writer.GetFailure().c_str());
        }
        return false;
    }
    text = writer.TakeText();
    return true;
}

// The whole text is checked before the object changes; then the object is read from the parsed
// document, or from the value tree when the text is too long for a document. False with the
// parser's error text.
bool ParseAndRead(const char* begin, const char* end, void* object, const TypeInfo& type, DeserializeFlags flags,
                  int& issues, std::string& error) {
    if (static_cast<size_t>(end - begin) <= JsonDocument::kMaxTextSize) {
        JsonDocument document;
        if (!document.Parse(begin, end, error)) return false;
        type.ReadJson(document, 0, object, flags, issues);
        return true;
    }
    picojson::value value;
    if (!ParseJson(begin, end, value, error)) return false;
    type.Deserialize(value, object, flags, issues);
    return true;
}

}  // namespace

std::string SaveToJsonString(const void* object, const TypeInfo& type, bool pretty) {
    std::string text;
    if (!BuildJsonText(object, type, pretty, "null", nullptr, text)) return {};
    return text;
}

void LoadFromJsonString(void* object, const TypeInfo& type, const std::string& text, DeserializeFlags flags,
                        int& issues) {
    std::string error;
    if (!ParseAndRead(text.data(), text.data() + text.size(), object, type, flags, issues, error)) {
        ReportMalformed(error);
        ++issues;
    }
}

bool SaveToJsonFile(const void* object, const TypeInfo& type, const char* path, bool reportOpenFailure) {
    std::string text;
    if (!BuildJsonText(object, type, true, "{}", path, text)) return false;
    // The target is only ever replaced whole, so failing to open it and failing later are one
    // failure to write it.
    vokra::Error error;
    vokra::WriteFile(path, vokra::Span<const char>(text.data(), text.size()), error);
    if (!error.IsOK() && reportOpenFailure) VAZOREVA_REPORT("Failed to open JSON file for writing: %s", path);
    return error.IsOK();
}

bool LoadFromJsonFile(void* object, const TypeInfo& type, const char* path, DeserializeFlags flags, int& issues) {
    issues = 0;
    // As bytes: a zero byte inside is the parser's to report as malformed text.
    vokra::Error readError;
    const vokra::DynamicArray<char> text = vokra::ReadFileBytes(path, readError);
    if (!readError.IsOK()) {
        VAZOREVA_REPORT("Failed to open JSON file for reading: %s", path);
        issues = 1;
        return false;
    }
    std::string error;
    if (!ParseAndRead(text.data(), text.data() + text.size(), object, type, flags, issues, error)) {
        VAZOREVA_REPORT("Attempting to parse malformed JSON.\n  file: %s\n  error: %s\n", path, error.c_str());
        ++issues;
        return false;
    }
    const bool reporting = HasFlag(flags, DeserializeFlags::ReportMissingFields) ||
                           HasFlag(flags, DeserializeFlags::ReportUnknownFields);
    if (reporting && issues > 0) VAZOREVA_REPORT("%d issues detected while deserializing from JSON file: %s", issues, path);
    return true;
}

bool ToBytes(const void* object, const TypeInfo& type, StreamWriter& writer) {
    return type.SerializeToBytes(object, writer);
}

bool FromBytes(StreamReader& reader, void* object, const TypeInfo& type) {
    return type.DeserializeFromBytes(reader, object);
}

}  // namespace VAzoreva::detail


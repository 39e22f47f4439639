/*
 * Describes std::string to the type system: copying, JSON through a value tree or directly, binary
 * form and access to characters. The methods cast the untyped object pointer straight to
 * std::string, so a caller must pass exactly that type. The binary form is a length followed by
 * the bytes, shared with the other string kinds through string_bytes.h.
 */
#include <string>

#include "string_bytes.h"
#include "vazoreva/json_document.h"
#include "vazoreva/json_writer.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/type_builders.h"

namespace VAzoreva {

namespace {

class StdStringTypeInfo final : public StringTypeInfo {
public:
    void SetInner(const void* source, void* destination) const override {
        *static_cast<std::string*>(destination) = *static_cast<const std::string*>(source);
    }
    bool IsValidInner(const void*, const AttributeList&) const override { return true; }
    void SerializeInner(const void* object, picojson::value& out) const override {
        out = picojson::value(*static_cast<const std::string*>(object));
    }
    void WriteJsonInner(const void* object, detail::JsonWriter& writer) const override {
        writer.WriteString(*static_cast<const std::string*>(object));
    }
    // With picojson's default assertion, get throws std::runtime_error for a value that is not a
    // string; FieldTypeInfoImpl turns that into a report.
    void DeserializeInner(const picojson::value& in, void* object, DeserializeFlags, int&) const override {
        *static_cast<std::string*>(object) = in.get<std::string>();
    }
    void ReadJsonInner(const detail::JsonDocument& document, uint32_t index, void* object, DeserializeFlags flags,
                       int& issues) const override {
        // Other kinds take the base class's route, so that this method only has to deal with
        // strings.
        if (document[index].kind != detail::JsonKind::String) {
            TypeInfo::ReadJsonInner(document, index, object, flags, issues);
            return;
        }
        // Storage lent to GetString; it has to live until the assignment has copied the
        // characters.
        std::string decoded;
        *static_cast<std::string*>(object) = document.GetString(index, decoded);
    }
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override {
        return detail::WriteByteString(*static_cast<const std::string*>(object), writer);
    }
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override {
        return serde::bytes::Deserialize(reader, *static_cast<std::string*>(object));
    }
    std::string_view GetCharacters(const void* object) const override {
        return *static_cast<const std::string*>(object);
    }
    // The length is explicit, so zero bytes inside the text are kept.
    bool SetCharacters(void* object, const char* characters, size_t length) const override {
        static_cast<std::string*>(object)->assign(characters, length);
        return true;
    }
};

}  // namespace

namespace serde::bytes {

// False leaves out possibly holding part of the text, since bytes are read in steps straight into
// it.
bool Deserialize(StreamReader& reader, std::string& out) {
    uint64_t length = 0;
    if (!detail::ReadLength(reader, length)) return false;
    return detail::ReadAnnouncedBytes(reader, length, out);
}

}  // namespace serde::bytes

namespace detail {

const StringTypeInfo* MakeStdStringTypeInfo() {
    auto* info = new StdStringTypeInfo();
    InitLeafTypeInfo<std::string>(*info, CT_string, "string", "std::string");
    return info;
}

}  // namespace detail

}  // namespace VAzoreva

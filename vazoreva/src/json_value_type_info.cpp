/*
 * Lets a picojson::value be handled as a type of its own that holds any JSON as it stands. On the
 * JSON side the tree is copied or written unchanged; in the binary form it travels as compact
 * text, which the std::string type info writes and reads and ParseJson turns back into a tree.
 */
#include "vazoreva/json_value_type_info.h"

#include <string>

#include "vazoreva/json_writer.h"
#include "vazoreva/report.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/type_builders.h"

namespace VAzoreva {

namespace {

class PicojsonValueTypeInfoImpl final : public TypeInfo {
public:
    void SetInner(const void* source, void* destination) const override {
        *static_cast<picojson::value*>(destination) = *static_cast<const picojson::value*>(source);
    }
    // Any tree is valid, so the attributes are not consulted.
    bool IsValidInner(const void*, const AttributeList&) const override { return true; }
    void SerializeInner(const void* object, picojson::value& out) const override {
        out = *static_cast<const picojson::value*>(object);
    }
    // Writes straight from the stored tree, without the copy that SerializeInner makes.
    void WriteJsonInner(const void* object, detail::JsonWriter& writer) const override {
        writer.WriteValue(*static_cast<const picojson::value*>(object));
    }
    // Every kind of JSON is accepted, null included, so the issue count is left alone.
    void DeserializeInner(const picojson::value& in, void* object, DeserializeFlags, int&) const override {
        *static_cast<picojson::value*>(object) = in;
    }
    // As its compact text, in the std::string form.
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override {
        const std::string text = detail::WriteJson(*static_cast<const picojson::value*>(object), false);
        return GetTypeInfo<std::string>().SerializeToBytes(&text, writer);
    }
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override {
        std::string text;
        if (!GetTypeInfo<std::string>().DeserializeFromBytes(reader, &text)) return false;
        std::string error;
        // The object is assigned only when the parse succeeds, so malformed text leaves its old
        // value in place.
        if (!detail::ParseJson(text, *static_cast<picojson::value*>(object), error)) {
            VAZOREVA_REPORT("Attempting to parse malformed JSON.\n  error: %s\n", error.c_str());
            return false;
        }
        return true;
    }
};

}  // namespace

namespace detail {

const TypeInfo* MakePicojsonValueTypeInfo() {
    auto* info = new PicojsonValueTypeInfoImpl();
    InitLeafTypeInfo<picojson::value>(*info, CT_other, "picojson_value", "picojson_value");
    return info;
}

}  // namespace detail

}  // namespace VAzoreva

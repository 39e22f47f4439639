/*
 * Describes vokra::DynamicString to the type system as a string, so that it can be copied, written
 * and read as JSON, and streamed in binary. The methods receive untyped pointers and cast them, so
 * the object must be a constructed DynamicString. Text travels as pointer and size throughout,
 * without relying on a terminator. Binary reading has two paths, one straight from the reader's
 * memory and one through a temporary string.
 */
#include <utility>

#include "string_bytes.h"
#include "vazoreva/json_document.h"
#include "vazoreva/json_writer.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/type_builders.h"

namespace vokra {

namespace {

using VAzoreva::AttributeList;
using VAzoreva::DeserializeFlags;
using VAzoreva::StreamReader;
using VAzoreva::StreamWriter;

// Assignments keep the target's allocator; only construction takes the default one.
class StringTypeInfo final : public VAzoreva::StringTypeInfo {
public:
    void SetInner(const void* source, void* destination) const override {
        *static_cast<DynamicString*>(destination) = *static_cast<const DynamicString*>(source);
    }
    // Any content passes; the attributes are not consulted.
    bool IsValidInner(const void*, const AttributeList&) const override { return true; }
    void SerializeInner(const void* object, picojson::value& out) const override {
        const DynamicString& text = *static_cast<const DynamicString*>(object);
        out = picojson::value(std::string(text.data(), text.size()));
    }
    void WriteJsonInner(const void* object, VAzoreva::detail::JsonWriter& writer) const override {
        const DynamicString& text = *static_cast<const DynamicString*>(object);
        writer.WriteString({text.data(), text.size()});
    }
    void DeserializeInner(const picojson::value& in, void* object, DeserializeFlags, int&) const override {
        const std::string& text = in.get<std::string>();
        static_cast<DynamicString*>(object)->assign(text.data(), text.size());
    }
    void ReadJsonInner(const VAzoreva::detail::JsonDocument& document, uint32_t index, void* object,
                       DeserializeFlags flags, int& issues) const override {
        // Only string nodes are decoded here; the base reader deals with the other kinds and gets
        // the same flags and issue counter.
        if (document[index].kind != VAzoreva::detail::JsonKind::String) {
            VAzoreva::TypeInfo::ReadJsonInner(document, index, object, flags, issues);
            return;
        }
        // Must outlive the view below, which may refer to it, until assign has copied the
        // characters.
        std::string decoded;
        const std::string_view text = document.GetString(index, decoded);
        static_cast<DynamicString*>(object)->assign(text.data(), text.size());
    }
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override {
        const DynamicString& text = *static_cast<const DynamicString*>(object);
        return VAzoreva::detail::WriteByteString({text.data(), text.size()}, writer);
    }
    // The target changes only once every byte has arrived.
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override {
        uint64_t length = 0;
        if (!VAzoreva::detail::ReadLength(reader, length)) return false;
        DynamicString& target = *static_cast<DynamicString*>(object);
        // Bytes that lie in memory are all there already: they go straight into the target's
        // own block, which a stream of such records then reuses.
        if (length <= reader.GetNumBytesRemaining()) {
            // The check above keeps ReadInPlace from being asked for more than is left. A reader
            // that cannot tell reports SIZE_MAX and passes it, so a null result still has to fall
            // through to the general path.
            if (const uint8_t* bytes = reader.ReadInPlace(length)) {
                target.assign(reinterpret_cast<const char*>(bytes), length);
                return true;
            }
        }
        // A length beyond the remaining bytes also arrives here, and a failed read then discards
        // only this temporary.
        DynamicString received(GetDefaultAllocator());
        if (!VAzoreva::detail::ReadAnnouncedBytes(reader, length, received)) return false;
        // Takes the received block where the target's allocator is the same; copies otherwise.
        target = std::move(received);
        return true;
    }
    std::string_view GetCharacters(const void* object) const override {
        const DynamicString& text = *static_cast<const DynamicString*>(object);
        // The view refers to the string's own storage, so it holds only until the string is
        // changed or destroyed.
        return {text.data(), text.size()};
    }
    bool SetCharacters(void* object, const char* characters, size_t length) const override {
        static_cast<DynamicString*>(object)->assign(characters, length);
        return true;
    }
};

}  // namespace

namespace detail {

const VAzoreva::StringTypeInfo* MakeDynamicStringTypeInfo() {
    auto* info = new StringTypeInfo();
    // Registering it as CT_string lets code that switches on the core type treat it like other
    // strings; MinimumBinarySize, for instance, counts eight bytes for its length.
    VAzoreva::detail::InitLeafTypeInfo<DynamicString>(*info, VAzoreva::CT_string, "DynamicString",
                                                      "vokra::DynamicString");
    return info;
}

}  // namespace detail

}  // namespace vokra

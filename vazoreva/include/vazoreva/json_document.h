#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vazoreva/json_text.h"

namespace VAzoreva::detail {

enum class JsonKind : uint8_t { Null, False, True, Integer, Number, String, Array, Object };

// One value of a parsed document, in document order: a container is followed by its children
// (an object's as key, value, key, value ...), and `end` is the index just past the last of them.
struct JsonToken {
    // Of the value's first character (a string's opening quote).
    uint32_t offset;
    JsonKind kind;
    // A string that holds an escape, whose characters are not its raw bytes.
    bool escaped;
    union {
        int64_t integer;
        double number;
        // The raw bytes between the quotes.
        uint32_t length;
        struct {
            uint32_t end;
            uint32_t count;
        } children;
    };
};

// A JSON text checked whole by the parser (same acceptance and error texts as ParseJson) and
// held as a flat list of its values, so that readers walk it without a value tree: numbers are
// already converted the way the tree has them, strings stay in the text until asked for.
// The text must outlive the document.
class JsonDocument {
public:
    // Texts this long are left to the tree: offsets and counts are 32-bit.
    static constexpr size_t kMaxTextSize = UINT32_MAX;

    // The first complete value of [begin, end); text after it is ignored. False with the
    // parser's error text, exactly as ParseJson gives it.
    bool Parse(const char* begin, const char* end, std::string& error);

    const JsonToken& operator[](uint32_t index) const { return _tokens[index]; }
    // The index of the value after this one and everything inside it.
    uint32_t Next(uint32_t index) const {
        const JsonToken& token = _tokens[index];
        return token.kind == JsonKind::Array || token.kind == JsonKind::Object ? token.children.end : index + 1;
    }
    // A string's raw bytes; the characters themselves when it holds no escape.
    std::string_view RawString(uint32_t index) const {
        return {_begin + _tokens[index].offset + 1, _tokens[index].length};
    }
    // A string's characters: its raw bytes, or decoded into scratch when it holds an escape.
    std::string_view GetString(uint32_t index, std::string& scratch) const {
        if (!_tokens[index].escaped) return RawString(index);
        DecodeString(index, scratch);
        return scratch;
    }
    // The value as the tree parser gives it.
    picojson::value GetValue(uint32_t index) const;

private:
    void DecodeString(uint32_t index, std::string& out) const;

    const char* _begin = nullptr;
    const char* _end = nullptr;
    std::vector<JsonToken> _tokens;
};

}  // namespace VAzoreva::detail

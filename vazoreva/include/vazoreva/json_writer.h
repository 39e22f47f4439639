#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vazoreva/json_text.h"

namespace VAzoreva::detail {

// JSON text written token by token into one growing buffer, in the form WriteJson gives a value:
// compact (no whitespace) or pretty (two spaces per level, a final line feed from TakeText).
// A value that JSON cannot hold fails the writer with a message instead of throwing; the text of
// a failed writer means nothing.
class JsonWriter {
public:
    explicit JsonWriter(bool pretty) : _pretty(pretty) {}
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void WriteNull() { Append("null", 4); }
    void WriteBool(bool value) { value ? Append("true", 4) : Append("false", 5); }
    void WriteInt64(int64_t value);
    // Fails the writer with "json: !finite" for an infinity or a NaN.
    void WriteDouble(double value);
    void WriteString(std::string_view text);
    // A whole tree, at the current nesting level.
    void WriteValue(const picojson::value& value);

    // Members and elements: Begin, then before each one BeginElement or WriteKey (first says
    // whether it is the first), then End with whether there were none.
    void BeginArray() { BeginLevel('['); }
    void BeginElement(bool first);
    void EndArray(bool empty) { EndLevel(']', empty); }
    void BeginObject() { BeginLevel('{'); }
    void WriteKey(std::string_view key, bool first);
    void EndObject(bool empty) { EndLevel('}', empty); }

    void Fail(std::string message);
    bool Failed() const { return _failed; }
    const std::string& GetFailure() const { return _failure; }

    // The text so far (with the final line feed when pretty); the writer is left empty.
    std::string TakeText();

private:
    char* Reserve(size_t n) { return _size + n <= _capacity ? _text + _size : Grow(n); }
    char* Grow(size_t n);
    void Append(const char* text, size_t n);
    void Put(char c) { *Reserve(1) = c; ++_size; }
    void NewLine();
    void BeginLevel(char open);
    void EndLevel(char close, bool empty);

    // A malloc block, so that growing a large one moves pages instead of copying bytes, and
    // new room is not zero-filled first.
    char* _text = nullptr;
    size_t _capacity = 0;
    size_t _size = 0;
    int _depth = 0;
    bool _pretty;
    bool _failed = false;
    std::string _failure;
};

}  // namespace VAzoreva::detail

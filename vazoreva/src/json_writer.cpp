/*
 * Builds JSON text in one buffer that grows with realloc. The writing methods reserve room for the
 * longest output they may produce, write into it directly and then advance _size to the end of
 * what was written. WriteValue walks a picojson tree through the same calls for levels, elements
 * and keys that write single pieces, while _depth drives the indentation of pretty text. A failure
 * is recorded and not thrown, so writing carries on after it.
 */
#include "vazoreva/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "vazoreva/double_text.h"

namespace VAzoreva::detail {

namespace {

// The bytes a JSON string cannot hold as they are: the quote, the backslash and the control
// bytes with 0x7f; '/' and bytes above 0x7f stay unescaped, which the type-description hash
// depends on.
bool NeedsEscape(unsigned char byte) {
    return byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7f;
}

// Short escapes where JSON has one, \u00XX for the other bytes. Returns the length written.
size_t Escape(unsigned char byte, char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    char shortForm = 0;
    switch (byte) {
        case '"': shortForm = '"'; break;
        case '\\': shortForm = '\\'; break;
        case '\b': shortForm = 'b'; break;
        case '\f': shortForm = 'f'; break;
        case '\n': shortForm = 'n'; break;
        case '\r': shortForm = 'r'; break;
        case '\t': shortForm = 't'; break;
        default: break;
    }
    out[0] = '\\';
    if (shortForm != 0) {
        out[1] = shortForm;
        return 2;
    }
    std::memcpy(out + 1, "u00", 3);
    out[4] = kHex[byte >> 4];
    out[5] = kHex[byte & 0xf];
    return 6;
}

}  // namespace

JsonWriter::~JsonWriter() { std::free(_text); }

// Grows by half, or to what n needs plus 256 bytes if that is more: capacity 1000, size 990 and n
// 24 give max(1500, 1270) = 1500. The block may move, so pointers into the text from before the
// call are no longer usable.
char* JsonWriter::Grow(size_t n) {
    const size_t capacity = std::max(_capacity + _capacity / 2, _size + n + 256);
    char* grown = static_cast<char*>(std::realloc(_text, capacity));
    // When realloc fails the old block stays allocated and _text still points to it, so the
    // destructor frees it.
    if (grown == nullptr) throw std::bad_alloc();
    _text = grown;
    _capacity = capacity;
    return _text + _size;
}

// The source must not lie in the writer's own buffer, since Reserve may move that before the copy.
void JsonWriter::Append(const char* text, size_t n) {
    std::memcpy(Reserve(n), text, n);
    _size += n;
}

void JsonWriter::WriteInt64(int64_t value) {
    // The longest int64 text, -9223372036854775808, has 20 characters, so to_chars cannot run out
    // of room.
    char* out = Reserve(24);
    _size = static_cast<size_t>(std::to_chars(out, out + 24, value).ptr - _text);
}

// Integral doubles below 2^53 as plain digits, others with 17 significant digits (the %.17g
// form, with '.' whatever the locale).
void JsonWriter::WriteDouble(double value) {
    if (!std::isfinite(value)) {
        Fail("json: !finite");
        return;
    }
    // Below 2^53 the integral values are exactly those that survive the round trip through
    // int64; their digits are those of the integer, with the sign of -0.
    if (std::fabs(value) < 9007199254740992.0) {
        // The bound also keeps the cast within the int64 range. 3.0 comes back equal and is
        // written as 3; 2.5 is cut to 2, differs and goes on to the 17-digit form.
        const auto integral = static_cast<int64_t>(value);
        if (static_cast<double>(integral) == value) {
            if (integral == 0 && std::signbit(value)) Put('-');
            WriteInt64(integral);
            return;
        }
    }
    char* out = Reserve(kDouble17Room);
    _size = static_cast<size_t>(FormatDouble17(value, out) - _text);
}

void JsonWriter::WriteString(std::string_view text) {
    Put('"');
    const char* run = text.data();
    const char* const end = run + text.size();
    while (run != end) {
        const char* plainEnd = run;
        while (plainEnd != end && !NeedsEscape(static_cast<unsigned char>(*plainEnd))) ++plainEnd;
        // The run may be empty, as between two escapes in a row.
        Append(run, static_cast<size_t>(plainEnd - run));
        if (plainEnd == end) break;
        // Six bytes is the longest escape; _size advances only by the two or six actually written.
        _size += Escape(static_cast<unsigned char>(*plainEnd), Reserve(6));
        run = plainEnd + 1;
    }
    Put('"');
}

void JsonWriter::WriteValue(const picojson::value& value) {
    if (value.is<picojson::array>()) {
        const picojson::array& array = value.get<picojson::array>();
        BeginArray();
        for (size_t i = 0; i < array.size(); ++i) {
            BeginElement(i == 0);
            WriteValue(array[i]);
        }
        EndArray(array.empty());
    } else if (value.is<picojson::object>()) {
        const picojson::object& object = value.get<picojson::object>();
        BeginObject();
        bool first = true;
        for (const auto& [key, member] : object) {
            WriteKey(key, first);
            first = false;
            WriteValue(member);
        }
        EndObject(object.empty());
    } else if (value.is<std::string>()) {
        // The integer test has to stay ahead of the double test: picojson's is<double> is also
        // true for an int64, and 9007199254740993 read as a double would lose its last digit.
        WriteString(value.get<std::string>());
    } else if (value.is<int64_t>()) {
        WriteInt64(value.get<int64_t>());
    } else if (value.is<double>()) {
        WriteDouble(value.get<double>());
    } else if (value.is<bool>()) {
        WriteBool(value.get<bool>());
    } else {
        WriteNull();
    }
}

void JsonWriter::NewLine() {
    const size_t indent = static_cast<size_t>(_depth) * 2;
    char* out = Reserve(indent + 1);
    out[0] = '\n';
    std::memset(out + 1, ' ', indent);
    _size += indent + 1;
}

void JsonWriter::BeginLevel(char open) {
    Put(open);
    ++_depth;
}

void JsonWriter::EndLevel(char close, bool empty) {
    // The depth drops first, so the closing bracket lines up with the line that opened the level.
    // An empty level stays on one line, as [] or {}.
    --_depth;
    if (_pretty && !empty) NewLine();
    Put(close);
}

void JsonWriter::BeginElement(bool first) {
    // The comma goes in front of each element but the first, so none is left before the closing
    // bracket.
    if (!first) Put(',');
    if (_pretty) NewLine();
}

void JsonWriter::WriteKey(std::string_view key, bool first) {
    BeginElement(first);
    WriteString(key);
    _pretty ? Append(": ", 2) : Put(':');
}

void JsonWriter::Fail(std::string message) {
    // The first failure is the one kept; later messages are dropped.
    if (_failed) return;
    _failed = true;
    _failure = std::move(message);
}

std::string JsonWriter::TakeText() {
    if (_pretty) Put('\n');
    std::string text(_text, _size);
    // Only the size is reset: the buffer and its capacity stay for the next text.
    _size = 0;
    return text;
}

}  // namespace VAzoreva::detail

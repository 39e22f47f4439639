#include "json_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <system_error>
#include <utility>
#include <vector>

#include "vazoreva/json_document.h"

namespace VAzoreva::detail {

namespace {

// The characters a number's run is made of: digits and signs, and those that stop an integer.
constexpr uint8_t kNumberCharacter = 1;
constexpr uint8_t kNotIntegral = 2;

constexpr std::array<uint8_t, 256> MakeNumberCharacters() {
    std::array<uint8_t, 256> table{};
    for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = kNumberCharacter;
    table['+'] = table['-'] = kNumberCharacter;
    table['.'] = table['e'] = table['E'] = kNumberCharacter | kNotIntegral;
    return table;
}

constexpr std::array<uint8_t, 256> kNumberCharacters = MakeNumberCharacters();

// A minus sign or none, then 1 to 18 digits: what from_chars reads the same, without its
// generality and with no overflow possible. False for anything else, left to from_chars.
bool ShortInteger(const char* first, const char* last, int64_t& value) {
    const bool negative = first != last && *first == '-';
    const char* digits = negative ? first + 1 : first;
    if (digits == last || last - digits > 18) return false;
    int64_t magnitude = 0;
    for (const char* p = digits; p != last; ++p) {
        if (*p < '0' || *p > '9') return false;
        magnitude = magnitude * 10 + (*p - '0');
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

// strtod in the C locale, for the rare text from_chars gives no value for: beyond the double
// range, where strtod gives an infinity or a (signed) zero.
double ParseOutOfRange(const char* first, const char* last) {
    static const locale_t s_cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string text(first, last);
    return strtod_l(text.c_str(), nullptr, s_cLocale);
}

// Builds the picojson tree of the value.
class TreeBuilder {
public:
    using Slot = picojson::value*;
    using StringSink = std::string;
    using ArrayScope = picojson::array*;
    using ObjectScope = picojson::object*;

    // Where the keys that objects repeat go, or null.
    explicit TreeBuilder(std::vector<std::string>* repeatedKeys = nullptr) : _repeatedKeys(repeatedKeys) {}

    void Null(Slot slot, const char*) { *slot = picojson::value(); }
    void Bool(Slot slot, bool value, const char*) { *slot = picojson::value(value); }
    void Integer(Slot slot, int64_t value, const char*) { *slot = picojson::value(value); }
    void Number(Slot slot, double value, const char*) { *slot = picojson::value(value); }
    std::string& BeginString(Slot slot, const char*) {
        *slot = picojson::value(picojson::string_type, false);
        return slot->get<std::string>();
    }
    void EndString(const std::string&, const char*, const char*) {}

    ArrayScope BeginArray(Slot slot, const char*) {
        *slot = picojson::value(picojson::array_type, false);
        return &slot->get<picojson::array>();
    }
    Slot Element(ArrayScope array) { return &array->emplace_back(); }
    void EndArray(ArrayScope) {}

    ObjectScope BeginObject(Slot slot, const char*) {
        *slot = picojson::value(picojson::object_type, false);
        return &slot->get<picojson::object>();
    }
    std::string& BeginKey(ObjectScope, const char*) {
        _key.clear();
        return _key;
    }
    // A repeated key keeps its place and takes the last value, as picojson's operator[] does.
    // Members written by our own writer come in key order, so the end is the usual place.
    Slot Member(ObjectScope object) {
        const size_t before = object->size();
        const auto member = object->try_emplace(object->end(), std::move(_key));
        if (object->size() == before && _repeatedKeys != nullptr) _repeatedKeys->push_back(member->first);
        return &member->second;
    }
    void EndObject(ObjectScope) {}

private:
    std::string _key;
    std::vector<std::string>* _repeatedKeys;
};

// Lists the values as tokens; strings are only checked, their characters stay in the text.
class TapeBuilder {
public:
    struct Slot {};
    // An escape is the only thing that puts a single character out.
    struct StringSink {
        void append(const char*, const char*) {}
        void push_back(char) { escaped = true; }
        bool escaped = false;
    };
    using ArrayScope = uint32_t;
    using ObjectScope = uint32_t;

    TapeBuilder(const char* begin, std::vector<JsonToken>& tokens) : _begin(begin), _tokens(tokens) {}

    void Null(Slot, const char* at) { Push(JsonKind::Null, at); }
    void Bool(Slot, bool value, const char* at) { Push(value ? JsonKind::True : JsonKind::False, at); }
    void Integer(Slot, int64_t value, const char* at) { _tokens[Push(JsonKind::Integer, at)].integer = value; }
    void Number(Slot, double value, const char* at) { _tokens[Push(JsonKind::Number, at)].number = value; }
    StringSink& BeginString(Slot, const char* at) { return BeginText(at); }
    void EndString(const StringSink& sink, const char* first, const char* last) {
        JsonToken& token = _tokens[_string];
        token.escaped = sink.escaped;
        token.length = static_cast<uint32_t>(last - first);
    }

    ArrayScope BeginArray(Slot, const char* at) { return Push(JsonKind::Array, at); }
    Slot Element(ArrayScope array) {
        ++_tokens[array].children.count;
        return {};
    }
    void EndArray(ArrayScope array) { _tokens[array].children.end = static_cast<uint32_t>(_tokens.size()); }

    ObjectScope BeginObject(Slot, const char* at) { return Push(JsonKind::Object, at); }
    StringSink& BeginKey(ObjectScope, const char* at) { return BeginText(at); }
    Slot Member(ObjectScope object) {
        ++_tokens[object].children.count;
        return {};
    }
    void EndObject(ObjectScope object) { _tokens[object].children.end = static_cast<uint32_t>(_tokens.size()); }

private:
    uint32_t Push(JsonKind kind, const char* at) {
        JsonToken& token = _tokens.emplace_back();
        token.offset = static_cast<uint32_t>(at - _begin);
        token.kind = kind;
        token.escaped = false;
        token.children = {0, 0};
        return static_cast<uint32_t>(_tokens.size() - 1);
    }
    StringSink& BeginText(const char* at) {
        _string = Push(JsonKind::String, at);
        _sink = StringSink();
        return _sink;
    }

    const char* _begin;
    std::vector<JsonToken>& _tokens;
    uint32_t _string = 0;
    StringSink _sink;
};

// The cursor keeps picojson's state: _cur is the last character handed out while _consumed,
// else the next one to hand out; an error names the rest of the line from there. The grammar
// is one, whatever the builder makes of it.
template <typename Builder>
class Parser {
public:
    using Slot = typename Builder::Slot;

    Parser(const char* begin, const char* end, Builder& builder)
        : _begin(begin), _cur(begin), _end(end), _builder(builder) {}

    bool Value(Slot slot, size_t depth);
    // Whether only whitespace follows what was read.
    bool AtEnd() {
        SkipWhitespace();
        return Next() == _end;
    }
    bool NotFinite() const { return _notFinite; }
    bool TooDeep() const { return _tooDeep; }
    std::string SyntaxError();
    std::string DepthError(size_t maxDepth) const;
    template <typename Sink>
    bool String(Sink& out);

private:
    int Get() {
        if (_consumed) ++_cur;
        if (_cur == _end) {
            _consumed = false;
            return -1;
        }
        _consumed = true;
        return static_cast<unsigned char>(*_cur);
    }
    void Unget() { _consumed = false; }
    const char* Next() const { return _consumed ? _cur + 1 : _cur; }
    // The characters before p have been handed out, the last one is current.
    void ConsumeUpTo(const char* p) {
        _cur = p - 1;
        _consumed = true;
    }
    void SkipWhitespace();
    bool Expect(int expected);
    bool Match(const char* pattern);
    int QuadHex();
    template <typename Sink>
    bool Codepoint(Sink& out);
    bool Number(Slot slot);
    bool Array(Slot slot, size_t depth);
    bool Object(Slot slot, size_t depth);

    const char* _begin;
    const char* _cur;
    const char* _end;
    Builder& _builder;
    bool _consumed = false;
    bool _notFinite = false;
    bool _tooDeep = false;
};

template <typename Builder>
void Parser<Builder>::SkipWhitespace() {
    const char* p = Next();
    while (p != _end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    _cur = p;
    _consumed = false;
}

template <typename Builder>
bool Parser<Builder>::Expect(int expected) {
    SkipWhitespace();
    if (Get() != expected) {
        Unget();
        return false;
    }
    return true;
}

template <typename Builder>
bool Parser<Builder>::Match(const char* pattern) {
    for (; *pattern != '\0'; ++pattern) {
        if (Get() != static_cast<unsigned char>(*pattern)) {
            Unget();
            return false;
        }
    }
    return true;
}

template <typename Builder>
int Parser<Builder>::QuadHex() {
    int code = 0;
    for (int i = 0; i < 4; ++i) {
        int hex = Get();
        if (hex == -1) return -1;
        if (hex >= '0' && hex <= '9') {
            hex -= '0';
        } else if (hex >= 'A' && hex <= 'F') {
            hex -= 'A' - 0xa;
        } else if (hex >= 'a' && hex <= 'f') {
            hex -= 'a' - 0xa;
        } else {
            Unget();
            return -1;
        }
        code = code * 16 + hex;
    }
    return code;
}

// \uXXXX (after the u) as UTF-8; a high surrogate must be followed by \u and a low one.
template <typename Builder>
template <typename Sink>
bool Parser<Builder>::Codepoint(Sink& out) {
    int code = QuadHex();
    if (code == -1) return false;
    if (code >= 0xd800 && code <= 0xdfff) {
        if (code >= 0xdc00) return false;
        if (Get() != '\\' || Get() != 'u') {
            Unget();
            return false;
        }
        const int second = QuadHex();
        if (!(second >= 0xdc00 && second <= 0xdfff)) return false;
        code = (((code - 0xd800) << 10) | ((second - 0xdc00) & 0x3ff)) + 0x10000;
    }
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
        return true;
    }
    if (code < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (code >> 6)));
    } else {
        if (code < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | (code >> 12)));
        } else {
            out.push_back(static_cast<char>(0xf0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
        }
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    }
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    return true;
}

// After the opening quote. Runs of plain bytes are copied at once.
template <typename Builder>
template <typename Sink>
bool Parser<Builder>::String(Sink& out) {
    while (true) {
        const char* p = Next();
        const char* const run = p;
        while (p != _end && static_cast<unsigned char>(*p) >= ' ' && *p != '"' && *p != '\\') ++p;
        out.append(run, p);
        if (p == _end || static_cast<unsigned char>(*p) < ' ') {
            // The end or a control byte: handed out and taken back.
            _cur = p;
            _consumed = false;
            return false;
        }
        ConsumeUpTo(p + 1);
        if (*p == '"') return true;
        const int escaped = Get();
        switch (escaped) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u':
                if (!Codepoint(out)) return false;
                break;
            default: return false;
        }
    }
}

// The longest run of number characters must be a whole int64 (else a whole double); a double
// beyond the range is not finite and refused.
template <typename Builder>
bool Parser<Builder>::Number(Slot slot) {
    const char* const first = Next();
    const char* last = first;
    uint8_t seen = 0;
    for (; last != _end; ++last) {
        const uint8_t kind = kNumberCharacters[static_cast<unsigned char>(*last)];
        if (kind == 0) break;
        seen |= kind;
    }
    _cur = last;
    _consumed = false;
    // A fraction or an exponent stops the integer reader before the end of the run.
    if ((seen & kNotIntegral) == 0) {
        int64_t integer = 0;
        if (ShortInteger(first, last, integer)) {
            _builder.Integer(slot, integer, first);
            return true;
        }
        const auto asInteger = std::from_chars(first, last, integer);
        if (asInteger.ec == std::errc() && asInteger.ptr == last) {
            _builder.Integer(slot, integer, first);
            return true;
        }
    }
    double number = 0;
    const auto asDouble = std::from_chars(first, last, number);
    if (asDouble.ptr != last) return false;
    if (asDouble.ec == std::errc::result_out_of_range) {
        number = ParseOutOfRange(first, last);
    } else if (asDouble.ec != std::errc()) {
        return false;
    }
    if (!std::isfinite(number)) {
        _notFinite = true;
        return false;
    }
    _builder.Number(slot, number, first);
    return true;
}

template <typename Builder>
bool Parser<Builder>::Array(Slot slot, size_t depth) {
    if (depth == 0) {
        _tooDeep = true;
        return false;
    }
    const auto array = _builder.BeginArray(slot, _cur);
    if (!Expect(']')) {
        do {
            if (!Value(_builder.Element(array), depth - 1)) return false;
        } while (Expect(','));
        if (!Expect(']')) return false;
    }
    _builder.EndArray(array);
    return true;
}

template <typename Builder>
bool Parser<Builder>::Object(Slot slot, size_t depth) {
    if (depth == 0) {
        _tooDeep = true;
        return false;
    }
    const auto object = _builder.BeginObject(slot, _cur);
    if (!Expect('}')) {
        do {
            if (!Expect('"')) return false;
            const char* const quote = _cur;
            auto& key = _builder.BeginKey(object, quote);
            if (!String(key)) return false;
            _builder.EndString(key, quote + 1, _cur);
            if (!Expect(':') || !Value(_builder.Member(object), depth - 1)) return false;
        } while (Expect(','));
        if (!Expect('}')) return false;
    }
    _builder.EndObject(object);
    return true;
}

template <typename Builder>
bool Parser<Builder>::Value(Slot slot, size_t depth) {
    SkipWhitespace();
    const int ch = Get();
    const char* const at = _cur;
    switch (ch) {
        case 'n':
            if (!Match("ull")) return false;
            _builder.Null(slot, at);
            return true;
        case 'f':
            if (!Match("alse")) return false;
            _builder.Bool(slot, false, at);
            return true;
        case 't':
            if (!Match("rue")) return false;
            _builder.Bool(slot, true, at);
            return true;
        case '"': {
            auto& text = _builder.BeginString(slot, at);
            if (!String(text)) return false;
            _builder.EndString(text, at + 1, _cur);
            return true;
        }
        case '[': return Array(slot, depth);
        case '{': return Object(slot, depth);
        default:
            if ((ch >= '0' && ch <= '9') || ch == '-') {
                Unget();
                return Number(slot);
            }
            Unget();
            return false;
    }
}

template <typename Builder>
std::string Parser<Builder>::DepthError(size_t maxDepth) const {
    int line = 1;
    for (const char* p = _begin; p != _cur; ++p) line += *p == '\n' ? 1 : 0;
    char text[96];
    std::snprintf(text, sizeof(text), "arrays and objects nest deeper than %zu levels at line %d", maxDepth, line);
    return text;
}

template <typename Builder>
std::string Parser<Builder>::SyntaxError() {
    int line = 1;
    for (const char* p = _begin; p != _cur; ++p) line += *p == '\n' ? 1 : 0;
    char text[64];
    std::snprintf(text, sizeof(text), "syntax error at line %d near: ", line);
    std::string error = text;
    while (true) {
        const int ch = Get();
        if (ch == -1 || ch == '\n') break;
        if (ch >= ' ') error.push_back(static_cast<char>(ch));
    }
    return error;
}

// whole: the value must be all of the text but whitespace.
template <typename Builder>
bool ParseWith(const char* begin, const char* end, size_t maxDepth, Builder& builder, typename Builder::Slot slot,
               std::string& error, bool whole = false) {
    Parser<Builder> parser(begin, end, builder);
    if (parser.Value(slot, maxDepth) && (!whole || parser.AtEnd())) return true;
    error = parser.NotFinite() ? "json: !finite" : parser.TooDeep() ? parser.DepthError(maxDepth) : parser.SyntaxError();
    return false;
}

}  // namespace

bool ParseJsonValue(const char* begin, const char* end, size_t maxDepth, picojson::value& out, std::string& error) {
    TreeBuilder builder;
    return ParseWith(begin, end, maxDepth, builder, &out, error);
}

bool ParseWholeJsonValue(const char* begin, const char* end, size_t maxDepth, picojson::value& out,
                         std::string& error, std::vector<std::string>& repeatedKeys) {
    TreeBuilder builder(&repeatedKeys);
    return ParseWith(begin, end, maxDepth, builder, &out, error, true);
}

bool JsonDocument::Parse(const char* begin, const char* end, std::string& error) {
    _begin = begin;
    _end = end;
    _tokens.clear();
    // About one value in eight bytes of the usual records, but no more up front than a text of
    // long strings could need: growing past it is cheap enough.
    constexpr size_t kMaxReserved = size_t{1} << 20;
    _tokens.reserve(std::min(static_cast<size_t>(end - begin) / 8 + 1, kMaxReserved));
    TapeBuilder builder(begin, _tokens);
    return ParseWith(begin, end, kMaxJsonDepth, builder, TapeBuilder::Slot{}, error);
}

// The text was checked whole when parsed, so the string's bytes are a complete JSON string.
void JsonDocument::DecodeString(uint32_t index, std::string& out) const {
    out.clear();
    TreeBuilder unused;
    Parser<TreeBuilder> parser(_begin + _tokens[index].offset + 1, _end, unused);
    parser.String(out);
}

picojson::value JsonDocument::GetValue(uint32_t index) const {
    picojson::value value;
    std::string error;
    ParseJsonValue(_begin + _tokens[index].offset, _end, kMaxJsonDepth, value, error);
    return value;
}

}  // namespace VAzoreva::detail

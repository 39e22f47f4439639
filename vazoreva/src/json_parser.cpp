#include "json_parser.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <system_error>
#include <utility>

namespace VAzoreva::detail {

namespace {

bool IsNumberCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '.';
}

// strtod in the C locale, for the rare text from_chars gives no value for: beyond the double
// range, where strtod gives an infinity or a (signed) zero.
double ParseOutOfRange(const char* first, const char* last) {
    static const locale_t s_cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string text(first, last);
    return strtod_l(text.c_str(), nullptr, s_cLocale);
}

// The cursor keeps picojson's state: _cur is the last character handed out while _consumed,
// else the next one to hand out; an error names the rest of the line from there.
class Parser {
public:
    Parser(const char* begin, const char* end) : _begin(begin), _cur(begin), _end(end) {}

    bool Value(picojson::value& out, size_t depth);
    bool NotFinite() const { return _notFinite; }
    std::string SyntaxError();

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
    bool Codepoint(std::string& out);
    bool String(std::string& out);
    bool Number(picojson::value& out);
    bool Array(picojson::value& out, size_t depth);
    bool Object(picojson::value& out, size_t depth);

    const char* _begin;
    const char* _cur;
    const char* _end;
    bool _consumed = false;
    bool _notFinite = false;
};

void Parser::SkipWhitespace() {
    const char* p = Next();
    while (p != _end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    _cur = p;
    _consumed = false;
}

bool Parser::Expect(int expected) {
    SkipWhitespace();
    if (Get() != expected) {
        Unget();
        return false;
    }
    return true;
}

bool Parser::Match(const char* pattern) {
    for (; *pattern != '\0'; ++pattern) {
        if (Get() != static_cast<unsigned char>(*pattern)) {
            Unget();
            return false;
        }
    }
    return true;
}

int Parser::QuadHex() {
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
bool Parser::Codepoint(std::string& out) {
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
bool Parser::String(std::string& out) {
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
bool Parser::Number(picojson::value& out) {
    const char* const first = Next();
    const char* last = first;
    while (last != _end && IsNumberCharacter(*last)) ++last;
    _cur = last;
    _consumed = false;
    int64_t integer = 0;
    const auto asInteger = std::from_chars(first, last, integer);
    if (asInteger.ec == std::errc() && asInteger.ptr == last) {
        out = picojson::value(integer);
        return true;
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
    out = picojson::value(number);
    return true;
}

bool Parser::Array(picojson::value& out, size_t depth) {
    if (depth == 0) return false;
    out = picojson::value(picojson::array_type, false);
    picojson::array& array = out.get<picojson::array>();
    if (Expect(']')) return true;
    do {
        array.emplace_back();
        if (!Value(array.back(), depth - 1)) return false;
    } while (Expect(','));
    return Expect(']');
}

// A repeated key keeps its place and takes the last value, as picojson's operator[] does.
bool Parser::Object(picojson::value& out, size_t depth) {
    if (depth == 0) return false;
    out = picojson::value(picojson::object_type, false);
    picojson::object& object = out.get<picojson::object>();
    if (Expect('}')) return true;
    do {
        std::string key;
        if (!Expect('"') || !String(key) || !Expect(':')) return false;
        // Members written by our own writer come in key order, so the end is the usual place.
        const auto member = object.try_emplace(object.end(), std::move(key));
        if (!Value(member->second, depth - 1)) return false;
    } while (Expect(','));
    return Expect('}');
}

bool Parser::Value(picojson::value& out, size_t depth) {
    SkipWhitespace();
    const int ch = Get();
    switch (ch) {
        case 'n':
            if (!Match("ull")) return false;
            out = picojson::value();
            return true;
        case 'f':
            if (!Match("alse")) return false;
            out = picojson::value(false);
            return true;
        case 't':
            if (!Match("rue")) return false;
            out = picojson::value(true);
            return true;
        case '"':
            out = picojson::value(picojson::string_type, false);
            return String(out.get<std::string>());
        case '[': return Array(out, depth);
        case '{': return Object(out, depth);
        default:
            if ((ch >= '0' && ch <= '9') || ch == '-') {
                Unget();
                return Number(out);
            }
            Unget();
            return false;
    }
}

std::string Parser::SyntaxError() {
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

}  // namespace

bool ParseJsonValue(const char* begin, const char* end, size_t maxDepth, picojson::value& out, std::string& error) {
    Parser parser(begin, end);
    if (parser.Value(out, maxDepth)) return true;
    error = parser.NotFinite() ? "json: !finite" : parser.SyntaxError();
    return false;
}

}  // namespace VAzoreva::detail

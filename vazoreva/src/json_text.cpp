#include "vazoreva/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace VAzoreva::detail {

namespace {

constexpr const char* kNotFinite = "json: !finite";

void AppendEscaped(const std::string& text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7f) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xf];
                } else {
                    out += c;
                }
            }
        }
    }
    out += '"';
}

// Integral doubles below 2^53 as plain digits, others with 17 significant digits; to_chars is
// locale-independent, so the separator is always '.'.
void AppendDouble(double value, std::string& out) {
    char buffer[64];
    double integral = 0;
    const bool plain = std::fabs(value) < 9007199254740992.0 && std::modf(value, &integral) == 0;
    const auto result = plain ? std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 0)
                              : std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 17);
    out.append(buffer, result.ptr);
}

void AppendInt64(int64_t value, std::string& out) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, result.ptr);
}

void AppendIndent(int level, std::string& out) {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
}

// level < 0: compact.
void AppendValue(const picojson::value& value, int level, std::string& out) {
    const int inner = level < 0 ? -1 : level + 1;
    if (value.is<picojson::array>()) {
        const picojson::array& array = value.get<picojson::array>();
        out += '[';
        for (size_t i = 0; i < array.size(); ++i) {
            if (i != 0) out += ',';
            if (inner >= 0) AppendIndent(inner, out);
            AppendValue(array[i], inner, out);
        }
        if (inner >= 0 && !array.empty()) AppendIndent(level, out);
        out += ']';
    } else if (value.is<picojson::object>()) {
        const picojson::object& object = value.get<picojson::object>();
        out += '{';
        bool first = true;
        for (const auto& [key, member] : object) {
            if (!first) out += ',';
            first = false;
            if (inner >= 0) AppendIndent(inner, out);
            AppendEscaped(key, out);
            out += ':';
            if (inner >= 0) out += ' ';
            AppendValue(member, inner, out);
        }
        if (inner >= 0 && !object.empty()) AppendIndent(level, out);
        out += '}';
    } else if (value.is<std::string>()) {
        AppendEscaped(value.get<std::string>(), out);
    } else if (value.is<int64_t>()) {
        AppendInt64(value.get<int64_t>(), out);
    } else if (value.is<double>()) {
        AppendDouble(value.get<double>(), out);
    } else if (value.is<bool>()) {
        out += value.get<bool>() ? "true" : "false";
    } else {
        out += "null";
    }
}

// picojson's own context limits the nesting of arrays but not of objects, so a document of
// nested objects would still recurse without bound; this one counts both.
class DepthLimitedContext {
public:
    DepthLimitedContext(picojson::value* out, size_t depth) : _out(out), _depth(depth) {}
    DepthLimitedContext(const DepthLimitedContext&) = delete;
    DepthLimitedContext& operator=(const DepthLimitedContext&) = delete;

    bool set_null() {
        *_out = picojson::value();
        return true;
    }
    bool set_bool(bool value) {
        *_out = picojson::value(value);
        return true;
    }
    bool set_int64(int64_t value) {
        *_out = picojson::value(value);
        return true;
    }
    bool set_number(double value) {
        *_out = picojson::value(value);
        return true;
    }
    template <typename Iter>
    bool parse_string(picojson::input<Iter>& in) {
        *_out = picojson::value(picojson::string_type, false);
        return picojson::_parse_string(_out->get<std::string>(), in);
    }
    bool parse_array_start() { return Enter(picojson::array_type); }
    template <typename Iter>
    bool parse_array_item(picojson::input<Iter>& in, size_t) {
        picojson::array& array = _out->get<picojson::array>();
        array.emplace_back();
        DepthLimitedContext inner(&array.back(), _depth);
        return picojson::_parse(inner, in);
    }
    bool parse_array_stop(size_t) { return Leave(); }
    bool parse_object_start() { return Enter(picojson::object_type); }
    template <typename Iter>
    bool parse_object_item(picojson::input<Iter>& in, const std::string& key) {
        DepthLimitedContext inner(&_out->get<picojson::object>()[key], _depth);
        return picojson::_parse(inner, in);
    }
    bool parse_object_stop() { return Leave(); }

private:
    bool Enter(int type) {
        if (_depth == 0) return false;
        --_depth;
        *_out = picojson::value(type, false);
        return true;
    }
    bool Leave() {
        ++_depth;
        return true;
    }

    picojson::value* _out;
    size_t _depth;
};

}  // namespace

void AppendJson(const picojson::value& value, bool pretty, std::string& out) {
    AppendValue(value, pretty ? 0 : -1, out);
    if (pretty) out += '\n';
}

std::string WriteJson(const picojson::value& value, bool pretty) {
    std::string out;
    AppendJson(value, pretty, out);
    return out;
}

bool ParseJson(const char* begin, const char* end, picojson::value& out, std::string& error) {
    error.clear();
    picojson::value parsed;
    try {
        DepthLimitedContext context(&parsed, kMaxJsonDepth);
        picojson::_parse(context, begin, end, &error);
    } catch (const std::overflow_error&) {
        // picojson refuses an infinite number by throwing with an empty text.
        error = kNotFinite;
    }
    if (!error.empty()) return false;
    out = std::move(parsed);
    return true;
}

bool ParseJson(const std::string& text, picojson::value& out, std::string& error) {
    return ParseJson(text.data(), text.data() + text.size(), out, error);
}

picojson::value MakeJsonNumber(double value) {
    if (!std::isfinite(value)) throw std::overflow_error(kNotFinite);
    return picojson::value(value);
}

}  // namespace VAzoreva::detail

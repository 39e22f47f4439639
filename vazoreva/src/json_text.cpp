#include "vazoreva/json_text.h"

#include "vazoreva/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace VAzoreva::detail {

namespace {

constexpr const char* kNotFinite = "json: !finite";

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
    JsonWriter writer(pretty);
    writer.WriteValue(value);
    out += writer.TakeText();
}

std::string WriteJson(const picojson::value& value, bool pretty) {
    JsonWriter writer(pretty);
    writer.WriteValue(value);
    return writer.TakeText();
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

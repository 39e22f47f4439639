/*
 * Turns picojson values into text with JsonWriter and text back into values with the parser. Both
 * readers fill a local value and move it to out only on success, so a failed parse leaves out as
 * it was.
 */
#include "vazoreva/json_text.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "json_parser.h"
#include "vazoreva/json_writer.h"

namespace VAzoreva::detail {

namespace {

constexpr const char* kNotFinite = "json: !finite";

}  // namespace

std::string WriteJson(const picojson::value& value, bool pretty) {
    JsonWriter writer(pretty);
    writer.WriteValue(value);
    return writer.TakeText();
}

// Text after the first value is not looked at: "1 x" succeeds and gives 1.
bool ParseJson(const char* begin, const char* end, picojson::value& out, std::string& error) {
    error.clear();
    picojson::value parsed;
    if (!ParseJsonValue(begin, end, kMaxJsonDepth, parsed, error)) return false;
    out = std::move(parsed);
    return true;
}

// Keys found before a later syntax error stay in repeatedKeys, and nothing here clears the list
// beforehand.
bool ParseJsonDocument(const char* begin, const char* end, picojson::value& out, std::string& error,
                       std::vector<std::string>& repeatedKeys) {
    error.clear();
    picojson::value parsed;
    if (!ParseWholeJsonValue(begin, end, kMaxJsonDepth, parsed, error, repeatedKeys)) return false;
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

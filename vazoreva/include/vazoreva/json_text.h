#pragma once

#ifndef PICOJSON_USE_INT64
#error "picojson must be used with 64-bit integers: define PICOJSON_USE_INT64 for every module"
#endif
#include <picojson.h>

#include <cstddef>
#include <string>
#include <vector>

namespace VAzoreva::detail {

// The JSON text of a value. Compact: no whitespace. Pretty: two spaces per level and a final
// line feed. Object members come in byte order of their keys; '/' and bytes above 0x7f are
// written unescaped, which the type-description hash depends on.
std::string WriteJson(const picojson::value& value, bool pretty);

// Parses the first complete JSON value of [begin, end) into out; text after it is ignored.
// Nesting deeper than kMaxJsonDepth is refused, so a hostile document cannot exhaust the stack.
// A number that is not finite (1e999) is refused with the error "json: !finite". Returns false
// with the parser's error text in error.
constexpr size_t kMaxJsonDepth = 100;
bool ParseJson(const char* begin, const char* end, picojson::value& out, std::string& error);
bool ParseJson(const std::string& text, picojson::value& out, std::string& error);

// As ParseJson, for a document that is the whole text, as strict JSON readers take one: anything
// but whitespace after the value is a syntax error. Each key that an object repeats (the last
// value is kept) is appended to repeatedKeys, once for every repetition.
bool ParseJsonDocument(const char* begin, const char* end, picojson::value& out, std::string& error,
                       std::vector<std::string>& repeatedKeys);

// A JSON number; a value that is not finite raises std::overflow_error "json: !finite".
picojson::value MakeJsonNumber(double value);

}  // namespace VAzoreva::detail

#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vazoreva/json_text.h"

namespace VAzoreva::detail {

// Parses the first JSON value of [begin, end) into out, accepting what picojson accepts and
// failing where it fails, with its error text ("syntax error at line %d near: " and the rest of
// that line from where it stopped), or "json: !finite" for a number beyond the double range.
// Numbers are read with from_chars, so the result does not depend on the locale. Arrays and
// objects nest at most maxDepth deep; deeper nesting fails with "arrays and objects nest deeper
// than N levels at line L".
bool ParseJsonValue(const char* begin, const char* end, size_t maxDepth, picojson::value& out, std::string& error);

// The same for a value that must be the whole text: anything but whitespace after it is a syntax
// error there. Each key that an object repeats is appended to repeatedKeys; the last value is kept.
bool ParseWholeJsonValue(const char* begin, const char* end, size_t maxDepth, picojson::value& out,
                         std::string& error, std::vector<std::string>& repeatedKeys);

}  // namespace VAzoreva::detail

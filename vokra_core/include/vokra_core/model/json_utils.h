#pragma once

// Parsing of one JSON document for the model files. Each function returns a null value, changing
// nothing, when the error already holds a failure; a syntax error is logged on the Warning channel
// with the parser's text and recorded as "Failed to parse JSON stream.". The document is the whole
// text, as strict JSON readers take it: text after the first complete value other than whitespace
// is a syntax error. A key that an object repeats keeps its last value, after a Warning that names
// it (once per key). A number beyond the range of a double (1e999) is a syntax error like any
// other, so a file cannot make the load throw. A UTF-8 byte-order mark before the document is
// passed over.

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "vazoreva/json_text.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_core/utils/span.h"

namespace vokra {

namespace detail {

inline picojson::value ParseJsonText(const char* begin, const char* end, Error& error) {
    // Editors on some systems begin UTF-8 text with a byte-order mark, which JSON does not allow
    // and OBJ import passes over too.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (std::string_view(begin, static_cast<size_t>(end - begin)).starts_with(kByteOrderMark)) {
        begin += kByteOrderMark.size();
    }
    picojson::value value;
    std::string reason;
    std::vector<std::string> repeatedKeys;
    if (!VAzoreva::detail::ParseJsonDocument(begin, end, value, reason, repeatedKeys)) {
        VOKRA_LOG_WARNING("JSON parsing error: %s", reason.c_str());
        VOKRA_SET_ERROR(error, "Failed to parse JSON stream.");
        return picojson::value();
    }
    // Once per key, however many objects repeat it.
    std::sort(repeatedKeys.begin(), repeatedKeys.end());
    repeatedKeys.erase(std::unique(repeatedKeys.begin(), repeatedKeys.end()), repeatedKeys.end());
    for (const std::string& key : repeatedKeys) {
        VOKRA_LOG_WARNING("JSON object repeats the key \"%s\"; its last value is kept.", key.c_str());
    }
    return value;
}

}  // namespace detail

// The whole stream from its start, taken raw from its character buffer.
template <typename Stream>
picojson::value ParseJsonFromStream(Stream& stream, Error& error) {
    if (!error.IsOK()) return picojson::value();
    stream.seekg(0, std::ios::beg);
    const std::string text{std::istreambuf_iterator<char>(stream.rdbuf()), std::istreambuf_iterator<char>()};
    return detail::ParseJsonText(text.data(), text.data() + text.size(), error);
}

// Read through the core's file reading, which takes regular files only: a FIFO without a writer
// would hold an opening stream forever, and a directory has nothing to parse.
inline picojson::value ParseJsonFromFile(std::string_view path, Error& error) {
    if (!error.IsOK()) return picojson::value();
    Error readError;
    const DynamicArray<char> text = ReadFileBytes(std::filesystem::path(std::string(path)), readError);
    if (!readError.IsOK()) {
        VOKRA_SET_ERROR(error, "Unable to open file.");
        return picojson::value();
    }
    return detail::ParseJsonText(text.data(), text.data() + text.size(), error);
}

inline picojson::value ParseJsonFromString(Span<const char> text, Error& error) {
    if (!error.IsOK()) return picojson::value();
    std::istringstream stream(std::string(text.data, text.size));
    return ParseJsonFromStream(stream, error);
}

}  // namespace vokra

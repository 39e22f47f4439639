#include "vokra_core/utils/string_utils.h"

#include <cctype>
#include <optional>

#include "vokra_core/utils/debug_inl.h"

namespace vokra {
namespace {

template <typename Item>
std::string JoinItems(Span<const Item> items, std::string_view separator) {
    if (items.empty()) return {};
    size_t length = separator.size() * (items.size - 1);
    for (const Item& item : items) length += item.size();
    std::string result;
    result.reserve(length);
    result.append(items[0]);
    for (uint64_t i = 1; i < items.size; ++i) {
        result.append(separator);
        result.append(items[i]);
    }
    return result;
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

char LowerCase(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The character an escape inside quotes stands for, or nothing for an unsupported one.
std::optional<char> Unescape(char c) {
    switch (c) {
        case 'a': return '\a';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'v': return '\v';
        case '"':
        case '\'':
        case '\\': return c;
        default: return std::nullopt;
    }
}

// Only the first problem is kept; the escaped character is absent for a backslash at the end.
void ReportUnsupportedEscape(std::string& error, size_t backslashIndex, std::optional<char> escaped) {
    if (!error.empty()) return;
    error = "Unsupported escape sequence: \"\\";
    if (escaped) error += *escaped;
    error += Format("\" (index %zu)", backslashIndex);
}

}  // namespace

std::string Join(Span<const std::string_view> items, std::string_view separator) { return JoinItems(items, separator); }

std::string Join(Span<const std::string> items, std::string_view separator) { return JoinItems(items, separator); }

DynamicArray<std::string_view> Split(std::string_view text, std::string_view delimiters, bool keepEmpty,
                                     Allocator* allocator) {
    DynamicArray<std::string_view> segments(allocator);
    if (text.empty()) return segments;
    if (delimiters.empty()) {
        segments.push_back(text);
        return segments;
    }
    size_t position = 0;
    while (position < text.size()) {
        const size_t delimiter = text.find_first_of(delimiters, position);
        if (delimiter == std::string_view::npos) break;
        if (keepEmpty || delimiter > position) segments.push_back(text.substr(position, delimiter - position));
        position = delimiter + 1;
    }
    const std::string_view rest = text.substr(position);
    if (keepEmpty || !rest.empty()) segments.push_back(rest);
    return segments;
}

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kWhitespace = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

bool EndsWithCaseInsensitive(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (LowerCase(tail[i]) != LowerCase(suffix[i])) return false;
    }
    return true;
}

DynamicArray<std::string> ConsoleTokenize(std::string_view line, std::string& error) {
    error.clear();
    DynamicArray<std::string> tokens;
    std::string token;
    bool started = false;
    char quote = 0;  // the quote character of the open section, 0 outside quotes
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c != '\\') {
                token += c;
            } else if (i + 1 == line.size()) {
                ReportUnsupportedEscape(error, i, std::nullopt);
            } else {
                const char escaped = line[++i];
                const std::optional<char> meaning = Unescape(escaped);
                if (!meaning) ReportUnsupportedEscape(error, i - 1, escaped);
                token += meaning.value_or(escaped);
            }
        } else if (IsBlank(c)) {
            if (started) tokens.push_back(std::move(token));
            token.clear();
            started = false;
        } else {
            if (c == '"' || c == '\'') {
                quote = c;
            } else {
                token += c;
            }
            started = true;
        }
    }
    if (started) tokens.push_back(std::move(token));
    return tokens;
}

}  // namespace vokra

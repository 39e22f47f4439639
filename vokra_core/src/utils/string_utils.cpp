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

// U+202A to U+202E (embeddings and overrides) and U+2066 to U+2069 (isolates) reorder the text
// around them on a terminal that follows the bidirectional algorithm: "exe.gnp" after an
// override shows as "png.exe". Their encodings are E2 80 AA-AE and E2 81 A6-A9.
bool IsBidiControl(unsigned char second, unsigned char third) {
    return (second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

// The length of the UTF-8 sequence at text[at] when it encodes a character a terminal prints
// (line feeds and tabs included; C0 and C1 controls, DEL and the bidirectional controls not),
// else 0. Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
size_t PrintableSequenceLength(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return (lead >= 0x20 && lead != 0x7F) || lead == '\n' || lead == '\t' ? 1 : 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        if (lead == 0xC2) low = 0xA0;  // C2 80 to C2 9F are the C1 controls
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (length > text.size() - at || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    if (lead == 0xE2 && IsBidiControl(byte(1), byte(2))) return 0;
    return length;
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

std::string EscapeForTerminal(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        // Runs of printable characters are appended whole: a server's log line can be megabytes,
        // and the network thread that echoes it must not fall behind its peer meanwhile.
        size_t end = at;
        while (end < text.size()) {
            const size_t length = PrintableSequenceLength(text, end);
            if (length == 0) break;
            end += length;
        }
        if (end > at) {
            shown.append(text.substr(at, end - at));
            at = end;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[at++]);
        shown += "\\x";
        shown += kHexDigits[byte >> 4];
        shown += kHexDigits[byte & 0xF];
    }
    return shown;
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

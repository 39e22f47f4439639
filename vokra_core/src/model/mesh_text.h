#pragma once

// Whitespace-separated words and the numbers in them, for the text mesh formats. A number must
// fill its whole word.

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace vokra::model::detail {

inline bool IsMeshTextSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The next word at or after position, which is moved past it; empty at the end of the text.
inline std::string_view NextWord(std::string_view text, size_t& position) {
    while (position < text.size() && IsMeshTextSpace(text[position])) ++position;
    const size_t start = position;
    while (position < text.size() && !IsMeshTextSpace(text[position])) ++position;
    return text.substr(start, position - start);
}

// A leading '+' is accepted, as a C++ stream accepts it.
inline std::string_view WithoutPlus(std::string_view word) {
    return word.size() > 1 && word[0] == '+' && word[1] != '-' ? word.substr(1) : word;
}

inline bool ParseMeshDouble(std::string_view word, double& value) {
    word = WithoutPlus(word);
    if (word.empty()) return false;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size();
}

inline bool ParseMeshInt(std::string_view word, int64_t& value) {
    word = WithoutPlus(word);
    if (word.empty()) return false;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size();
}

}  // namespace vokra::model::detail

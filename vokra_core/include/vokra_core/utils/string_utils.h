#pragma once

#include <string>
#include <string_view>

#include "vokra_core/utils/allocator.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// Items with the separator between them; one allocation.
std::string Join(Span<const std::string_view> items, std::string_view separator);
std::string Join(Span<const std::string> items, std::string_view separator);

// Segments of the text between any of the delimiter characters. The segments view the text, which
// must outlive them. Without delimiters the whole text is one segment; an empty text has none.
DynamicArray<std::string_view> Split(std::string_view text, std::string_view delimiters, bool keepEmpty,
                                     Allocator* allocator = GetDefaultAllocator());

// The text without leading and trailing blanks, tabs, line and form feeds and carriage returns.
std::string_view Trim(std::string_view text);

// ASCII case-insensitive suffix test, for file extensions.
bool EndsWithCaseInsensitive(std::string_view text, std::string_view suffix);

// The text as a terminal may show it: every byte that is not part of a printable UTF-8 character,
// line feeds and tabs aside, becomes \xhh (lower-case hex). Escape and the other C0 controls,
// DEL, the C1 controls (U+0080 to U+009F), the bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069) and bytes that are not UTF-8 are all written out, so text
// from a peer or a file cannot clear the screen, retitle the window, move the cursor or show its
// characters in another order than they come.
std::string EscapeForTerminal(std::string_view text);

// Splits a terminal line into arguments with shell-like quoting: blanks separate, single or
// double quotes group (and may join text around them), and backslash escapes work inside quotes
// only. The first unsupported escape is described in error (emptied on entry); the tokens are
// returned whatever happens.
DynamicArray<std::string> ConsoleTokenize(std::string_view line, std::string& error);

}  // namespace vokra

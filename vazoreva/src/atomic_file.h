#pragma once

#include <string_view>

namespace VAzoreva::detail {

// Replaces the file at path with text: written to a new file beside it, then renamed over it,
// so a reader sees either the old or the new content and a failure leaves no partial file.
// opened tells whether the new file could be created at all.
bool ReplaceFileContent(const char* path, std::string_view text, bool& opened);

}  // namespace VAzoreva::detail

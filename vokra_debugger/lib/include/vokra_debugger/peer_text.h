#pragma once

#include <string>
#include <string_view>

// Text that comes from a server (its log messages and their files, scene and actor names, server
// labels, the error texts of replies) on its way to the terminal and the log.
namespace vokra::dbg {

// What begins every line after the first of a server's text. No line the debugger writes of its
// own begins with it, so a line break in a server's text cannot start a line that passes for one
// of the debugger's ("Connected to ..."); it shows as the continuation of the server's line.
inline constexpr std::string_view kContinuationPrefix = "  | ";

// The text with kContinuationPrefix after each line break that more text follows (a last line
// break stays as it is), and each NUL written out as \x00: the log hands its sinks C strings, in
// which a NUL would end the text there and lose the rest of a listing.
std::string PrintablePeerText(std::string_view text);

}  // namespace vokra::dbg

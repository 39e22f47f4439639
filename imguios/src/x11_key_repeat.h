#pragma once

#include <optional>

namespace ImGuios::detail {

// How the desktop repeats a held key: the delay before the first repeat and the time between
// repeats, in seconds.
struct KeyRepeat {
    float delay;
    float interval;
};

// The X server's keyboard repeat, or nothing when GLFW runs without an X display or the server
// has no keyboard extension. Kept apart for the X11 headers' macros.
std::optional<KeyRepeat> ReadX11KeyRepeat();

}  // namespace ImGuios::detail

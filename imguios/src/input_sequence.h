#pragma once

#include <cstdint>

namespace ImGuios::detail {

// The window's keys, characters and mouse buttons numbered in the order they came. The key queue
// and the mouse taps hold them apart and hand them on frame by frame; by these numbers the GUI
// sees them in that order across frames: what was typed after a click arrives in a frame after
// the click, and a click after what was typed before it. The GUI ignores every key (though not
// the characters) in the frame in which a click gives a text field the keyboard, and a field
// clicked away from ignores the keys of that frame too: a Return typed with the click in one
// frame was lost.
class InputSequence {
public:
    // Stands for no event: every number is below it.
    static constexpr uint64_t kNone = UINT64_MAX;

    // Called from the window's input callbacks, on the thread that polls its events.
    uint64_t Next() { return ++_last; }

private:
    uint64_t _last = 0;
};

}  // namespace ImGuios::detail

#include "viewport/freed_pages.h"

#include <malloc.h>

#include <algorithm>

namespace vokra::dbg {
namespace {

void HandBackFreePages() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace

void FreedPages::SetHeld(uint64_t vertices) {
    _held = vertices;
    _largest = std::max(_largest, vertices);
}

void FreedPages::FrameStarted() {
    _dueAfterFrame = _largest - _held >= kVertices && _held <= _largest / 2;
}

// A return due while the one before is still under way runs after it: the scene grew and
// shrank again meanwhile, and what went since may lie where that one has already looked.
void FreedPages::FrameCompleted() {
    if (!_dueAfterFrame) return;
    _dueAfterFrame = false;
    _largest = _held;
    ++_returns;
    _thread.Post(HandBackFreePages);
}

}  // namespace vokra::dbg

#pragma once

#include <cstdint>

#include "vokra_core/utils/job_thread.h"

namespace vokra::dbg {

// The memory a large scene leaves behind once it shrinks. The C library keeps the pages of freed
// blocks for the blocks to come, and the blocks of a hundred thousand actors, freed one by one,
// leave them scattered between the blocks that stay: the debugger that had shown 100,000 actors
// with a mesh each kept 750 to 770 MB resident with one actor left, where a fresh one showing
// that actor took 290 MB; handing the pages back took it to 415 MB, and to 355 MB with the room
// of the tables the large scene filled let go as well. So once the scene holds at most half of
// what it held at its largest since the pages last went back, and at least kVertices vertices
// fewer, and the engine has run the destructions of what went, the pages of the free blocks are
// handed back to the system. That runs on a thread of its own: the C library walks every free
// block of every arena, holding each arena meanwhile, which on a loaded machine takes seconds
// for a heap of a million scattered blocks.
class FreedPages {
public:
    // Some 50 to 80 MB of the client's cache, the batches' arrays and the driver's copies.
    static constexpr uint64_t kVertices = uint64_t{1} << 19;

    // What the scene holds now: the vertices of its objects and the items of its debug geometry.
    void SetHeld(uint64_t vertices);
    // A frame was started, after every destruction asked for so far: the engine has run them by
    // the time the frame is complete.
    void FrameStarted();
    // The frame started last is complete; the pages go back now if they were due at its start.
    void FrameCompleted();
    // The times the pages were sent back (each handed to the thread that returns them).
    uint64_t GetReturnCount() const { return _returns; }

private:
    JobThread _thread{"Vokra Memory", {}};
    uint64_t _returns = 0;
    uint64_t _held = 0;
    uint64_t _largest = 0;
    bool _dueAfterFrame = false;
};

}  // namespace vokra::dbg

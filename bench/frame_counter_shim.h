#pragma once

// What the frame counter, preloaded into a GUI program, keeps in a file that the benchmark maps:
// the program's passes through its frame loop (each a call to GLFW's event poll or wait) and its
// buffer swaps, with the time between passes. Written by the program only, read by the
// benchmark at any time: every field is a single word, and the ring of pass times is read whole.
#include <cstdint>

namespace vokra::bench {

inline constexpr const char* kFrameCounterFileVariable = "VOKRA_FRAME_COUNTER_FILE";
inline constexpr uint64_t kPassRing = 4096;

struct FrameCounters {
    uint64_t passes;
    uint64_t swaps;
    uint64_t lastPassNs;  // steady clock at the last pass
    // Nanoseconds between pass i - 1 and pass i, at index i % kPassRing.
    uint64_t passIntervalNs[kPassRing];
    // Steady clock when pass i had taken its window events (the idle wait over), at i % kPassRing.
    uint64_t eventsTakenNs[kPassRing];
    // Present j (a swap or a copy of part of the back buffer), counted from 1: the steady clock
    // once it returned and the pass it belongs to, at j % kPassRing.
    uint64_t presentNs[kPassRing];
    uint64_t presentPass[kPassRing];
    // Wakes posted to the frame loop (GLFW's empty event), counted from 1, and the steady clock
    // of wake k at k % kPassRing.
    uint64_t wakes;
    uint64_t wakeNs[kPassRing];
};

}  // namespace vokra::bench

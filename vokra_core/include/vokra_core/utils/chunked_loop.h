#pragma once

#include <cstdint>

namespace vokra {

// The chunks [begin + k * batch, begin + (k + 1) * batch), k < chunks, of a parallel loop, and
// the loop's function behind a plain pointer: a loop costs no allocation to hand to the workers.
struct ChunkedLoop {
    void (*call)(const void* function, int first, int last) = nullptr;
    const void* function = nullptr;
    int begin = 0;
    int batch = 0;
    int chunks = 0;
    // What the last loop of this function and about this length took when shared, 0 when
    // unknown: a loop known to be long is worth waking sleeping workers for at once.
    int64_t expectedNs = 0;

    void RunChunk(int chunk) const {
        const int first = begin + chunk * batch;
        call(function, first, first + batch);
    }
};

}  // namespace vokra

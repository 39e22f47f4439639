#pragma once

#include <immintrin.h>

#include <chrono>

namespace vokra {

// Busy-waits until predicate() holds or the steady clock reaches deadline, and returns whether
// it holds. For waits that usually end within microseconds, where putting the thread to sleep
// and waking it again would cost more than the wait itself; the caller sleeps after a false.
template <typename Predicate>
bool SpinUntil(std::chrono::steady_clock::time_point deadline, Predicate&& predicate) {
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        _mm_pause();
    }
    return true;
}

}  // namespace vokra

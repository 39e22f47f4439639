#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace vokra {

// What one index of a loop body took on one thread when last measured: how long a loop of that
// body will take, known before it starts. One per loop body.
class LoopPace {
public:
    // Zero until a run of the body was measured, at least 1 ns after.
    std::chrono::nanoseconds Estimate(int indices) const {
        const int64_t psPerIndex = _psPerIndex.load(std::memory_order_relaxed);
        if (psPerIndex == 0) return std::chrono::nanoseconds(0);
        const double ns = static_cast<double>(psPerIndex) * std::max(indices, 0) / 1000.0;
        return std::chrono::nanoseconds(std::max<int64_t>(1, static_cast<int64_t>(std::min(ns, 1e18))));
    }

    // From a run with the caller alone.
    void Learn(std::chrono::nanoseconds time, int indices) {
        if (indices > 0) _psPerIndex.store(PsPerIndex(time, indices), std::memory_order_relaxed);
    }

    // From a run beside helpers, which share the memory and the loop's own lines with it and may
    // have slowed it: it only lowers the pace, or sets the first.
    void LowerTo(std::chrono::nanoseconds time, int indices) {
        if (indices <= 0) return;
        const int64_t ps = PsPerIndex(time, indices);
        const int64_t last = _psPerIndex.load(std::memory_order_relaxed);
        if (last == 0 || ps < last) _psPerIndex.store(ps, std::memory_order_relaxed);
    }

private:
    static int64_t PsPerIndex(std::chrono::nanoseconds time, int indices) {
        const double ps = static_cast<double>(time.count()) * 1000.0 / indices;
        return std::max<int64_t>(1, static_cast<int64_t>(std::min(ps, 1e18)));
    }

    std::atomic<int64_t> _psPerIndex{0};  // picoseconds
};

// The chunks [begin + k * batch, begin + (k + 1) * batch), k < chunks, of a parallel loop, and
// the loop's function behind a plain pointer: a loop costs no allocation to hand to the workers.
struct ChunkedLoop {
    void (*call)(const void* function, int first, int last) = nullptr;
    const void* function = nullptr;
    int begin = 0;
    int batch = 0;
    int chunks = 0;
    // The body's, never null: the pool learns it from the caller's own part of the loop.
    LoopPace* pace = nullptr;

    void RunChunk(int chunk) const {
        const int first = begin + chunk * batch;
        call(function, first, first + batch);
    }
};

}  // namespace vokra

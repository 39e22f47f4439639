#pragma once

#include <immintrin.h>

#include <chrono>
#include <thread>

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

// A busy-wait that spends at most a budget of the thread's own running time, over one or more
// waits. Time the thread spent descheduled is not counted: on a loaded machine a spinning
// thread is preempted for whole time slices, and one that counted them would go to sleep as
// soon as it ran again, without having watched at all, and would then have to be woken.
class SpinBudget {
public:
    // A step between two looks at the predicate takes well under a microsecond on a running
    // thread; a step this long was the thread waiting for a processor.
    static constexpr std::chrono::microseconds kDescheduledStep{20};
    // yieldAfter: a wait that has run this long yields the processor between looks, for waits
    // of threads with nothing to do of their own. Where more threads are runnable than there are
    // processors, the thread such a wait is for (the worker with a loop's last chunk) may be
    // waiting for this very processor. On a processor that has nothing else to run, a yield
    // returns at once, so a longer wait still sees its end quickly.
    explicit SpinBudget(std::chrono::nanoseconds budget,
                        std::chrono::nanoseconds yieldAfter = std::chrono::nanoseconds::max())
        : _left(budget), _yieldAfter(yieldAfter) {}

    // Spins until predicate() holds (true) or the budget is spent (false).
    template <typename Predicate>
    bool SpinUntil(Predicate&& predicate) {
        using Clock = std::chrono::steady_clock;
        Clock::time_point last = Clock::now();
        std::chrono::nanoseconds ran{0};
        while (!predicate()) {
            if (_left.count() <= 0) return false;
            const bool yields = ran >= _yieldAfter;
            if (yields) {
                std::this_thread::yield();
            } else {
                _mm_pause();
            }
            const Clock::time_point now = Clock::now();
            const std::chrono::nanoseconds step = now - last;
            last = now;
            // The time given away counts: a thread that yields its way through its budget would
            // otherwise watch for as long as others run, and join loops late.
            if (step < kDescheduledStep || yields) {
                _left -= step;
                ran += step;
            }
        }
        return true;
    }

private:
    std::chrono::nanoseconds _left;
    std::chrono::nanoseconds _yieldAfter;
};

}  // namespace vokra

/*
 * Polls a condition against a steady-clock deadline, which changes to the system time do not move.
 */
#include "support/wait_for.h"

#include <chrono>
#include <thread>

namespace vokra::test {

bool WaitFor(const std::function<bool()>& done, int timeoutMs, int pollMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Asked before the deadline is checked, so even a zero timeout tests once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

}  // namespace vokra::test

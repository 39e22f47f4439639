#pragma once

#include <chrono>

struct GLFWwindow;

namespace ImGuios::detail {

// Keeps the frame loop to the display's rate. The swap interval paces frames only where the
// driver waits for the display; a software driver (Mesa's under Xvfb) returns at once, and the
// loop would spin on every core it can get. A frame that ends early sleeps out the rest of its
// display interval; one that the swap already held back does not sleep at all.
class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    // The rate of the primary monitor's current mode, 60 Hz when it reports none.
    static double DisplayRate();
    explicit FramePacer(double framesPerSecond);

    void BeginFrame() { _frameStart = Clock::now(); }
    // Sleeps until one display interval has passed since BeginFrame.
    void EndFrame() const;
    Clock::duration Interval() const { return _interval; }

private:
    Clock::duration _interval;
    Clock::time_point _frameStart = Clock::now();
};

}  // namespace ImGuios::detail

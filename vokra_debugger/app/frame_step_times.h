#pragma once

#include <chrono>

namespace vokra::dbg {

// Where the last frame step's time went, in seconds: kept for whoever measures the debugger's
// frame; the step itself never reads it.
struct FrameStepTimes {
    double sync = 0.0;    // the client's scene list and scene data into the UI and the render scene
    double ui = 0.0;      // menus, panels and dialogs (DebuggerUi::Draw)
    double render = 0.0;  // the viewport through Filament into its texture
    double total = 0.0;   // the whole step, the remaining phases included
};

// A steady clock read in laps: each Lap gives the seconds since the previous one (or the start).
class LapClock {
public:
    double Lap() {
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - _last).count();
        _last = now;
        return seconds;
    }
    double SinceStart() const { return std::chrono::duration<double>(Clock::now() - _start).count(); }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point _start = Clock::now();
    Clock::time_point _last = _start;
};

}  // namespace vokra::dbg

#pragma once

#include <time.h>

#include <chrono>

namespace vokra::dbg {

// Where the last frame step's time went, in seconds: kept for whoever measures the debugger's
// frame; the step itself never reads it.
struct FrameStepTimes {
    double sync = 0.0;    // the client's scene list and scene data into the UI and the render scene
    double ui = 0.0;      // menus, panels and dialogs (DebuggerUi::Draw)
    double render = 0.0;  // the viewport's next frame handed to Filament, whose threads draw it
    double total = 0.0;   // the whole step, the remaining phases included
    // The main thread's own CPU time in the sync and render phases (Filament's share of the
    // render on this thread included), without the time it waits for the client's mutex.
    double syncCpu = 0.0;
    double renderCpu = 0.0;
};

// A steady clock read in laps: each Lap gives the seconds since the previous one (or the start),
// and LastLapCpu the calling thread's CPU seconds in that lap.
class LapClock {
public:
    double Lap() {
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - _last).count();
        _last = now;
        const double cpu = ThreadCpuSeconds();
        _lastLapCpu = cpu - _lastCpu;
        _lastCpu = cpu;
        return seconds;
    }
    double LastLapCpu() const { return _lastLapCpu; }
    double SinceStart() const { return std::chrono::duration<double>(Clock::now() - _start).count(); }

private:
    using Clock = std::chrono::steady_clock;
    static double ThreadCpuSeconds() {
        timespec now = {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
    }
    Clock::time_point _start = Clock::now();
    Clock::time_point _last = _start;
    double _lastCpu = ThreadCpuSeconds();
    double _lastLapCpu = 0.0;
};

}  // namespace vokra::dbg

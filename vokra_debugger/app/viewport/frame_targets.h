#pragma once

#include <cstdint>
#include <memory>

#include "viewport/render_target.h"

namespace filament {
class Engine;
}

namespace vokra::dbg {

// The two render targets the viewport draws into by turns: the GUI shows the last complete frame
// while the engine draws the next one into the other target, so the GUI never waits for a frame
// and never samples pixels that are still being written. A target changes size only while it is
// neither shown nor drawn into, so the image shown is always whole and of the size it was drawn
// at. Main thread, with the GL context that the engine shares current.
class FrameTargets {
public:
    // A null engine is an assertion failure and gives null.
    static std::unique_ptr<FrameTargets> Create(filament::Engine* engine, int width, int height);

    // The size of the frames drawn from now on; true when it differs from the one asked before.
    bool SetWantedSize(int width, int height);
    void GetWantedSize(int& width, int& height) const;
    // The target the next frame draws into, made the wanted size: the one not shown.
    const RenderTarget& Next();
    // The frame drawn into Next is complete: its target is the one shown from now on.
    void ShowNext();

    // Null until the first frame is complete.
    const RenderTarget* GetShown() const { return _shown >= 0 ? _targets[_shown].get() : nullptr; }
    // Whether the image shown is of the wanted size.
    bool ShownIsWanted() const;

private:
    FrameTargets() = default;
    int NextIndex() const { return _shown == 0 ? 1 : 0; }

    std::unique_ptr<RenderTarget> _targets[2];
    int _shown = -1;
    int32_t _wantedWidth = 0;
    int32_t _wantedHeight = 0;
};

}  // namespace vokra::dbg

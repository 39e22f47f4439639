/*
 * Keeps the index of the target being shown and draws into the other one. SetWantedSize only
 * records a size, which reaches a target when its turn comes in Next; ShowNext then flips the
 * index once that frame is complete.
 */
#include "viewport/frame_targets.h"

#include "vokra_core/utils/debug_inl.h"

namespace vokra::dbg {

std::unique_ptr<FrameTargets> FrameTargets::Create(filament::Engine* engine, int width, int height) {
    if (!VOKRA_CHECK(engine != nullptr, "engine != nullptr")) return nullptr;
    std::unique_ptr<FrameTargets> targets(new FrameTargets());
    for (std::unique_ptr<RenderTarget>& target : targets->_targets) target = RenderTarget::Create(engine, width, height);
    targets->_wantedWidth = width;
    targets->_wantedHeight = height;
    return targets;
}

bool FrameTargets::SetWantedSize(int width, int height) {
    if (width == _wantedWidth && height == _wantedHeight) return false;
    _wantedWidth = width;
    _wantedHeight = height;
    return true;
}

void FrameTargets::GetWantedSize(int& width, int& height) const {
    width = _wantedWidth;
    height = _wantedHeight;
}

const RenderTarget& FrameTargets::Next() {
    RenderTarget& target = *_targets[NextIndex()];
    // The shown target keeps its old size until it is swapped out, so ShownIsWanted stays false
    // for a while after a resize.
    target.Resize(_wantedWidth, _wantedHeight);
    return target;
}

// The index goes from -1 to 0, then 1, then 0 again.
void FrameTargets::ShowNext() { _shown = NextIndex(); }

bool FrameTargets::ShownIsWanted() const {
    const RenderTarget* shown = GetShown();
    if (shown == nullptr) return false;
    int width = 0, height = 0;
    shown->GetSize(width, height);
    return width == _wantedWidth && height == _wantedHeight;
}

}  // namespace vokra::dbg

/*
 * Works out where panels stand, purely from the rects passed in and without keeping state between
 * calls. ComputeDefaultLayout splits the work area among the four panels, FitInside and CutInside
 * bring a single rect back into an area, and LargestUncoveredRect searches for the biggest free
 * spot. Rects come and go as position and size, but comparisons are made on edges, in the local
 * Box form.
 */
#include "default_layout.h"

#include <algorithm>

namespace vokra::dbg {

namespace {

constexpr float kSceneWidthShare = 0.18f;
constexpr float kPropertiesWidthShare = 0.24f;
constexpr float kTerminalHeightShare = 0.28f;

struct Box {
    float left, top, right, bottom;
    float Area() const { return (right - left) * (bottom - top); }
    // The comparisons are strict, so boxes that merely share an edge do not overlap.
    // LargestUncoveredRect relies on this to place its result flush against a block.
    bool Overlaps(const Box& other) const {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
};

Box BoxOf(const LayoutRect& rect) {
    return {rect.position.x, rect.position.y, rect.position.x + rect.size.x, rect.position.y + rect.size.y};
}

// std::unique removes only adjacent equals, hence the sort first. Edges that differ by a rounding
// error both stay, which costs extra candidates but does not make the result wrong.
void SortUnique(std::vector<float>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace

// The splits follow one another as a dock builder's would: each takes its share of what the
// previous one left. The panels that stand keep their places; the centre column between them
// widens over an absent side panel, and the Viewport lengthens over an absent Terminal.
DefaultLayout ComputeDefaultLayout(ImVec2 workPosition, ImVec2 workSize, const LayoutPresence& present) {
    DefaultLayout layout;
    const float sceneWidth = workSize.x * kSceneWidthShare;
    layout.scene = {workPosition, ImVec2(sceneWidth, workSize.y)};

    const float restX = workPosition.x + sceneWidth;
    const float restWidth = workSize.x - sceneWidth;
    // The share applies to what Scene left, not to the full width: for a width of 1000, Scene gets
    // 180, Properties 0.24 of 820, which is 196.8, and the centre keeps 623.2.
    const float propertiesWidth = restWidth * kPropertiesWidthShare;
    const float propertiesX = restX + restWidth - propertiesWidth;
    layout.properties = {ImVec2(propertiesX, workPosition.y), ImVec2(propertiesWidth, workSize.y)};

    // Presence changes only the centre column; the side rects are computed as if both panels
    // stood. For a width of 1000 starting at 0, the centre spans 180 to 803.2 with both, and 0 to
    // 803.2 without Scene.
    const float centreX = present.scene ? restX : workPosition.x;
    const float centreRight = present.properties ? propertiesX : workPosition.x + workSize.x;
    const float centreWidth = centreRight - centreX;
    const float terminalHeight = workSize.y * kTerminalHeightShare;
    const float viewportHeight = present.terminal ? workSize.y - terminalHeight : workSize.y;
    layout.terminal = {ImVec2(centreX, workPosition.y + workSize.y - terminalHeight), ImVec2(centreWidth, terminalHeight)};
    layout.viewport = {ImVec2(centreX, workPosition.y), ImVec2(centreWidth, viewportHeight)};
    return layout;
}

LayoutRect FitInside(const LayoutRect& rect, const LayoutRect& area) {
    if (area.size.x <= 0 || area.size.y <= 0) return rect;
    // The size is cut before the position is clamped, because std::clamp needs a lower bound no
    // greater than the upper, which an oversized rect would break. A rect at x 900 with width 300,
    // in an area from 0 to 1000, keeps its width and moves to 700.
    const ImVec2 size(std::min(rect.size.x, area.size.x), std::min(rect.size.y, area.size.y));
    const ImVec2 position(std::clamp(rect.position.x, area.position.x, area.position.x + area.size.x - size.x),
                          std::clamp(rect.position.y, area.position.y, area.position.y + area.size.y - size.y));
    return {position, size};
}

LayoutRect CutInside(const LayoutRect& rect, const LayoutRect& area) {
    const Box box = BoxOf(rect);
    const Box bounds = BoxOf(area);
    const Box cut = {std::max(box.left, bounds.left), std::max(box.top, bounds.top), std::min(box.right, bounds.right),
                     std::min(box.bottom, bounds.bottom)};
    // Merely touching the area counts as outside. Otherwise the edges inside stay put: a rect from
    // 900 to 1200 in an area ending at 1000 becomes 900 to 1000, where FitInside would have moved
    // it.
    if (cut.right <= cut.left || cut.bottom <= cut.top) return FitInside(rect, area);
    return {ImVec2(cut.left, cut.top), ImVec2(cut.right - cut.left, cut.bottom - cut.top)};
}

// The best rect has each edge on the area's edge or on an edge of a covered rect: with the few
// panels there are, trying every such rect is cheap.
LayoutRect LargestUncoveredRect(const LayoutRect& area, const std::vector<LayoutRect>& covered) {
    const Box bounds = BoxOf(area);
    std::vector<Box> blocks;
    std::vector<float> xs = {bounds.left, bounds.right};
    std::vector<float> ys = {bounds.top, bounds.bottom};
    for (const LayoutRect& rect : covered) {
        const Box box = BoxOf(rect);
        const Box clipped = {std::max(box.left, bounds.left), std::max(box.top, bounds.top), std::min(box.right, bounds.right),
                             std::min(box.bottom, bounds.bottom)};
        // Rects outside the area or without extent block nothing, so their edges are not worth
        // trying. Clipping the others keeps every candidate within the area.
        if (clipped.right <= clipped.left || clipped.bottom <= clipped.top) continue;
        blocks.push_back(clipped);
        xs.insert(xs.end(), {clipped.left, clipped.right});
        ys.insert(ys.end(), {clipped.top, clipped.bottom});
    }
    if (blocks.empty()) return area;
    SortUnique(xs);
    SortUnique(ys);
    Box best = {0, 0, 0, 0};
    // With n blocks there are at most 2n + 2 edges per axis. Three blocks give up to 8, so 28
    // pairs per axis and 784 candidates; the count grows with the fourth power of n.
    for (size_t l = 0; l < xs.size(); ++l) {
        for (size_t r = l + 1; r < xs.size(); ++r) {
            for (size_t t = 0; t < ys.size(); ++t) {
                for (size_t b = t + 1; b < ys.size(); ++b) {
                    const Box candidate = {xs[l], ys[t], xs[r], ys[b]};
                    // The cheap area test comes before the overlap test. Equal areas keep the
                    // earlier candidate, so the same input gives the same place each frame. In a
                    // 1000 by 600 area with a block over x 600 to 1000 and y 400 to 600, the 1000
                    // by 400 strip on top beats the 600 by 600 part on the left.
                    if (candidate.Area() <= best.Area()) continue;
                    const bool free = std::none_of(blocks.begin(), blocks.end(),
                                                   [&](const Box& block) { return block.Overlaps(candidate); });
                    if (free) best = candidate;
                }
            }
        }
    }
    if (best.Area() <= 0) return area;
    return {ImVec2(best.left, best.top), ImVec2(best.right - best.left, best.bottom - best.top)};
}

}  // namespace vokra::dbg

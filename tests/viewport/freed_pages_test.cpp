// When the viewport hands the pages of freed memory back: after a frame, once the scene holds at
// most half of what it held at its largest and at least FreedPages::kVertices vertices fewer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "viewport/freed_pages.h"

namespace {

using vokra::dbg::FreedPages;

constexpr uint64_t kStep = FreedPages::kVertices;

// The scene holds each amount in turn, a frame drawn and completed after each.
uint64_t ReturnsAfter(const std::vector<uint64_t>& held) {
    FreedPages pages;
    for (const uint64_t vertices : held) {
        pages.SetHeld(vertices);
        pages.FrameStarted();
        pages.FrameCompleted();
    }
    return pages.GetReturnCount();
}

std::string Describe(const std::vector<uint64_t>& held) {
    std::string text;
    for (const uint64_t vertices : held) text += std::to_string(vertices) + " ";
    return text;
}

TEST(FreedPages, ReturnedOnceTheSceneShrankByHalfAndByEnough) {
    struct Case {
        std::vector<uint64_t> held;
        uint64_t returns;
    };
    const Case cases[] = {
        {{0, 2 * kStep, 0}, 1},
        {{2 * kStep, 2 * kStep, 2 * kStep}, 0},              // the same scene, drawn again
        {{kStep - 1, 0}, 0},                                 // not enough went
        {{4 * kStep, 2 * kStep + 1}, 0},                     // more than half is left
        {{4 * kStep, 2 * kStep}, 1},                         // half is left
        {{kStep + 100, 100}, 1},                             // just enough went
        {{2 * kStep, 0, 0, 0}, 1},                           // nothing went since
        {{2 * kStep, 0, 2 * kStep, 0}, 2},                   // it grew again, and shrank again
        {{3 * kStep, kStep - 1, 0}, 1},                      // the rest went, but too little of it
        {{4 * kStep, 3 * kStep, 2 * kStep}, 1},              // it took two frames to shrink by half
        {{2 * kStep, kStep + 1, 2 * kStep, kStep + 1}, 0},   // it swings without ever shrinking by half
    };
    for (const Case& c : cases) EXPECT_EQ(ReturnsAfter(c.held), c.returns) << Describe(c.held);
}

// What went before a frame was started is destroyed by the engine by the time that frame is
// complete; what went after it may still be in its hands.
TEST(FreedPages, ReturnedAfterTheFrameStartedOnceWhatWentHadGone) {
    FreedPages pages;
    pages.SetHeld(2 * kStep);
    pages.FrameStarted();
    pages.FrameCompleted();
    pages.FrameStarted();
    pages.SetHeld(0);
    pages.FrameCompleted();
    EXPECT_EQ(pages.GetReturnCount(), 0u) << "the frame in flight was started before the scene shrank";
    pages.FrameStarted();
    EXPECT_EQ(pages.GetReturnCount(), 0u) << "the frame is not complete yet";
    pages.FrameCompleted();
    EXPECT_EQ(pages.GetReturnCount(), 1u);
}

}  // namespace

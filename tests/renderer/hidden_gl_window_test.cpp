#include <gtest/gtest.h>

#include "support/hidden_gl_window.h"

namespace {

// Every GL case of a test program opens its own window after the last one closed, each time
// leaving the display without clients for a moment. An X server that resets then refuses the
// next connection, and a case fails for want of a display.
TEST(HiddenGlWindow, OpensAgainRightAfterTheLastOneClosed) {
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        vokra::test::HiddenGlWindow window;
        ASSERT_TRUE(window.IsOpen()) << "round " << round;
    }
}

}  // namespace

#include <gtest/gtest.h>

#include "support/hidden_gl_window.h"

namespace {

// Every GL case of a test program opens its own window after the last one closed. Terminating
// GLFW in between left GLX without frame-buffer configurations after some thirty rounds, and
// left the display without clients, so that an X server that resets refused the next window.
TEST(HiddenGlWindow, OpensAgainRightAfterTheLastOneClosed) {
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        vokra::test::HiddenGlWindow window;
        ASSERT_TRUE(window.IsOpen()) << "round " << round;
    }
}

}  // namespace

#pragma once

#include <gtest/gtest.h>

#include "viewport/viewport_gl.h"

namespace vokra::dbg::test {

// One engine for a whole suite: every engine costs start-up time.
class ViewportGlTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_gl = new ViewportGl(); }
    static void TearDownTestSuite() {
        delete s_gl;
        s_gl = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_gl->IsReady()) << "no GL context: run under Xvfb"; }

    static inline ViewportGl* s_gl = nullptr;
};

}  // namespace vokra::dbg::test

/*
 * Checks the life of an offscreen render target: creation, resizing, explicit release and
 * destruction. The fixture makes a new engine for each test, and a shared helper compares the
 * reported size with the attached colour and depth textures, so building and rebuilding are held
 * to the same standard. Each target is a local of its test and goes before the fixture's engine,
 * which it needs to destroy its textures.
 */
#include <filament/RenderTarget.h>
#include <filament/Texture.h>
#include <gtest/gtest.h>

#include "renderer/renderer_test_support.h"
#include "vokra_renderer/offscreen_render_target.h"

namespace {

using filament::RenderTarget;
using filament::Texture;
using vokra_renderer::OffscreenRenderTarget;

class OffscreenRenderTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = vokra::test::CreateNoopEngine();
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs with a
        // null engine.
        ASSERT_TRUE(engine);
    }
    void ExpectBuilt(const OffscreenRenderTarget& target, int width, int height) const {
        // Starting at -1 exposes a GetSize that leaves its arguments untouched.
        int w = -1, h = -1;
        target.GetSize(w, h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        const Texture* color = target.GetColorTexture();
        const Texture* depth = target.GetDepthTexture();
        // These assertions return from the helper only: they guard the dereferences below, but the
        // calling test goes on.
        ASSERT_NE(color, nullptr);
        ASSERT_NE(depth, nullptr);
        ASSERT_NE(target.GetRenderTarget(), nullptr);
        EXPECT_EQ(color->getWidth(), static_cast<size_t>(width));
        EXPECT_EQ(color->getHeight(), static_cast<size_t>(height));
        EXPECT_EQ(color->getLevels(), 1u);
        EXPECT_EQ(color->getFormat(), Texture::InternalFormat::RGBA8);
        EXPECT_EQ(depth->getWidth(), static_cast<size_t>(width));
        EXPECT_EQ(depth->getFormat(), Texture::InternalFormat::DEPTH32F);
        // Compared by address: the render target must hold the very textures the getters return.
        EXPECT_EQ(target.GetRenderTarget()->getTexture(RenderTarget::AttachmentPoint::COLOR0), color);
        EXPECT_EQ(target.GetRenderTarget()->getTexture(RenderTarget::AttachmentPoint::DEPTH), depth);
    }
    vokra::test::EnginePtr engine;
};

TEST_F(OffscreenRenderTargetTest, CreateChecksEngineAndSize) {
    struct Case {
        bool withEngine;
        int width, height;
        const char* expression;  // null when it builds
    };
    const Case cases[] = {{true, 32, 16, nullptr},
                          {true, 1, 1, nullptr},
                          {false, 32, 16, "engine != nullptr"},
                          {true, 0, 16, "width > 0 && height > 0"},
                          {true, 16, -1, "width > 0 && height > 0"}};
    for (const Case& c : cases) {
        // A fresh recorder for each case, so the count below can't include an earlier case's
        // expression.
        vokra::test::AssertionRecorder asserts;
        const auto target = OffscreenRenderTarget::Create(c.withEngine ? engine.get() : nullptr, c.width, c.height);
        if (c.expression == nullptr) {
            ASSERT_TRUE(target);
            ExpectBuilt(*target, c.width, c.height);
            EXPECT_TRUE(asserts.Expressions().empty());
        } else {
            // A refused creation gives null and reports exactly one expression. 0 x 16 and 16 x -1
            // report the same one, since it tests both sides.
            EXPECT_EQ(target, nullptr) << c.expression;
            ASSERT_EQ(asserts.Expressions().size(), 1u) << c.expression;
            EXPECT_EQ(asserts.Expressions()[0], c.expression);
        }
    }
}

TEST_F(OffscreenRenderTargetTest, ResizeToTheSameSizeKeepsTheVeryObjects) {
    const auto target = OffscreenRenderTarget::Create(engine.get(), 20, 10);
    ASSERT_TRUE(target);
    const Texture* color = target->GetColorTexture();
    const RenderTarget* bound = target->GetRenderTarget();
    EXPECT_FALSE(target->NeedResize(20, 10));
    target->Resize(20, 10);
    EXPECT_EQ(target->GetColorTexture(), color);
    EXPECT_EQ(target->GetRenderTarget(), bound);

    // 20 x 10 and 10 x 20 have the same area, so a comparison by pixel count would miss this
    // change.
    EXPECT_TRUE(target->NeedResize(10, 20));
    target->Resize(10, 20);
    ExpectBuilt(*target, 10, 20);
}

TEST_F(OffscreenRenderTargetTest, DestroyResourcesThenRebuild) {
    const auto target = OffscreenRenderTarget::Create(engine.get(), 8, 8);
    ASSERT_TRUE(target);
    target->DestroyResources();
    int w = -1, h = -1;
    target->GetSize(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(target->GetColorTexture(), nullptr);
    EXPECT_EQ(target->GetDepthTexture(), nullptr);
    EXPECT_EQ(target->GetRenderTarget(), nullptr);
    // The released target has size 0 x 0, so this is no change, and the Resize must not try to
    // build empty textures.
    EXPECT_FALSE(target->NeedResize(0, 0));
    target->Resize(0, 0);
    EXPECT_EQ(target->GetColorTexture(), nullptr);
    target->Resize(4, 6);
    ExpectBuilt(*target, 4, 6);
}

TEST_F(OffscreenRenderTargetTest, TheTargetDestroysWhatItBuilt) {
    auto target = OffscreenRenderTarget::Create(engine.get(), 8, 8);
    ASSERT_TRUE(target);
    // After the reset these pointers dangle: they serve only as handles for destroy and must not
    // be dereferenced.
    const Texture* color = target->GetColorTexture();
    const Texture* depth = target->GetDepthTexture();
    const RenderTarget* bound = target->GetRenderTarget();
    target.reset();
    // The engine no longer knows them: it refuses a second destruction with a precondition panic
    // before it touches the object.
    EXPECT_ANY_THROW(engine->destroy(bound));
    EXPECT_ANY_THROW(engine->destroy(color));
    EXPECT_ANY_THROW(engine->destroy(depth));
}

}  // namespace

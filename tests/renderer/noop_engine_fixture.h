#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "renderer/renderer_test_support.h"

namespace vokra::test {

// One no-op engine per test, with the LitOpaque material for meshes.
class NoopEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = CreateNoopEngine();
        ASSERT_TRUE(engine);
        lit = std::make_unique<PackageMaterial>(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(LITOPAQUE));
    }
    void TearDown() override {
        lit.reset();
        engine.reset();
    }

    EnginePtr engine;
    std::unique_ptr<PackageMaterial> lit;
};

}  // namespace vokra::test

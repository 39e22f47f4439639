#include <gtest/gtest.h>

#include "vokra_renderer/driver_budget.h"

namespace {

using vokra_renderer::DriverBudget;
using vokra_renderer::DriverHandles;

TEST(DriverBudget, KeepsWithinTheLimitAndFreesOnlyWhatTheEngineHasRun) {
    DriverBudget budget({4, 4, 1});
    EXPECT_TRUE(budget.TryTake({3, 1, 1}));
    EXPECT_FALSE(budget.TryTake({2, 0, 0})) << "one pool past the limit refuses the whole cost";
    EXPECT_EQ(budget.InUse(), (DriverHandles{3, 1, 1}));
    EXPECT_TRUE(budget.TryTake({1, 3, 0}));
    EXPECT_FALSE(budget.Fits({0, 0, 1}));

    // Given back, the handles still count until the engine has run the destructions.
    budget.Give({3, 1, 1});
    EXPECT_EQ(budget.Held(), (DriverHandles{1, 3, 0}));
    EXPECT_FALSE(budget.Fits({0, 0, 1}));
    budget.Reclaim();
    EXPECT_EQ(budget.InUse(), (DriverHandles{1, 3, 0}));
    EXPECT_TRUE(budget.Fits({3, 1, 1}));

    // More given than taken never frees what others hold.
    budget.Give({9, 9, 9});
    budget.Reclaim();
    EXPECT_EQ(budget.InUse(), DriverHandles{});
}

// A fence passed: what was given back before it is free, what came after still counts, and a
// full Reclaim in between leaves nothing to free twice.
TEST(DriverBudget, ReclaimUpToAPointFreesOnlyWhatWasGivenBefore) {
    DriverBudget budget({10, 10, 10});
    ASSERT_TRUE(budget.TryTake({6, 6, 6}));
    budget.Give({2, 1, 0});
    const DriverHandles beforeTheFence = budget.Pending();
    budget.Give({1, 1, 1});
    budget.Reclaim(beforeTheFence);
    EXPECT_EQ(budget.InUse(), (DriverHandles{4, 5, 6}));
    EXPECT_EQ(budget.Pending(), (DriverHandles{1, 1, 1}));
    budget.Reclaim();
    budget.Reclaim(beforeTheFence);
    EXPECT_EQ(budget.InUse(), (DriverHandles{3, 4, 5}));
    EXPECT_EQ(budget.Pending(), DriverHandles{});
}

TEST(DriverBudget, DefaultLeavesAReserveInEveryPool) {
    const DriverHandles budget = vokra_renderer::DefaultDriverBudget();
    const DriverHandles pools = vokra_renderer::DriverPoolCapacity();
    EXPECT_TRUE(budget.FitsWithin(pools));
    EXPECT_GE(pools.small - budget.small, 1000u);
    EXPECT_GE(pools.medium - budget.medium, 1000u);
    EXPECT_GE(pools.large - budget.large, 1000u);
    // A mesh of its own: a vertex buffer of two slots (two buffer objects) and an index buffer.
    EXPECT_EQ(vokra_renderer::MeshBuffersCost(2), (DriverHandles{3, 0, 1}));
    EXPECT_EQ(vokra_renderer::RenderableCost(1), (DriverHandles{0, 1, 0}));
}

}  // namespace

// What gltfio makes of an asset, counted pool by pool as measured on the OpenGL driver (a mesh of
// one-attribute primitives fills the small pool at three handles each), and a count a file may
// ask for past 32 bits saturating rather than wrapping to a small one.
TEST(DriverBudget, GltfAssetCost) {
    vokra_renderer::gltf::GltfioObjects objects;
    objects.primitiveSlots = {2, 3};
    objects.drawnPrimitives = 4;
    objects.skinnedRenderables = 1;
    objects.materialInstances = 2;
    objects.textures = 3;
    // Buffers 3 + 4 and two sampler groups; four primitives, the bones and two uniform blocks; two
    // vertex buffers and the textures.
    EXPECT_EQ(vokra_renderer::GltfAssetCost(objects), (DriverHandles{9, 7, 5}));
    objects.drawnPrimitives = size_t{1} << 40;
    EXPECT_EQ(vokra_renderer::GltfAssetCost(objects), (DriverHandles{9, UINT32_MAX, 5}));
}

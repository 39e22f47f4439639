// Mesh batches on a no-op engine: what the packed buffers hold as parts come, go and hide, the
// bounds of the posed parts, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "renderer/noop_engine_fixture.h"
#include "support/small_meshes.h"
#include "vokra_renderer/mesh_batch.h"

namespace {

using filament::math::float3;
using filament::math::quatf;
using vokra_renderer::BatchGeometry;
using vokra_renderer::MeshBatch;

std::shared_ptr<const BatchGeometry> CubeGeometry(float half) {
    const vokra::test::small_mesh::IndexedMesh cube = vokra::test::small_mesh::Cube(half);
    vokra::DynamicArray<float> positions;
    positions.append(cube.positions.data(), cube.positions.size());
    vokra::DynamicArray<int> indices;
    indices.append(cube.indices.data(), cube.indices.size());
    const std::vector<float> normals(cube.positions.size(), 0.5f);
    return vokra_renderer::MakeBatchGeometry(std::move(positions), {normals.data(), normals.size()},
                                             std::move(indices));
}

class MeshBatchTest : public vokra::test::NoopEngineTest {
protected:
    std::unique_ptr<MeshBatch> NewBatch() { return MeshBatch::Create(engine.get(), lit->NewInstance()); }
};

TEST_F(MeshBatchTest, GeometryIsRefusedWhenItCannotBeRead) {
    struct Case {
        const char* what;
        std::vector<float> positions, normals;
        std::vector<int> indices;
        bool made;
    };
    const std::vector<float> p = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const Case cases[] = {
        {"a triangle", p, p, {0, 1, 2}, true},
        {"no vertices", {}, {}, {0, 1, 2}, false},
        {"fewer normals than vertices", p, {0, 0, 1}, {0, 1, 2}, false},
        {"a partial triangle", p, p, {0, 1}, false},
    };
    for (const Case& c : cases) {
        vokra::DynamicArray<float> positions;
        positions.append(c.positions.data(), c.positions.size());
        vokra::DynamicArray<int> indices;
        indices.append(c.indices.data(), c.indices.size());
        const auto geometry = vokra_renderer::MakeBatchGeometry(std::move(positions),
                                                                {c.normals.data(), c.normals.size()},
                                                                std::move(indices));
        EXPECT_EQ(geometry != nullptr, c.made) << c.what;
    }
}

TEST_F(MeshBatchTest, PartsComeGoAndHide) {
    const std::unique_ptr<MeshBatch> batch = NewBatch();
    ASSERT_NE(batch, nullptr);
    const auto cube = CubeGeometry(0.5f);
    const int32_t a = batch->AddPart(cube);
    const int32_t b = batch->AddPart(cube);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(batch->AddPart(nullptr), -1);
    EXPECT_TRUE(batch->IsDirty());
    batch->Commit();
    EXPECT_FALSE(batch->IsDirty());
    EXPECT_EQ(batch->GetDrawnVertexCount(), 16u);
    EXPECT_EQ(batch->GetDrawnIndexCount(), 72u);

    batch->SetPartVisible(a, false);
    batch->Commit();
    EXPECT_EQ(batch->GetDrawnIndexCount(), 36u) << "a hidden part leaves the indices";
    EXPECT_EQ(batch->GetDrawnVertexCount(), 16u);
    batch->RemovePart(b);
    batch->Commit();
    EXPECT_EQ(batch->GetDrawnIndexCount(), 0u);
    EXPECT_EQ(batch->GetDrawnVertexCount(), 8u);
    EXPECT_EQ(batch->AddPart(cube), 1) << "a freed slot is taken again";
    // Slots that name no part change nothing.
    batch->RemovePart(-1);
    batch->RemovePart(200);
    batch->SetPartPose(7, quatf(1, 0, 0, 0), float3(1.0f));
    EXPECT_EQ(batch->GetPartCount(), 2u);
}

TEST_F(MeshBatchTest, AFullBatchRefusesMoreParts) {
    const std::unique_ptr<MeshBatch> batch = NewBatch();
    const auto cube = CubeGeometry(0.5f);
    for (uint32_t k = 0; k < MeshBatch::kMaxParts; ++k) ASSERT_EQ(batch->AddPart(cube), static_cast<int32_t>(k));
    EXPECT_TRUE(batch->IsFull());
    EXPECT_EQ(batch->AddPart(cube), -1);
    batch->Commit();
    EXPECT_EQ(batch->GetDrawnVertexCount(), 8u * MeshBatch::kMaxParts);
}

// The batch's box holds every visible part at its pose, and only those.
TEST_F(MeshBatchTest, BoundsFollowThePosesOfTheVisibleParts) {
    const std::unique_ptr<MeshBatch> batch = NewBatch();
    const int32_t a = batch->AddPart(CubeGeometry(0.5f));
    const int32_t b = batch->AddPart(CubeGeometry(1.0f));
    const float h = std::sqrt(0.5f);
    // An eighth of a turn about Z: the unit cube's box spreads to sqrt(2) / 2 in x and y.
    batch->SetPartPose(a, quatf(std::cos(0.3926991f), 0, 0, std::sin(0.3926991f)) * quatf(1, 0, 0, 0),
                       float3(10.0f, 0.0f, 0.0f));
    batch->SetPartPose(b, quatf(1, 0, 0, 0), float3(-5.0f, 0.0f, 0.0f));
    batch->Commit();
    ASSERT_TRUE(batch->HasBounds());
    EXPECT_NEAR(batch->GetBoundsMin().x, -6.0f, 1e-5f);
    EXPECT_NEAR(batch->GetBoundsMax().x, 10.0f + h, 1e-5f);
    EXPECT_NEAR(batch->GetBoundsMax().y, 1.0f, 1e-5f);
    batch->SetPartVisible(b, false);
    batch->Commit();
    EXPECT_NEAR(batch->GetBoundsMin().x, 10.0f - h, 1e-5f);
    batch->SetPartVisible(a, false);
    batch->Commit();
    EXPECT_FALSE(batch->HasBounds());
}

// A part thrown to infinity, or to NaN, is left out: the box, and the framing of the scene built
// on it, hold the finite parts.
TEST_F(MeshBatchTest, BoundsLeaveOutPartsBeyondTheFloats) {
    const std::unique_ptr<MeshBatch> batch = NewBatch();
    const int32_t near = batch->AddPart(CubeGeometry(1.0f));
    const int32_t far = batch->AddPart(CubeGeometry(1.0f));
    const float3 throws[] = {float3(INFINITY, 0.0f, 0.0f), float3(0.0f, -INFINITY, 0.0f),
                             float3(0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN())};
    batch->SetPartPose(near, quatf(1, 0, 0, 0), float3(2.0f, 0.0f, 0.0f));
    for (const float3& at : throws) {
        batch->SetPartPose(far, quatf(1, 0, 0, 0), at);
        batch->Commit();
        ASSERT_TRUE(batch->HasBounds());
        EXPECT_NEAR(batch->GetBoundsMin().x, 1.0f, 1e-5f);
        EXPECT_NEAR(batch->GetBoundsMax().x, 3.0f, 1e-5f);
        EXPECT_NEAR(batch->GetBoundsMax().z, 1.0f, 1e-5f);
    }
}

}  // namespace

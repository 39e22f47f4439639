// Which batch holds a rigid actor's part, when a batch is made, refused, put off to the next
// frame or let go, and what the engine is handed of them, on Filament's no-op engine.
#include <gtest/gtest.h>

#include <math/mat4.h>

#include <cmath>
#include <memory>
#include <vector>

#include "renderer/batch_geometry.h"
#include "viewport/viewport_rooms.h"
#include "vokra_renderer/driver_budget.h"
#include "vokra_renderer/mesh_batch.h"
#include "vokra_renderer/scene.h"

namespace {

using filament::math::float3;
using vokra::dbg::ActorBatch;
using vokra::dbg::ActorBatches;
using vokra::dbg::BatchSlot;
using vokra::dbg::MakeRgba8;
using vokra::dbg::MaterialKey;
using vokra::dbg::Placement;
using vokra::dbg::Rgba8;
using vokra::test::BatchGeometryOf;
using vokra_renderer::BatchGeometry;
using vokra_renderer::DriverHandles;

const Rgba8 kRed = MakeRgba8(200, 30, 30, 255);
const Rgba8 kBlue = MakeRgba8(30, 30, 200, 255);
const MaterialKey kRedKey = {kRed, false, true};
const MaterialKey kBlueKey = {kBlue, false, true};

std::shared_ptr<const BatchGeometry> CubeGeometry(float half = 0.5f) {
    return BatchGeometryOf(vokra::test::small_mesh::Cube(half));
}

// Enough triangles to be a batch of its own, few enough vertices to be packed with others.
std::shared_ptr<const BatchGeometry> LargeGeometry() {
    return BatchGeometryOf(vokra::test::small_mesh::UvSphere(1.0f, 182, 182));
}

// Many vertices, one triangle: what fills a batch's vertices without making a large mesh.
std::shared_ptr<const BatchGeometry> ManyVertices(size_t vertices) {
    vokra::test::small_mesh::IndexedMesh mesh;
    mesh.positions.assign(3 * vertices, 0.0f);
    mesh.positions[3] = 1.0f;
    mesh.positions[7] = 1.0f;
    mesh.indices = {0, 1, 2};
    return BatchGeometryOf(mesh);
}

MaterialKey KeyOfColour(int k) { return {MakeRgba8(static_cast<uint8_t>(k), 0, 0, 255), false, true}; }

class ActorBatchesTest : public vokra::dbg::test::ViewportRoomsTest {
protected:
    void SetUp() override {
        ViewportRoomsTest::SetUp();
        if (HasFatalFailure()) return;
        batches = std::make_unique<ActorBatches>(Engine(), *scene, *resources);
    }
    void TearDown() override {
        batches.reset();
        ViewportRoomsTest::TearDown();
    }

    // A part placed in a new slot, kept for the test's length.
    BatchSlot& Place(const MaterialKey& key, std::shared_ptr<const BatchGeometry> geometry,
                     Placement expected = Placement::Placed) {
        slots.push_back(std::make_unique<BatchSlot>());
        EXPECT_EQ(batches->Add(key, std::move(geometry), *slots.back()), expected);
        return *slots.back();
    }

    std::unique_ptr<ActorBatches> batches;
    std::vector<std::unique_ptr<BatchSlot>> slots;
};

TEST_F(ActorBatchesTest, APartJoinsTheBatchOfItsKeyUnlessItsMeshIsLarge) {
    struct Step {
        const char* what;
        MaterialKey key;
        std::shared_ptr<const BatchGeometry> geometry;
        int sameBatchAs;  // an earlier step's batch, or -1 for a new one
        bool alone;
    };
    const std::shared_ptr<const BatchGeometry> large = LargeGeometry();
    const Step steps[] = {
        {"a first part", kRedKey, CubeGeometry(), -1, false},
        {"one key, one batch, whatever the mesh", kRedKey, CubeGeometry(0.25f), 0, false},
        {"another colour", kBlueKey, CubeGeometry(), -1, false},
        {"the colour drawn open", {kRed, false, false}, CubeGeometry(), -1, false},
        {"the colour drawn flat", {kRed, true, true}, CubeGeometry(), -1, false},
        {"a large mesh", kRedKey, large, -1, true},
        {"the large mesh again", kRedKey, large, -1, true},
        {"a small mesh after them", kRedKey, CubeGeometry(), 0, false},
    };
    for (const Step& step : steps) {
        const BatchSlot& slot = Place(step.key, step.geometry);
        ASSERT_TRUE(slot.IsPlaced()) << step.what;
        for (size_t k = 0; k + 1 < slots.size(); ++k) {
            const bool same = step.sameBatchAs >= 0 && slots[k]->batch == slots[step.sameBatchAs]->batch;
            EXPECT_EQ(slots[k]->batch == slot.batch, same) << step.what << ", step " << k;
        }
        EXPECT_EQ(slot.batch->mesh->SharesGeometry(), step.alone) << step.what;
        EXPECT_EQ(slot.batch->key, step.key) << step.what;
    }
    EXPECT_EQ(batches->GetBatchCount(), 6u);
    EXPECT_EQ(scene->GetSceneObjects().size(), 6u) << "the engine sees the batches, not the parts";
    EXPECT_EQ(slots[5]->batch->mesh->GetVertexBuffer(), slots[6]->batch->mesh->GetVertexBuffer())
        << "one copy of the large mesh's buffers";
    EXPECT_EQ(resources->GetMaterialCount(), 4u) << "a batch of a key shares the key's instance";
}

// A batch holds up to 255 parts and up to kMaxBatchVertices vertices; earlier batches with room
// are filled first.
TEST_F(ActorBatchesTest, ABatchIsFullAtItsPartsOrItsVertices) {
    const std::shared_ptr<const BatchGeometry> tiny = CubeGeometry(0.1f);
    for (uint32_t k = 0; k <= vokra_renderer::MeshBatch::kMaxParts; ++k) Place(kRedKey, tiny);
    EXPECT_EQ(batches->GetBatchCount(), 2u);
    EXPECT_TRUE(slots.front()->batch->mesh->IsFull());
    EXPECT_EQ(slots.front()->batch->mesh->GetPartCount(), vokra_renderer::MeshBatch::kMaxParts);
    EXPECT_NE(slots.back()->batch, slots.front()->batch) << "the part past the first batch's slots";
    slots.clear();

    struct Step {
        const char* what;
        size_t vertices;
        int sameBatchAs;  // an earlier step's batch, or -1 for a new one
    };
    const Step steps[] = {
        {"a first part", 100000, -1},
        {"room for a second", 100000, 0},
        {"past the batch's vertices", 100000, -1},
        {"room left in the first", 60000, 0},
        {"past the first, room in the second", 100000, 2},
    };
    ASSERT_LE(200000 + 60000, ActorBatches::kMaxBatchVertices);
    ASSERT_GT(300000, ActorBatches::kMaxBatchVertices);
    for (const Step& step : steps) {
        const BatchSlot& slot = Place(kBlueKey, ManyVertices(step.vertices));
        ASSERT_TRUE(slot.IsPlaced()) << step.what;
        for (size_t k = 0; k + 1 < slots.size(); ++k) {
            const bool same = step.sameBatchAs >= 0 && slots[k]->batch == slots[step.sameBatchAs]->batch;
            EXPECT_EQ(slots[k]->batch == slot.batch, same) << step.what << ", step " << k;
        }
    }
}

// A batch that does not fit the budget is refused with everything it would need: no renderable,
// no instance, nothing taken; a part that finds room in a batch costs nothing.
TEST_F(ActorBatchesTest, PastTheBudgetABatchIsRefusedAndNothingIsMade) {
    const DriverHandles batch = vokra_renderer::MeshBatchCost();
    const DriverHandles material = vokra_renderer::MaterialInstanceCost();
    resources->SetLimit(batch + material);
    struct Step {
        const char* what;
        MaterialKey key;
        std::shared_ptr<const BatchGeometry> geometry;
        Placement placement;
    };
    const Step steps[] = {
        {"a first batch and its instance", kRedKey, CubeGeometry(), Placement::Placed},
        {"room in that batch", kRedKey, CubeGeometry(0.25f), Placement::Placed},
        {"another key's batch", kBlueKey, CubeGeometry(), Placement::Refused},
        {"a large mesh's batch", kRedKey, LargeGeometry(), Placement::Refused},
        {"no geometry", kRedKey, nullptr, Placement::Refused},
    };
    for (const Step& step : steps) {
        const BatchSlot& slot = Place(step.key, step.geometry, step.placement);
        EXPECT_EQ(slot.IsPlaced(), step.placement == Placement::Placed) << step.what;
        EXPECT_EQ(batches->GetBatchCount(), 1u) << step.what;
        EXPECT_EQ(scene->GetSceneObjects().size(), 1u) << step.what;
        EXPECT_EQ(Held(), batch + material) << step.what;
    }
    EXPECT_FALSE(resources->HasMaterial(kBlueKey)) << "no instance made for a refused batch";
}

// Each new batch's bone block goes to the engine with the frame: past the frame's share of bone
// uploads a part that needs a new batch waits for the next frame, and batches whose poses changed
// are handed over in the frames after. A part that joins a batch, or a large mesh (which has no
// bones), does not wait.
TEST_F(ActorBatchesTest, BoneUploadsBeyondTheFramesShareWaitForTheNextFrame) {
    const int uploads = static_cast<int>(ActorBatches::kBoneUploadsPerFrame);
    for (int k = 0; k < uploads; ++k) Place(KeyOfColour(k), CubeGeometry());
    const BatchSlot& waiting = Place(KeyOfColour(uploads), CubeGeometry(), Placement::Later);
    EXPECT_FALSE(waiting.IsPlaced());
    EXPECT_EQ(batches->GetBatchCount(), ActorBatches::kBoneUploadsPerFrame) << "nothing made for it";
    EXPECT_FALSE(resources->HasMaterial(KeyOfColour(uploads)));
    Place(KeyOfColour(0), CubeGeometry());
    Place(KeyOfColour(uploads), LargeGeometry());
    batches->Commit();
    EXPECT_FALSE(batches->HasWork()) << "the batches made this frame are counted already";

    batches->EndFrame();
    Place(KeyOfColour(uploads), CubeGeometry());
    batches->Commit();
    batches->EndFrame();

    // Every packed batch moved: the frame's share is handed over, the rest in the next frame.
    for (const std::unique_ptr<BatchSlot>& slot : slots) {
        if (slot->IsPlaced()) batches->SetPose(*slot, {1.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 3.0f});
    }
    size_t posed = 0;
    batches->ForEachBatch([&](const ActorBatch& batch) { posed += batch.mesh->NeedsBones() ? 1 : 0; });
    ASSERT_GT(posed, ActorBatches::kBoneUploadsPerFrame);
    batches->Commit();
    EXPECT_TRUE(batches->HasWork());
    size_t left = 0;
    batches->ForEachBatch([&](const ActorBatch& batch) { left += batch.mesh->NeedsBones() ? 1 : 0; });
    EXPECT_EQ(left, posed - ActorBatches::kBoneUploadsPerFrame);
    batches->Commit();
    EXPECT_TRUE(batches->HasWork()) << "not twice in one frame";
    batches->EndFrame();
    batches->Commit();
    EXPECT_FALSE(batches->HasWork());
}

// A batch left empty goes at the next Commit, and gives back its cost; its instance goes once it
// is pruned.
TEST_F(ActorBatchesTest, AnEmptyBatchGoesAtCommitAndGivesItsCostBack) {
    BatchSlot& first = Place(kRedKey, CubeGeometry());
    BatchSlot& second = Place(kRedKey, CubeGeometry());
    batches->Commit();
    const DriverHandles batch = vokra_renderer::MeshBatchCost();
    const DriverHandles material = vokra_renderer::MaterialInstanceCost();
    EXPECT_EQ(Held(), batch + material);
    EXPECT_FALSE(resources->TakeFreedFlag());

    batches->Remove(first);
    EXPECT_FALSE(first.IsPlaced());
    EXPECT_TRUE(resources->TakeFreedFlag()) << "room in a batch is room for what waits";
    batches->Remove(second);
    EXPECT_EQ(batches->GetBatchCount(), 1u) << "kept until Commit";
    EXPECT_EQ(Held(), batch + material);
    batches->Commit();
    EXPECT_EQ(batches->GetBatchCount(), 0u);
    EXPECT_TRUE(scene->GetSceneObjects().empty());
    EXPECT_EQ(Held(), material) << "the instance waits to be pruned";
    EXPECT_EQ(resources->PendingGiven(), batch) << "until the engine runs the destruction";
    resources->PruneMaterials();
    EXPECT_EQ(Held(), DriverHandles{});
    EXPECT_EQ(resources->GetMaterialCount(), 0u);
    batches->Remove(first);  // no longer placed: nothing
}

// Every batch, made before or after, shows or hides with the meshes and takes the viewport's
// scale; the batches' union of their visible parts frames the scene whether shown or not.
TEST_F(ActorBatchesTest, EveryBatchTakesTheViewportsScaleAndShowing) {
    const BatchSlot& red = Place(kRedKey, CubeGeometry());
    const BatchSlot& blue = Place(kBlueKey, CubeGeometry());
    batches->SetShown(false);
    batches->SetScale({0.5f, 0.5f, -0.5f});
    const BatchSlot& green = Place({MakeRgba8(30, 200, 30, 255), false, true}, CubeGeometry());
    for (const BatchSlot* slot : {&red, &blue, &green}) {
        EXPECT_FALSE(slot->batch->mesh->GetVisible());
        const filament::math::mat4f transform = slot->batch->mesh->GetLocalTransform();
        EXPECT_EQ(transform[0][0], 0.5f);
        EXPECT_EQ(transform[2][2], -0.5f) << "mirrored along Z";
    }
    batches->SetPose(red, {1.0f, 0.0f, 0.0f, 0.0f}, {10.0f, 0.0f, 0.0f});
    batches->SetPose(blue, {1.0f, 0.0f, 0.0f, 0.0f}, {-10.0f, 0.0f, 0.0f});
    batches->Commit();
    struct Case {
        const char* what;
        bool redVisible, blueVisible, greenVisible;
        bool any;
        float lo, hi;  // along x, in simulation units
    };
    const Case cases[] = {
        {"all visible, none shown", true, true, true, true, -10.5f, 10.5f},
        {"one hidden", false, true, true, true, -10.5f, 0.5f},
        {"all hidden", false, false, false, false, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        batches->SetVisible(red, c.redVisible);
        batches->SetVisible(blue, c.blueVisible);
        batches->SetVisible(green, c.greenVisible);
        batches->Commit();
        float3 lo(INFINITY), hi(-INFINITY);
        ASSERT_EQ(batches->UniteBounds(lo, hi), c.any) << c.what;
        if (!c.any) continue;
        EXPECT_FLOAT_EQ(lo.x, c.lo) << c.what;
        EXPECT_FLOAT_EQ(hi.x, c.hi) << c.what;
    }
    batches->SetShown(true);
    for (const BatchSlot* slot : {&red, &blue, &green}) EXPECT_TRUE(slot->batch->mesh->GetVisible());
}

}  // namespace

// The driver budget the viewport's objects take from and give back to, the material instances
// they share by key and the rigid geometry they share by mesh key, on Filament's no-op engine.
#include <gtest/gtest.h>

#include <filament/Material.h>
#include <filament/MaterialInstance.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gate.h"
#include "support/assertion_recorder.h"
#include "viewport/layout_worker.h"
#include "viewport/viewport_rooms.h"
#include "vokra_renderer/driver_budget.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh_batch.h"

namespace {

using filament::backend::CullingMode;
using vokra::dbg::MakeRgba8;
using vokra::dbg::MaterialKey;
using vokra::dbg::MeshOwners;
using vokra::dbg::RenderResources;
using vokra::dbg::Rgba8;
using vokra::dbg::RigidGeometry;
using vokra::dbg::test::IndexedMesh;
using vokra::dbg::test::SharedArrayOf;
using vokra_renderer::DriverHandles;

const Rgba8 kRed = MakeRgba8(200, 30, 30, 255);
const Rgba8 kBlue = MakeRgba8(30, 30, 200, 255);

class RenderResourcesTest : public vokra::dbg::test::ViewportRoomsTest {
protected:
    std::shared_ptr<RigidGeometry> Geometry(uint64_t meshKey, const IndexedMesh& mesh, const MeshOwners& owners = {}) {
        return resources->AcquireRigidGeometry(meshKey, {mesh.positions.data(), mesh.positions.size()},
                                               {mesh.indices.data(), mesh.indices.size()}, owners);
    }
};

std::string MaterialOf(const vokra_renderer::MaterialInstance& instance) {
    return instance.Get()->getMaterial()->getName();
}

// Culling is part of the key because it is set on the instance; a see-through colour takes the
// see-through material whether flat or not.
TEST_F(RenderResourcesTest, InstancesAreSharedByColourKindAndCulling) {
    const Rgba8 glass = MakeRgba8(200, 30, 30, 254);
    struct Case {
        const char* what;
        MaterialKey key;
        bool sharesTheFirst;
        const char* material;
        CullingMode culling;
    };
    const MaterialKey first = {kRed, false, true};
    const Case cases[] = {
        {"the same key", first, true, "LitOpaque", CullingMode::BACK},
        {"open", {kRed, false, false}, false, "LitOpaque", CullingMode::NONE},
        {"flat", {kRed, true, true}, false, "FlatLitOpaque", CullingMode::BACK},
        {"see-through", {glass, false, true}, false, "LitSeeThrough", CullingMode::BACK},
        {"see-through and flat", {glass, true, false}, false, "LitSeeThrough", CullingMode::NONE},
        {"another colour", {kBlue, false, true}, false, "LitOpaque", CullingMode::BACK},
    };
    const std::shared_ptr<vokra_renderer::MaterialInstance> firstInstance = resources->AcquireMaterial(first);
    ASSERT_NE(firstInstance, nullptr);
    for (const Case& c : cases) {
        const std::shared_ptr<vokra_renderer::MaterialInstance> instance = resources->AcquireMaterial(c.key);
        ASSERT_NE(instance, nullptr) << c.what;
        EXPECT_EQ(instance == firstInstance, c.sharesTheFirst) << c.what;
        EXPECT_EQ(MaterialOf(*instance), c.material) << c.what;
        EXPECT_EQ(instance->GetCullingMode(), c.culling) << c.what;
    }
    EXPECT_EQ(resources->GetMaterialCount(), 6u);
    DriverHandles six;
    for (int k = 0; k < 6; ++k) six += vokra_renderer::MaterialInstanceCost();
    EXPECT_EQ(Held(), six) << "each instance counted once, however many users it has";
}

TEST_F(RenderResourcesTest, AnInstanceGoesOnceItsLastUserGaveItBack) {
    const MaterialKey key = {kRed, false, true};
    std::weak_ptr<vokra_renderer::MaterialInstance> instance = resources->AcquireMaterial(key);
    EXPECT_EQ(resources->AcquireMaterial(key), instance.lock()) << "a second user";
    resources->ReleaseMaterial(key);
    resources->PruneMaterials();
    EXPECT_TRUE(resources->HasMaterial(key)) << "one user holds it still";
    EXPECT_FALSE(instance.expired());
    EXPECT_FALSE(resources->TakeFreedFlag()) << "nothing was given back";

    resources->ReleaseMaterial(key);
    EXPECT_TRUE(resources->HasMaterial(key)) << "kept until pruned";
    resources->PruneMaterials();
    EXPECT_FALSE(resources->HasMaterial(key));
    EXPECT_TRUE(instance.expired());
    EXPECT_EQ(Held(), DriverHandles{});
    EXPECT_TRUE(resources->TakeFreedFlag());

    vokra::test::AssertionRecorder asserts;
    resources->ReleaseMaterial(key);
    ASSERT_EQ(asserts.Records().size(), 1u) << "a user that holds nothing gives nothing back";
    EXPECT_EQ(asserts.Records()[0].expression, "material is held");
}

// A new instance past the budget prunes the instances no user holds; their room is free once
// the engine has run their destruction (a frame later), and until then the new one is refused.
TEST_F(RenderResourcesTest, AnInstancePastTheBudgetWaitsForTheRoomOfUnusedOnes) {
    resources->SetLimit(vokra_renderer::MaterialInstanceCost());
    const MaterialKey red = {kRed, false, true}, blue = {kBlue, false, true};
    ASSERT_NE(resources->AcquireMaterial(red), nullptr);
    EXPECT_EQ(resources->AcquireMaterial(blue), nullptr);
    EXPECT_EQ(resources->GetMaterialCount(), 1u) << "nothing made for the refused key";
    resources->ReleaseMaterial(red);
    EXPECT_EQ(resources->AcquireMaterial(blue), nullptr) << "the engine has not destroyed the unused one yet";
    EXPECT_FALSE(resources->HasMaterial(red)) << "pruned";
    EXPECT_EQ(resources->PendingGiven(), vokra_renderer::MaterialInstanceCost());
    const DriverHandles given = resources->PendingGiven();
    resources->Reclaim(given);
    EXPECT_NE(resources->AcquireMaterial(blue), nullptr);
    EXPECT_EQ(Held(), vokra_renderer::MaterialInstanceCost());
}

// Reserve checks an object's cost and its instance as a whole: refused, it takes nothing and
// makes nothing. Room given back waits for the engine to run the destruction; when that is all
// that is missing, the engine is made to finish and the room is taken.
TEST_F(RenderResourcesTest, ReserveGrantsTheCostAndTheInstanceTogetherOrNeither) {
    const DriverHandles batch = vokra_renderer::MeshBatchCost();
    const DriverHandles material = vokra_renderer::MaterialInstanceCost();
    struct Case {
        const char* what;
        DriverHandles limit;
        bool keyHeld;
        DriverHandles taken;
        bool givenBack;
        bool granted;
        DriverHandles heldAfter;
    };
    const Case cases[] = {
        {"the cost and a new instance fit", batch + material, false, {}, false, true, material},
        {"the cost fits, a new instance does not", batch, false, {}, false, false, {}},
        {"the key's instance is there already", batch + material, true, {}, false, true, material},
        {"the room was given back, not yet freed by the engine", batch + material, false, batch, true, true, material},
        {"the room is taken", batch + material, false, batch, false, false, batch},
    };
    const MaterialKey key = {kRed, false, true};
    for (const Case& c : cases) {
        RenderResources room(Engine(), Manager());
        room.SetLimit(c.limit);
        if (c.keyHeld) {
            ASSERT_NE(room.AcquireMaterial(key), nullptr) << c.what;
        }
        room.Take(c.taken);
        if (c.givenBack) room.GiveBack(c.taken);
        const bool granted = room.Reserve(batch, key) != nullptr;
        EXPECT_EQ(granted, c.granted) << c.what;
        EXPECT_EQ(room.HasMaterial(key), c.granted || c.keyHeld) << c.what;
        EXPECT_EQ(room.Budget().Held(), c.heldAfter) << c.what;
        EXPECT_EQ(room.PendingGiven(), DriverHandles{}) << c.what << ": what the engine freed is reclaimed";
        if (granted) {
            // The cost is taken once the object is made, and given back when it goes.
            room.Take(batch);
            EXPECT_EQ(room.Budget().Held(), c.heldAfter + batch) << c.what;
            room.GiveBack(batch);
            EXPECT_EQ(room.Budget().Held(), c.heldAfter) << c.what;
            EXPECT_EQ(room.PendingGiven(), batch) << c.what;
        }
    }
}

// The flag tells the build queue that refused objects may fit now.
TEST_F(RenderResourcesTest, TheFreedFlagTellsThatRoomWasGivenBack) {
    const DriverHandles batch = vokra_renderer::MeshBatchCost();
    const MaterialKey key = {kRed, false, true};
    struct Step {
        const char* what;
        std::function<void()> act;
        bool freed;
    };
    const Step steps[] = {
        {"nothing yet", [] {}, false},
        {"a cost taken", [&] { resources->Take(batch); }, false},
        {"given back", [&] { resources->GiveBack(batch); }, true},
        {"asked again", [] {}, false},
        {"a part left its batch", [&] { resources->MarkFreed(); }, true},
        {"a new limit", [&] { resources->SetLimit(vokra_renderer::DefaultDriverBudget()); }, true},
        {"an instance in use kept",
         [&] {
             resources->AcquireMaterial(key);
             resources->PruneMaterials();
         },
         false},
        {"an unused instance pruned",
         [&] {
             resources->ReleaseMaterial(key);
             resources->PruneMaterials();
         },
         true},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(resources->TakeFreedFlag(), step.freed) << step.what;
    }
}

// A mesh key names the data last made for it; data of other counts under a known key is not
// trusted to be the same mesh.
TEST_F(RenderResourcesTest, AMeshKeyFindsTheGeometryMadeForIt) {
    const IndexedMesh cube = vokra::test::small_mesh::Cube(0.5f);
    const IndexedMesh triangle = vokra::test::small_mesh::Triangle();
    struct Step {
        const char* what;
        uint64_t key;
        const IndexedMesh& mesh;
        int sameAs;  // an earlier step's geometry, or -1 for a new one
        size_t keys;
    };
    const Step steps[] = {
        {"no key", 0, cube, -1, 0},
        {"no key again: nothing to share", 0, cube, -1, 0},
        {"a key", 7, cube, -1, 1},
        {"the key again", 7, cube, 2, 1},
        {"the key with other counts", 7, triangle, -1, 1},
        {"the key finds the newer data", 7, triangle, 4, 1},
        {"another key", 8, cube, -1, 2},
    };
    std::vector<std::shared_ptr<RigidGeometry>> made;
    for (const Step& step : steps) {
        made.push_back(Geometry(step.key, step.mesh));
        const RigidGeometry& geometry = *made.back();
        for (size_t k = 0; k + 1 < made.size(); ++k) {
            EXPECT_EQ(made[k] == made.back(), static_cast<int>(k) == step.sameAs) << step.what << ", step " << k;
        }
        EXPECT_EQ(geometry.vertexCount, step.mesh.positions.size() / 3) << step.what;
        EXPECT_EQ(geometry.indexCount, step.mesh.indices.size()) << step.what;
        EXPECT_FALSE(geometry.IsBuilt()) << step.what << ": nothing is built under the caller's lock";
        EXPECT_EQ(resources->GetRigidGeometryCount(), step.keys) << step.what;
    }
    // The older data of a key taken over goes without taking the key with it.
    resources->ForgetRigidGeometry(*made[2]);
    EXPECT_EQ(resources->GetRigidGeometryCount(), 2u);
    EXPECT_EQ(Geometry(7, triangle), made[4]);
    resources->ForgetRigidGeometry(*made[4]);
    EXPECT_EQ(resources->GetRigidGeometryCount(), 1u);
    EXPECT_NE(Geometry(7, triangle), made[4]) << "a forgotten key finds nothing";
    // Once nothing holds a key's geometry, the key makes it anew.
    ASSERT_TRUE(made[6]->Build());
    const std::weak_ptr<RigidGeometry> gone = made[6];
    made.clear();
    EXPECT_TRUE(gone.expired());
    EXPECT_FALSE(Geometry(8, cube)->IsBuilt());
}

// Arrays that come with both owners are kept as they are; otherwise they are copied at once, so
// the caller may reuse its memory before anything is built from them.
TEST_F(RenderResourcesTest, RigidArraysAreKeptWithTheirOwnersElseCopied) {
    const IndexedMesh cube = vokra::test::small_mesh::Cube(0.5f);
    struct Case {
        const char* what;
        bool positionsOwned, indicesOwned;
        bool kept;
    };
    const Case cases[] = {
        {"both owned", true, true, true},
        {"positions owned alone", true, false, false},
        {"no owners", false, false, false},
    };
    for (const Case& c : cases) {
        const auto positions = SharedArrayOf(cube.positions);
        const auto indices = SharedArrayOf(cube.indices);
        MeshOwners owners;
        if (c.positionsOwned) owners.positions = positions;
        if (c.indicesOwned) owners.indices = indices;
        const std::shared_ptr<RigidGeometry> geometry =
            resources->AcquireRigidGeometry(0, {positions->data(), positions->size()},
                                            {indices->data(), indices->size()}, owners);
        owners = {};
        EXPECT_EQ(geometry->sourcePositions.data == positions->data(), c.kept) << c.what;
        EXPECT_EQ(geometry->sourceIndices.data == indices->data(), c.kept) << c.what;
        EXPECT_EQ(positions.use_count() > 1, c.kept) << c.what;
        std::fill(positions->begin(), positions->end(), 7.0f);
        std::fill(indices->begin(), indices->end(), 0);
        ASSERT_TRUE(geometry->Build()) << c.what;
        EXPECT_EQ(geometry->boundsMin.x, c.kept ? 7.0f : -0.5f) << c.what << ": built from the arrays as kept";
        EXPECT_EQ(geometry->boundsMax.x, c.kept ? 7.0f : 0.5f) << c.what;
    }
}

// Closedness and bounds are learnt once; each layout is made once, held as arrays for the parts
// that share it, or written by each part into its batch.
TEST_F(RenderResourcesTest, RigidGeometryIsMeasuredOnceAndLaidOutOncePerKind) {
    const IndexedMesh cube = vokra::test::small_mesh::Cube(0.5f);
    const std::shared_ptr<RigidGeometry> geometry = Geometry(0, cube);
    EXPECT_EQ(geometry->Layout(false, true), nullptr) << "no layout before it is built";
    ASSERT_TRUE(geometry->Build());
    EXPECT_TRUE(geometry->closed);
    EXPECT_EQ(geometry->boundsMin, filament::math::float3(-0.5f));
    EXPECT_EQ(geometry->boundsMax, filament::math::float3(0.5f));
    struct Case {
        bool flat, held;
        bool written;
        size_t vertices;
    };
    // A written layout expects a vertex per vertex of the mesh when smooth; it learns its own
    // count (24 here) once written.
    const Case cases[] = {{false, true, false, 24}, {true, true, false, 36}, {false, false, true, 8}, {true, false, true, 36}};
    for (const Case& c : cases) {
        const std::shared_ptr<const vokra_renderer::BatchGeometry> layout = geometry->Layout(c.flat, c.held);
        ASSERT_NE(layout, nullptr) << c.flat << c.held;
        EXPECT_EQ(layout->layout != nullptr, c.written) << c.flat << c.held;
        EXPECT_EQ(layout->VertexCount(), c.vertices) << c.flat << c.held;
        EXPECT_EQ(layout->IndexCount(), 36u) << c.flat << c.held;
        EXPECT_EQ(geometry->Layout(c.flat, c.held), layout) << c.flat << c.held << ": made once";
    }

    const std::shared_ptr<RigidGeometry> open = Geometry(0, vokra::test::small_mesh::Triangle());
    ASSERT_TRUE(open->Build());
    EXPECT_FALSE(open->closed);
    const std::shared_ptr<RigidGeometry> empty = Geometry(0, {cube.positions, {}});
    EXPECT_FALSE(empty->Build()) << "data without triangles gives no layout";
    EXPECT_EQ(empty->Layout(false, true), nullptr);
}

// A large mesh is measured and laid out on the worker, once for all who ask; a small one is laid
// out in the frame. The worker's first job holds it until the test lets it go, so no step
// depends on how fast the layout is built.
TEST_F(RenderResourcesTest, ALargeMeshWaitsForTheLayoutWorkerOnce) {
    vokra::dbg::test::Gate gate;
    vokra::dbg::LayoutWorker worker([&] { gate.Signal(); });
    worker.Post([&] { gate.Wait(); });
    const std::shared_ptr<RigidGeometry> small = Geometry(0, vokra::test::small_mesh::Cube(0.5f));
    EXPECT_TRUE(small->Prepare(false, worker)) << "a small mesh is laid out in the frame";

    const IndexedMesh ball = vokra::test::small_mesh::UvSphere(0.5f, 182, 182);
    const std::shared_ptr<RigidGeometry> large = Geometry(0, ball);
    ASSERT_TRUE(large->IsLarge());
    EXPECT_FALSE(large->Prepare(false, worker));
    EXPECT_FALSE(large->Prepare(false, worker)) << "asked again while it is built";
    EXPECT_FALSE(large->IsBuilt());
    EXPECT_EQ(large->smooth, nullptr);

    gate.Open();
    ASSERT_TRUE(gate.WaitForSignals(2)) << "the worker never finished";
    EXPECT_TRUE(large->Prepare(false, worker));
    EXPECT_TRUE(large->IsBuilt()) << "measured on the worker too";
    EXPECT_TRUE(large->closed);
    ASSERT_NE(large->smooth, nullptr);
    EXPECT_EQ(large->Layout(false, true), large->smooth) << "the worker's layout is the one drawn";

    // Flat shading asks for a second layout, built aside as well.
    EXPECT_FALSE(large->Prepare(true, worker));
    ASSERT_TRUE(gate.WaitForSignals(3)) << "the worker never finished the flat layout";
    EXPECT_TRUE(large->Prepare(true, worker));
    ASSERT_NE(large->flat, nullptr);
    EXPECT_EQ(large->flat->VertexCount(), ball.indices.size());
    EXPECT_EQ(gate.Signals(), 3) << "one build for each layout";
}

}  // namespace

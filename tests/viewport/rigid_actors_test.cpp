// Rigid actors as parts of the viewport's batches: which batch and layout an actor gets, what the
// budget leaves undrawn, and what waits for the layout worker, on Filament's no-op engine.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "gate.h"
#include "viewport/layout_worker.h"
#include "viewport/viewport_rooms.h"
#include "vokra_renderer/driver_budget.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh_batch.h"
#include "vokra_renderer/scene.h"

namespace {

using filament::backend::CullingMode;
using filament::math::float3;
using vokra::dbg::ActorBatches;
using vokra::dbg::LayoutWorker;
using vokra::dbg::MakeRgba8;
using vokra::dbg::ObjectTransform;
using vokra::dbg::Placement;
using vokra::dbg::Rgba8;
using vokra::dbg::RigidActor;
using vokra::dbg::RigidGeometry;
using vokra::dbg::test::IndexedMesh;
using vokra_renderer::DriverHandles;

const Rgba8 kRed = MakeRgba8(200, 30, 30, 255);
const Rgba8 kBlue = MakeRgba8(30, 30, 200, 255);

IndexedMesh Cube(float half = 0.5f) { return vokra::test::small_mesh::Cube(half); }

// Enough triangles to be laid out aside and drawn alone, few enough vertices to pack.
IndexedMesh Ball() { return vokra::test::small_mesh::UvSphere(0.5f, 182, 182); }

Rgba8 ColourOf(int k) { return MakeRgba8(static_cast<uint8_t>(k), 0, 0, 255); }

class RigidActorsTest : public vokra::dbg::test::ViewportRoomsTest {
protected:
    RigidActor& Actor(int32_t id) { return *rigid->Find(id); }
    const std::shared_ptr<RigidGeometry>& Geometry(int32_t id) { return Actor(id).geometry; }
    void Commit() { rigid->Batches().Commit(); }
};

// Rigid objects of one material key share a batch, whatever their meshes; deformable ones do not.
TEST_F(RigidActorsTest, RigidObjectsOfOneMaterialShareABatch) {
    AddRigid(1, Cube(0.5f), kRed);
    AddRigid(2, Cube(0.25f), kRed);
    AddRigid(3, Cube(0.5f), kBlue);
    for (const int32_t id : {1, 2, 3}) ASSERT_EQ(BuildRigid(id), Placement::Placed) << id;
    ASSERT_NE(BatchOf(1), nullptr);
    EXPECT_EQ(BatchOf(1), BatchOf(2)) << "one colour, one batch, whatever the meshes";
    EXPECT_NE(BatchOf(1), BatchOf(3));
    EXPECT_EQ(rigid->Batches().GetBatchCount(), 2u);
    EXPECT_EQ(scene->GetSceneObjects().size(), 2u) << "the engine sees the batches, not the objects";
    EXPECT_EQ(BatchOf(1)->GetDrawnVertexCount(), 48u) << "both smooth cubes";
    EXPECT_EQ(BatchOf(1)->GetDrawnIndexCount(), 72u);
    // A hidden object leaves its batch's triangles; its vertices stay until the batch changes.
    Actor(1).visible = false;
    rigid->SetVisible(Actor(1));
    Commit();
    EXPECT_EQ(BatchOf(1)->GetDrawnIndexCount(), 36u);
    Actor(1).visible = true;
    rigid->SetVisible(Actor(1));
    Commit();
    EXPECT_EQ(BatchOf(1)->GetDrawnIndexCount(), 72u);

    // Deformable objects change their vertices one by one: meshes of their own.
    AddDeformable(4, Cube(0.5f), kRed);
    AddDeformable(5, Cube(0.5f), kRed);
    ASSERT_TRUE(BuildDeformable(4));
    ASSERT_TRUE(BuildDeformable(5));
    EXPECT_EQ(BatchOf(4), nullptr);
    ASSERT_NE(deformable->Find(4)->mesh, nullptr);
    EXPECT_NE(deformable->Find(4)->mesh, deformable->Find(5)->mesh);

    // A batch lives as long as one object is part of it.
    const vokra_renderer::MeshBatch* shared = BatchOf(2);
    rigid->Remove(1);
    Commit();
    EXPECT_EQ(BatchOf(2), shared);
    EXPECT_EQ(shared->GetDrawnVertexCount(), 24u);
    rigid->Remove(2);
    Commit();
    EXPECT_EQ(rigid->Batches().GetBatchCount(), 1u);
    rigid->Clear();
    deformable->Clear();
    resources->PruneMaterials();
    EXPECT_EQ(rigid->Batches().GetBatchCount(), 0u);
    EXPECT_EQ(Held(), DriverHandles{}) << "every handle given back";
}

// A rigid mesh that many objects show by one mesh key is built once for all of them.
TEST_F(RigidActorsTest, OneMeshKeyIsOneGeometry) {
    const IndexedMesh cube = Cube();
    AddRigid(1, cube, kRed, 7);
    AddRigid(2, cube, kRed, 7);
    AddRigid(3, cube, kRed, 0);
    AddRigid(4, cube, kRed, 0);
    // A key whose counts do not match the data is not trusted.
    AddRigid(5, vokra::test::small_mesh::Triangle(), kRed, 7);
    // Closedness is learnt when the objects are built.
    for (const int32_t id : {1, 2, 3, 4, 5}) BuildRigid(id);
    EXPECT_EQ(Geometry(1), Geometry(2));
    EXPECT_NE(Geometry(1), Geometry(3)) << "no key, no sharing";
    EXPECT_NE(Geometry(3), Geometry(4));
    EXPECT_NE(Geometry(1), Geometry(5));
    EXPECT_FALSE(Actor(5).closed);
    EXPECT_TRUE(Actor(1).closed);
    EXPECT_EQ(resources->GetRigidGeometryCount(), 1u) << "the key names the last data made for it";
}

// An open mesh is drawn from both sides, by an instance that culls nothing; a closed one hides its
// back faces. Closedness is learnt when the actor is built, rigid or deformable.
TEST_F(RigidActorsTest, OpenMeshesAreDrawnFromBothSides) {
    struct Case {
        const char* what;
        IndexedMesh mesh;
        bool deformable;
        bool closed;
        CullingMode culling;
    };
    const Case cases[] = {
        {"an open rigid mesh", vokra::test::small_mesh::Triangle(), false, false, CullingMode::NONE},
        {"a closed rigid mesh", vokra::test::small_mesh::Tetrahedron(), false, true, CullingMode::BACK},
        {"an open deformable mesh", vokra::test::small_mesh::Triangle(), true, false, CullingMode::NONE},
        {"a closed deformable mesh", vokra::test::small_mesh::Tetrahedron(), true, true, CullingMode::BACK},
    };
    int32_t id = 1;
    for (const Case& c : cases) {
        const vokra::dbg::ActorRecord* actor = nullptr;
        const vokra_renderer::MaterialInstance* material = nullptr;
        if (c.deformable) {
            AddDeformable(id, c.mesh, kRed);
            ASSERT_TRUE(BuildDeformable(id)) << c.what;
            actor = deformable->Find(id);
            material = deformable->Find(id)->material.get();
        } else {
            AddRigid(id, c.mesh, kRed);
            ASSERT_EQ(BuildRigid(id), Placement::Placed) << c.what;
            actor = &Actor(id);
            material = Actor(id).slot.batch->material.get();
        }
        EXPECT_EQ(actor->closed, c.closed) << c.what;
        ASSERT_NE(material, nullptr) << c.what;
        EXPECT_EQ(material->GetCullingMode(), c.culling) << c.what;
        ++id;
    }
}

// Objects that show one large mesh are batches of their own, drawn from one copy of its held
// layout: the budget counts its buffers once, and they go with the last object. A mesh may be
// large by its vertices (too many to pack beside others) or by its triangles alone (it holds its
// layout, which packing would copy once more).
TEST_F(RigidActorsTest, ObjectsOfOneLargeMeshShareItsBuffers) {
    struct Case {
        const char* name;
        int rings;
        bool pastBatchVertices;
        uint64_t meshKey;
    };
    int32_t next = 1;
    for (const Case& c :
         {Case{"many vertices", 520, true, 9}, Case{"many triangles, few vertices", 182, false, 10}}) {
        SCOPED_TRACE(c.name);
        const IndexedMesh ball = vokra::test::small_mesh::UvSphere(1.0f, c.rings, c.rings);
        ASSERT_GE(ball.indices.size() / 3, RigidGeometry::kAsideTriangles);
        const auto add = [&] {
            const int32_t id = next++;
            AddRigid(id, ball, kRed, c.meshKey);
            return id;
        };
        const DriverHandles before = Held();
        std::vector<int32_t> ids = {add()};
        BuildRigid(ids[0]);
        const DriverHandles one = Held();
        for (int k = 0; k < 3; ++k) {
            ids.push_back(add());
            BuildRigid(ids.back());
        }
        EXPECT_EQ(DrawnGeometry(ids[0])->VertexCount() > ActorBatches::kMaxBatchVertices, c.pastBatchVertices);
        const std::shared_ptr<const vokra_renderer::BatchGeometry> geometry = Geometry(ids[0])->smooth;
        ASSERT_EQ(geometry.get(), DrawnGeometry(ids[0]));
        EXPECT_EQ(rigid->Batches().GetBatchCount(), 4u);
        for (const int32_t id : ids) {
            ASSERT_NE(BatchOf(id), nullptr);
            EXPECT_TRUE(BatchOf(id)->SharesGeometry());
            EXPECT_EQ(BatchOf(id)->GetVertexBuffer(), BatchOf(ids[0])->GetVertexBuffer());
        }
        DriverHandles three = vokra_renderer::SharedMeshBatchCost();
        three += vokra_renderer::SharedMeshBatchCost() + vokra_renderer::SharedMeshBatchCost();
        EXPECT_EQ(Held(), one + three) << "the buffers counted once";

        while (!ids.empty()) {
            EXPECT_TRUE(geometry->HasSharedBuffers()) << ids.size() << " objects left";
            rigid->Remove(ids.back());
            ids.pop_back();
            Commit();
        }
        EXPECT_FALSE(geometry->HasSharedBuffers()) << "the buffers go with the last object";
        const DriverHandles after = Held();
        EXPECT_EQ(after.small, before.small);
        EXPECT_EQ(after.large, before.large);
    }
}

// A mesh that one actor alone shows is written by its part straight into the batch; one that
// several show, or a large one, holds its layout once for all of them. What counts are the
// actors that show it, not who else holds a pointer to it. Without a layout worker the frame lays
// a large mesh out itself.
TEST_F(RigidActorsTest, WhichLayoutAnActorsPartDraws) {
    struct Case {
        const char* what;
        IndexedMesh mesh;
        int actors;
        bool pointerCopied;
        bool flat;
        bool written;
        uint64_t partVertices;  // 0: not checked
    };
    const Case cases[] = {
        {"one actor", Cube(), 1, false, false, true, 24},
        {"one actor, its geometry's pointer copied", Cube(), 1, true, false, true, 24},
        {"one actor drawn flat", Cube(), 1, false, true, true, 36},
        {"two actors of one key", Cube(), 2, false, false, false, 24},
        {"two actors of one key drawn flat", Cube(), 2, false, true, false, 36},
        {"one actor of a mesh of many triangles", Ball(), 1, false, false, false, 0},
    };
    int32_t next = 1;
    uint64_t key = 100;
    for (const Case& c : cases) {
        settings.flatShading = c.flat;
        std::vector<int32_t> ids;
        for (int k = 0; k < c.actors; ++k) {
            ids.push_back(next++);
            AddRigid(ids.back(), c.mesh, kRed, c.actors > 1 ? key : 0);
        }
        ++key;
        const std::shared_ptr<RigidGeometry> copy = c.pointerCopied ? Geometry(ids[0]) : nullptr;
        for (const int32_t id : ids) {
            EXPECT_FALSE(rigid->AwaitsLayout(Actor(id), c.flat)) << c.what;
            ASSERT_EQ(BuildRigid(id), Placement::Placed) << c.what;
            const vokra_renderer::BatchGeometry* drawn = DrawnGeometry(id);
            ASSERT_NE(drawn, nullptr) << c.what;
            EXPECT_EQ(drawn->layout != nullptr, c.written) << c.what;
            EXPECT_EQ(drawn, DrawnGeometry(ids[0])) << c.what << ": one layout for all";
            if (c.partVertices != 0) {
                EXPECT_EQ(BatchOf(id)->GetPartVertexCount(Actor(id).slot.part), c.partVertices) << c.what;
            }
        }
        rigid->Clear();
    }
}

// Past the budget an actor is kept and listed, not drawn, and nothing already drawn is given up
// for it; it still frames the scene. The count of such actors follows them as they go, and room
// given back lets the next one be drawn.
TEST_F(RigidActorsTest, PastTheBudgetActorsAreKeptAndFramedNotDrawn) {
    resources->SetLimit(vokra_renderer::MeshBatchCost() + vokra_renderer::MaterialInstanceCost());
    AddRigid(1, Cube(), kRed);
    ASSERT_EQ(BuildRigid(1), Placement::Placed);
    const vokra_renderer::MeshBatch* drawn = BatchOf(1);
    AddRigid(2, Cube(), kBlue);
    ObjectTransform far;
    far.position = {10.0f, 0.0f, 0.0f};
    Actor(2).SetPose(far);
    EXPECT_EQ(BuildRigid(2), Placement::Refused);
    EXPECT_TRUE(Actor(2).notDrawn);
    EXPECT_FALSE(Actor(2).slot.IsPlaced());
    EXPECT_EQ(rigid->GetNotDrawnCount(), 1u);
    EXPECT_EQ(BatchOf(1), drawn) << "nothing drawn is given up";
    float3 lo(INFINITY), hi(-INFINITY);
    ASSERT_TRUE(rigid->UniteBounds(lo, hi));
    EXPECT_FLOAT_EQ(lo.x, -0.5f);
    EXPECT_FLOAT_EQ(hi.x, 10.5f) << "an actor not drawn still frames the scene";

    AddRigid(3, Cube(), kBlue);
    EXPECT_EQ(BuildRigid(3), Placement::Refused);
    EXPECT_EQ(rigid->GetNotDrawnCount(), 2u);
    EXPECT_TRUE(rigid->Remove(2));
    EXPECT_EQ(rigid->GetNotDrawnCount(), 1u);
    lo = float3(INFINITY);
    hi = float3(-INFINITY);
    ASSERT_TRUE(rigid->UniteBounds(lo, hi));
    EXPECT_FLOAT_EQ(hi.x, 0.5f) << "a removed actor frames nothing";
    EXPECT_FALSE(rigid->Remove(2)) << "an id that names no actor";

    // The drawn actor goes: its batch and instance, once pruned, are room for the one waiting.
    rigid->Remove(1);
    Commit();
    resources->PruneMaterials();
    EXPECT_TRUE(resources->TakeFreedFlag());
    ASSERT_EQ(BuildRigid(3), Placement::Placed);
    EXPECT_FALSE(Actor(3).notDrawn);
    EXPECT_EQ(rigid->GetNotDrawnCount(), 0u);

    AddRigid(4, Cube(), kRed);
    EXPECT_EQ(BuildRigid(4), Placement::Refused);
    EXPECT_EQ(rigid->GetNotDrawnCount(), 1u);
    rigid->Clear();
    EXPECT_EQ(rigid->GetNotDrawnCount(), 0u);
    EXPECT_EQ(rigid->GetCount(), 0u);
}

// An actor whose new batch must wait for the next frame's bone uploads is neither drawn nor
// counted as not drawn meanwhile.
TEST_F(RigidActorsTest, AnActorWhoseBatchWaitsForTheNextFrameIsNotCountedAsNotDrawn) {
    const int uploads = static_cast<int>(ActorBatches::kBoneUploadsPerFrame);
    for (int k = 0; k < uploads; ++k) {
        AddRigid(k + 1, Cube(), ColourOf(k));
        ASSERT_EQ(rigid->Build(k + 1, Actor(k + 1), settings), Placement::Placed) << k;
    }
    const int32_t late = uploads + 1;
    AddRigid(late, Cube(), ColourOf(uploads));
    EXPECT_EQ(rigid->Build(late, Actor(late), settings), Placement::Later);
    EXPECT_FALSE(Actor(late).notDrawn);
    EXPECT_FALSE(Actor(late).slot.IsPlaced());
    EXPECT_EQ(rigid->GetNotDrawnCount(), 0u);
    Commit();
    rigid->Batches().EndFrame();
    EXPECT_EQ(rigid->Build(late, Actor(late), settings), Placement::Placed);
}

// Large meshes laid out beside the frame loop. The worker's first job holds it until the test
// lets it go, so no step depends on how fast the layout is built.
class RigidActorsAsideTest : public RigidActorsTest {
protected:
    void SetUp() override {
        RigidActorsTest::SetUp();
        if (HasFatalFailure()) return;
        auto worker = std::make_unique<LayoutWorker>([this] { gate.Signal(); });
        worker->Post([this] { gate.Wait(); });
        rigid->BuildLargeMeshesAside(std::move(worker));
    }
    void TearDown() override {
        gate.Open();
        RigidActorsTest::TearDown();
    }
    // Queued as the render scene queues what it is to build.
    RigidActor& Queue(int32_t id, const IndexedMesh& mesh, uint64_t meshKey) {
        RigidActor& actor = AddRigid(id, mesh, kRed, meshKey);
        actor.pending = true;
        return actor;
    }

    vokra::dbg::test::Gate gate;
};

// Actors of one large mesh wait for one build and join the build queue in the order they came
// once it is done; a small mesh does not wait, and an actor that went or was built meanwhile is
// let go of.
TEST_F(RigidActorsAsideTest, ActorsOfALargeMeshWaitForOneBuildAndSmallOnesDoNot) {
    const IndexedMesh ball = Ball();
    for (const int32_t id : {1, 2, 4, 5}) {
        Queue(id, ball, id < 4 ? 11 : 12 + id);
        EXPECT_TRUE(rigid->AwaitsLayout(Actor(id), false)) << id;
        rigid->Await(id);
    }
    Queue(3, Cube(), 12);
    EXPECT_FALSE(rigid->AwaitsLayout(Actor(3), false)) << "a small mesh is built at once";
    EXPECT_EQ(BuildRigid(3), Placement::Placed);
    EXPECT_EQ(rigid->GetAwaitingLayoutCount(), 4u);
    EXPECT_EQ(rigid->GetNotDrawnCount(), 0u) << "waiting is not being left out";

    std::vector<int32_t> ready;
    rigid->Remove(4);
    Actor(5).pending = false;
    rigid->TakeBuiltLayouts(false, ready);
    EXPECT_TRUE(ready.empty());
    EXPECT_EQ(rigid->GetAwaitingLayoutCount(), 2u) << "the actor that went and the one no longer pending let go";
    EXPECT_EQ(gate.Signals(), 0);

    gate.Open();
    ASSERT_TRUE(gate.WaitForSignals(4)) << "the worker never finished";
    rigid->TakeBuiltLayouts(false, ready);
    EXPECT_EQ(ready, (std::vector<int32_t>{1, 2})) << "in the order they came";
    EXPECT_EQ(rigid->GetAwaitingLayoutCount(), 0u);
    for (const int32_t id : ready) {
        Actor(id).pending = false;
        ASSERT_EQ(BuildRigid(id), Placement::Placed) << id;
    }
    EXPECT_EQ(DrawnGeometry(1), DrawnGeometry(2)) << "one layout for both";
    EXPECT_TRUE(Actor(1).closed);
    EXPECT_EQ(gate.Signals(), 4) << "one build for each mesh";
}

}  // namespace

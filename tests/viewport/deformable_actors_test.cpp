// Deformable actors, each a mesh of its own: which arrays it draws, when new vertices go to the
// engine, what the budget leaves undrawn and which instance it draws with, on Filament's no-op
// engine.
#include <gtest/gtest.h>

#include <filament/Engine.h>
#include <filament/Material.h>
#include <filament/RenderableManager.h>
#include <math/mat4.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "viewport/viewport_rooms.h"
#include "vokra_renderer/driver_budget.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh.h"

namespace {

using filament::math::float3;
using filament::math::float4;
using vokra::dbg::DeformableActor;
using vokra::dbg::MakeRgba8;
using vokra::dbg::ObjectTransform;
using vokra::dbg::Rgba8;
using vokra::dbg::test::IndexedMesh;
using vokra::dbg::test::SharedArrayOf;
using vokra_renderer::DriverHandles;

const Rgba8 kRed = MakeRgba8(200, 30, 30, 255);
const Rgba8 kBlue = MakeRgba8(30, 30, 200, 255);
const Rgba8 kGreen = MakeRgba8(30, 200, 30, 255);

class DeformableActorsTest : public vokra::dbg::test::ViewportRoomsTest {
protected:
    DeformableActor& Actor(int32_t id) { return *deformable->Find(id); }
    // The box the engine was last handed for the actor's mesh.
    filament::Box UploadedBox(int32_t id) {
        filament::RenderableManager& renderables = Engine()->getRenderableManager();
        return renderables.getAxisAlignedBoundingBox(renderables.getInstance(Actor(id).mesh->GetRootEntity()));
    }
};

// A dynamic mesh handed with its owners keeps the caller's arrays as they are, through its build
// and the upload, and holds no copy of its own; nothing holds them once the object is gone.
// Without owners the arrays are copied, so a caller that reuses its memory at once changes
// nothing drawn.
TEST_F(DeformableActorsTest, DynamicMeshesDrawTheKeptArraysOrACopy) {
    const IndexedMesh cube = vokra::test::small_mesh::Cube(0.5f);
    std::vector<float> upNormals;
    for (size_t i = 0; i < cube.positions.size(); ++i) upNormals.push_back(i % 3 == 2 ? 1.0f : 0.0f);
    const auto positions = SharedArrayOf(cube.positions);
    const auto indices = SharedArrayOf(cube.indices);
    const auto normals = SharedArrayOf(upNormals);
    DeformableActor& kept = deformable->Add(1, {positions->data(), positions->size()}, {normals->data(), normals->size()},
                                            {indices->data(), indices->size()}, {positions, indices, normals});
    IndexedMesh reused = cube;
    std::vector<float> reusedNormals = upNormals;
    deformable->Add(2, {reused.positions.data(), reused.positions.size()}, {reusedNormals.data(), reusedNormals.size()},
                    {reused.indices.data(), reused.indices.size()}, {});
    std::fill(reused.positions.begin(), reused.positions.end(), 7.0f);
    std::fill(reused.indices.begin(), reused.indices.end(), 0);

    for (const int32_t id : {1, 2}) {
        Actor(id).color = kRed;
        ASSERT_TRUE(BuildDeformable(id)) << id;
    }
    deformable->Refresh(settings);
    Engine()->flushAndWait();
    EXPECT_EQ(kept.positions.data, positions->data()) << "the kept arrays were copied";
    EXPECT_EQ(kept.indices.data, indices->data());
    EXPECT_EQ(kept.normals.data, normals->data());
    for (const int32_t id : {1, 2}) {
        const DeformableActor& built = Actor(id);
        ASSERT_NE(built.mesh, nullptr) << id;
        EXPECT_TRUE(built.closed) << id;
        EXPECT_EQ(built.boundsMin, float4(-0.5f, -0.5f, -0.5f, 1.0f)) << id;
        EXPECT_EQ(built.mesh->GetVertexCount(), 8u) << id;
    }

    deformable->Remove(1);
    Engine()->flushAndWait();
    EXPECT_EQ(positions.use_count(), 1) << "the arrays are held past the object";
    EXPECT_EQ(indices.use_count(), 1);
    EXPECT_EQ(normals.use_count(), 1);
}

// New vertices of the actor's count are taken at once (its box follows) and handed to the engine
// at the next Refresh; vertices it has already, or of another count, change nothing.
TEST_F(DeformableActorsTest, NewVerticesGoToTheEngineAtTheNextRefresh) {
    const IndexedMesh tetra = vokra::test::small_mesh::Tetrahedron();
    const std::vector<float> normals(tetra.positions.size(), 0.5f);
    std::vector<float> moved = tetra.positions;
    moved[3] = 2.0f;
    const std::vector<float> otherNormals(tetra.positions.size(), 0.25f);
    const std::vector<float> fewer(tetra.positions.begin(), tetra.positions.begin() + 9);
    const std::vector<float> fewerNormals(normals.begin(), normals.begin() + 9);
    AddDeformable(1, tetra, kRed);
    ASSERT_TRUE(BuildDeformable(1));
    struct Case {
        const char* what;
        const std::vector<float>& positions;
        const std::vector<float>& normals;
        bool taken;
        float maxX;
    };
    const Case cases[] = {
        {"the vertices it has", tetra.positions, normals, false, 1.0f},
        {"a vertex moved", moved, normals, true, 2.0f},
        {"the same again", moved, normals, false, 2.0f},
        {"new normals alone", moved, otherNormals, true, 2.0f},
        {"fewer vertices", fewer, fewerNormals, false, 2.0f},
        {"normals of another count", moved, fewerNormals, false, 2.0f},
    };
    DeformableActor& actor = Actor(1);
    for (const Case& c : cases) {
        const filament::Box before = UploadedBox(1);
        EXPECT_EQ(deformable->SetVertices(actor, {c.positions.data(), c.positions.size()},
                                          {c.normals.data(), c.normals.size()}),
                  c.taken)
            << c.what;
        EXPECT_EQ(actor.geometryChanged, c.taken) << c.what;
        EXPECT_EQ(actor.positions.size, tetra.positions.size()) << c.what;
        EXPECT_FLOAT_EQ(actor.boundsMax.x, c.maxX) << c.what << ": the box follows at once";
        EXPECT_EQ(UploadedBox(1).getMax(), before.getMax()) << c.what << ": nothing handed over before Refresh";
        deformable->Refresh(settings);
        EXPECT_FALSE(actor.geometryChanged) << c.what;
        EXPECT_FLOAT_EQ(UploadedBox(1).getMax().x, c.maxX) << c.what;
    }
}

// Past the budget an actor is kept, its vertices too, and drawn once there is room again; nothing
// drawn is given up for it.
TEST_F(DeformableActorsTest, PastTheBudgetAnActorWaitsWithItsVertices) {
    const DriverHandles mesh = vokra::dbg::OwnMeshCost();
    const DriverHandles material = vokra_renderer::MaterialInstanceCost();
    resources->SetLimit(mesh + mesh + material);
    const IndexedMesh tetra = vokra::test::small_mesh::Tetrahedron();
    AddDeformable(1, tetra, kRed);
    AddDeformable(2, tetra, kRed);
    AddDeformable(3, tetra, kBlue);
    AddDeformable(4, tetra, kRed);
    struct Step {
        const char* what;
        int32_t id;
        bool built;
        size_t notDrawn;
    };
    const Step steps[] = {
        {"a mesh and its instance", 1, true, 0},
        {"a mesh of the same instance", 2, true, 0},
        {"no room for another instance", 3, false, 1},
        {"no room for another mesh", 4, false, 2},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(BuildDeformable(step.id), step.built) << step.what;
        EXPECT_EQ(Actor(step.id).notDrawn, !step.built) << step.what;
        EXPECT_EQ(Actor(step.id).mesh != nullptr, step.built) << step.what;
        EXPECT_EQ(Actor(step.id).material != nullptr, step.built) << step.what;
        EXPECT_EQ(deformable->GetNotDrawnCount(), step.notDrawn) << step.what;
    }
    EXPECT_EQ(Held(), mesh + mesh + material) << "the refused took nothing";
    EXPECT_FALSE(resources->HasMaterial({kBlue, false, true}));

    std::vector<float> moved = tetra.positions;
    moved[3] = 2.0f;
    const std::vector<float> normals(tetra.positions.size(), 0.5f);
    EXPECT_TRUE(deformable->SetVertices(Actor(3), {moved.data(), moved.size()}, {normals.data(), normals.size()}));

    // Room given back and not yet freed by the engine is what the next one takes.
    EXPECT_TRUE(deformable->Remove(1));
    EXPECT_TRUE(BuildDeformable(4));
    EXPECT_EQ(deformable->GetNotDrawnCount(), 1u);
    deformable->Remove(2);
    deformable->Remove(4);
    resources->PruneMaterials();
    ASSERT_TRUE(BuildDeformable(3));
    EXPECT_FLOAT_EQ(UploadedBox(3).getMax().x, 2.0f) << "drawn with the vertices it took while waiting";
    EXPECT_TRUE(deformable->Remove(3));
    EXPECT_EQ(deformable->GetNotDrawnCount(), 0u);
    EXPECT_FALSE(deformable->Remove(3)) << "an id that names no actor";
}

// An actor whose colour or kind changes moves to the instance of its new key, and the instance it
// leaves is never written for it; without room for a new instance it keeps the one it has.
TEST_F(DeformableActorsTest, AnActorMovesToTheInstanceOfItsNewKey) {
    const IndexedMesh cube = vokra::test::small_mesh::Cube(0.5f);
    DeformableActor& a = AddDeformable(1, cube, kRed);
    DeformableActor& b = AddDeformable(2, cube, kRed);
    ASSERT_TRUE(BuildDeformable(1));
    ASSERT_TRUE(BuildDeformable(2));
    EXPECT_EQ(a.material, b.material) << "one instance for one colour and kind";
    const std::shared_ptr<vokra_renderer::MaterialInstance> red = a.material;
    filament::RenderableManager& renderables = Engine()->getRenderableManager();
    const auto drawnWith = [&](const DeformableActor& actor) {
        return renderables.getMaterialInstanceAt(renderables.getInstance(actor.mesh->GetRootEntity()), 0);
    };

    struct Step {
        const char* what;
        DeformableActor& actor;
        bool useShared;
        Rgba8 shared;
        bool flat;
        bool limited;
        Rgba8 applied;
        const char* material;
        bool drawsRed;
    };
    const Step steps[] = {
        {"a shared colour", a, true, kBlue, false, false, kBlue, "LitOpaque", false},
        {"no room for the instance of the next", b, true, kGreen, false, true, kRed, "LitOpaque", true},
        {"room again", b, true, kGreen, false, false, kGreen, "LitOpaque", false},
        {"flat shading", a, true, kGreen, true, false, kGreen, "FlatLitOpaque", false},
        // Not pruned meanwhile: the instance of its key is found again, not made anew.
        {"its own colour back", a, false, kGreen, false, false, kRed, "LitOpaque", true},
    };
    for (const Step& step : steps) {
        settings.dynamicUseSharedMaterial = step.useShared;
        settings.dynamicColor = step.shared;
        settings.flatShading = step.flat;
        resources->SetLimit(step.limited ? resources->Budget().InUse() : vokra_renderer::DefaultDriverBudget());
        deformable->ApplyMaterial(step.actor, settings);
        EXPECT_EQ(step.actor.applied.color, step.applied) << step.what;
        EXPECT_EQ(step.actor.color, kRed) << step.what << ": the own colour stays";
        ASSERT_NE(step.actor.material, nullptr) << step.what;
        EXPECT_EQ(drawnWith(step.actor), step.actor.material->Get()) << step.what;
        EXPECT_EQ(std::string(step.actor.material->Get()->getMaterial()->getName()), step.material) << step.what;
        EXPECT_EQ(step.actor.material == red, step.drawsRed) << step.what;
    }
}

// A mesh shows while the meshes are shown and the actor is visible; it is placed by the
// viewport's scale and mirroring.
TEST_F(DeformableActorsTest, AMeshShowsAndIsPlacedAsTheViewportSays) {
    AddDeformable(1, vokra::test::small_mesh::Tetrahedron(), kRed);
    ASSERT_TRUE(BuildDeformable(1));
    struct Case {
        bool showMeshes, visible, shown;
    };
    const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false},
                          {true, true, true}};
    for (const Case& c : cases) {
        settings.showMeshes = c.showMeshes;
        Actor(1).visible = c.visible;
        deformable->Refresh(settings);
        EXPECT_EQ(Actor(1).mesh->GetVisible(), c.shown) << c.showMeshes << c.visible;
    }

    ObjectTransform pose;
    pose.position = {2.0f, 4.0f, 6.0f};
    Actor(1).SetPose(pose);
    deformable->ApplyPose(Actor(1));
    deformable->SetScale({0.5f, 0.5f, -0.5f}, true);
    const filament::math::mat4f transform = Actor(1).mesh->GetLocalTransform();
    EXPECT_EQ(transform[3].xyz, float3(1.0f, 2.0f, -3.0f)) << "positions in metres, mirrored along Z";
    const auto m = transform.upperLeft();
    EXPECT_LT(dot(m[0], cross(m[1], m[2])), 0.0f) << "the mirror is in the transform";
}

}  // namespace

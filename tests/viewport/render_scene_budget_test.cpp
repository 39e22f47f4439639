// What the viewport's objects share on the engine, and what happens past the engine's budget.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/small_meshes.h"
#include "viewport/actor_batches.h"
#include "viewport/freed_pages.h"
#include "viewport/render_scene.h"
#include "viewport/rigid_actors.h"
#include "viewport/viewport_camera.h"
#include "viewport/viewport_gl_test.h"
#include "vokra_renderer/driver_budget.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/mesh_batch.h"
#include "vokra_renderer/scene.h"
#include "vokra_renderer/scene_object.h"

namespace {

using vokra::dbg::MakeRgba8;
using vokra::dbg::ActorRecord;
using vokra::dbg::RenderScene;
using vokra::dbg::RenderSettings;
using vokra::dbg::Rgba8;
using vokra::dbg::test::MakeDebugDraw;
using TriangleMesh = vokra::test::small_mesh::IndexedMesh;
using vokra_renderer::DriverHandles;

const Rgba8 kRed = MakeRgba8(200, 30, 30, 255);
const Rgba8 kBlue = MakeRgba8(30, 30, 200, 255);

// A closed tetrahedron whose first corner lies at x = k: a geometry of its own for each k.
TriangleMesh Distinct(int k) {
    return {{static_cast<float>(k), 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}};
}

size_t CountWarnings(const vokra::test::LogCapture& sink, const std::string& text) {
    size_t count = 0;
    for (const vokra::test::LogRecord& record : sink.Records()) {
        if (record.channel == vokra::LogChannel::Warning && record.message.find(text) != std::string::npos) ++count;
    }
    return count;
}

class RenderSceneBudgetTest : public vokra::dbg::test::RenderSceneGlTest {
protected:
    void SetUp() override {
        RenderSceneGlTest::SetUp();
        if (HasFatalFailure()) return;
        // Every object in its own colour, so that colour is what the tests choose.
        RenderSettings settings;
        settings.staticUseSharedMaterial = false;
        scene->SetSettings(settings);
    }

    int32_t Add(const TriangleMesh& mesh, Rgba8 color, bool dynamic = false) {
        std::vector<float> normals;
        if (dynamic) normals.assign(mesh.positions.size(), 0.5f);
        const int32_t id = scene->AddMesh(mesh.positions.data(), mesh.positions.size(), normals.data(),
                                          normals.size(), {}, {mesh.indices.data(), mesh.indices.size()}, color, true,
                                          dynamic);
        scene->Update();
        return id;
    }

    const ActorRecord& Object(int32_t id) const { return *scene->GetObject(id); }
    const std::shared_ptr<vokra::dbg::RigidGeometry>& Geometry(int32_t id) const {
        return scene->GetRigid(id)->geometry;
    }
};

// Whether a mesh writes its layout into the batch or holds it for its objects, and whether an
// instance stays, follows the objects that show them, not who else holds a pointer to them.
TEST_F(RenderSceneBudgetTest, CopiedPointersDecideNothing) {
    const TriangleMesh cube = vokra::test::small_mesh::Cube(0.5f);
    const auto add = [&](uint64_t key) {
        return scene->AddMesh(cube.positions.data(), cube.positions.size(), nullptr, 0, {},
                              {cube.indices.data(), cube.indices.size()}, kRed, true, false, key);
    };
    const int32_t alone = add(0), a = add(7), b = add(7);
    const std::shared_ptr<vokra::dbg::RigidGeometry> copy = Geometry(alone);
    scene->Update();
    ASSERT_NE(scene->GetDrawnGeometry(alone), nullptr);
    EXPECT_NE(scene->GetDrawnGeometry(alone)->layout, nullptr) << "one object shows it: written into the batch";
    ASSERT_NE(scene->GetDrawnGeometry(a), nullptr);
    EXPECT_EQ(scene->GetDrawnGeometry(a)->layout, nullptr) << "two objects show it: held for both";
    EXPECT_EQ(scene->GetDrawnGeometry(a), scene->GetDrawnGeometry(b));

    const std::shared_ptr<vokra_renderer::MaterialInstance> material = scene->GetMaterial(alone);
    ASSERT_NE(material, nullptr);
    scene->Clear();
    EXPECT_EQ(scene->GetResources().GetMaterialCount(), 0u) << "the instance goes with its last object";
    EXPECT_EQ(scene->GetResources().Budget().Held(), DriverHandles{});
}

// A scene that shrinks keeps nothing of what went: the mesh keys of the objects that went find
// no geometry any more, and once a frame started after they went is complete, the pages of the
// memory they took are sent back to the system, once. A scene that only moves, or loses little,
// sends nothing back.
TEST_F(RenderSceneBudgetTest, WhatAShrunkSceneLetGoOfIsGivenBack) {
    const TriangleMesh ball = vokra::test::small_mesh::UvSphere(1.0f, 400, 400);
    const uint64_t ballVertices = ball.positions.size() / 3;
    constexpr int kBalls = 5;
    // Four of the five balls are enough to count, and what stays is less than half.
    ASSERT_GE((kBalls - 1) * ballVertices, vokra::dbg::FreedPages::kVertices);
    std::vector<int32_t> balls, small;
    for (int k = 0; k < kBalls; ++k) {
        balls.push_back(scene->AddMesh(ball.positions.data(), ball.positions.size(), nullptr, 0, {},
                                       {ball.indices.data(), ball.indices.size()}, kRed, true, false, 500));
    }
    for (int k = 1; k <= 100; ++k) {
        const TriangleMesh mesh = Distinct(k);
        small.push_back(scene->AddMesh(mesh.positions.data(), mesh.positions.size(), nullptr, 0, {},
                                       {mesh.indices.data(), mesh.indices.size()}, kBlue, true, false,
                                       static_cast<uint64_t>(k)));
    }
    ASSERT_TRUE(Render());
    EXPECT_EQ(scene->GetResources().GetRigidGeometryCount(), 101u);
    vokra::dbg::ObjectTransform moved;
    moved.position = {{0.0f, 0.0f, 1.0f}};
    for (const int32_t id : balls) scene->SetObjectTransform(id, moved);
    ASSERT_TRUE(Render());
    EXPECT_EQ(scene->GetFreedPages().GetReturnCount(), 0u) << "nothing went";

    for (int k = 1; k < kBalls; ++k) scene->RemoveObject(balls[k]);
    for (size_t k = 1; k < small.size(); ++k) scene->RemoveObject(small[k]);
    EXPECT_EQ(scene->GetResources().GetRigidGeometryCount(), 2u) << "the keys of the meshes no object shows";
    EXPECT_EQ(scene->GetFreedPages().GetReturnCount(), 0u) << "the engine has not destroyed their drawing yet";
    ASSERT_TRUE(Render());
    EXPECT_EQ(scene->GetFreedPages().GetReturnCount(), 1u);
    ASSERT_FALSE(Render()) << "nothing changed since";
    scene->RemoveObject(small[0]);
    ASSERT_TRUE(Render());
    EXPECT_EQ(scene->GetFreedPages().GetReturnCount(), 1u) << "too little went since the last return";
    EXPECT_EQ(scene->GetResources().GetRigidGeometryCount(), 1u);
}

TEST_F(RenderSceneBudgetTest, MaterialInstancesAreSharedByColourAndKind) {
    const int32_t a = Add(vokra::test::small_mesh::Cube(0.5f), kRed);
    const int32_t b = Add(Distinct(3), kRed);
    const int32_t c = Add(vokra::test::small_mesh::Cube(0.5f), kBlue);
    const TriangleMesh triangle = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}};
    const int32_t open = Add(triangle, kRed);
    EXPECT_EQ(scene->GetMaterial(a), scene->GetMaterial(b));
    EXPECT_NE(scene->GetMaterial(a), scene->GetMaterial(c));
    EXPECT_NE(scene->GetMaterial(a), scene->GetMaterial(open)) << "culling is set on the instance";
    EXPECT_EQ(scene->GetResources().GetMaterialCount(), 3u);

    // A colour change moves the objects to the instance of the new colour; the one they leave is
    // never written, and goes once nothing holds it.
    const std::weak_ptr<vokra_renderer::MaterialInstance> red = scene->GetMaterial(a);
    RenderSettings settings = scene->GetSettings();
    settings.dynamicUseSharedMaterial = true;
    settings.dynamicColor = kBlue;
    scene->SetSettings(settings);
    Render();
    EXPECT_EQ(scene->GetMaterial(a), scene->GetMaterial(c));
    EXPECT_EQ(scene->GetMaterial(b), scene->GetMaterial(c));
    EXPECT_EQ(Object(a).applied.color, kBlue);
    EXPECT_EQ(Object(a).color, kRed) << "the own colour stays";
    EXPECT_TRUE(red.expired()) << "nothing draws with the red instance any more";
    EXPECT_EQ(scene->GetResources().GetMaterialCount(), 2u) << "blue closed and blue open";
}

TEST_F(RenderSceneBudgetTest, PastTheBudgetObjectsWaitAndComeBack) {
    vokra::test::LogCapture sink;
    // Room for three meshes of their own and two material instances.
    const DriverHandles mesh = vokra::dbg::OwnMeshCost();
    scene->SetDriverBudget({3 * mesh.small, 3 * mesh.medium + 2, 3 * mesh.large});
    std::vector<int32_t> ids;
    for (int k = 0; k < 5; ++k) ids.push_back(Add(Distinct(k), kRed, true));
    for (const int32_t id : ids) EXPECT_NE(id, 0) << "refused objects keep their id: the tree lists them";
    EXPECT_EQ(scene->GetObjectCount(), 5u);
    EXPECT_EQ(scene->NotDrawnCount(), 2u);
    std::vector<const vokra_renderer::SceneObject*> drawn;
    for (int k = 0; k < 3; ++k) drawn.push_back(scene->GetOwnMesh(ids[k]));
    for (int k = 0; k < 3; ++k) EXPECT_NE(drawn[k], nullptr);
    EXPECT_EQ(scene->GetOwnMesh(ids[3]), nullptr);
    EXPECT_TRUE(Object(ids[4]).notDrawn);

    Render();
    Render();
    EXPECT_EQ(CountWarnings(sink, "objects are not drawn"), 1u);
    EXPECT_EQ(CountWarnings(sink, "2 objects are not drawn"), 1u);

    // More of them neither warns again nor takes anything from what is drawn.
    ids.push_back(Add(Distinct(5), kBlue, true));
    Render();
    EXPECT_EQ(scene->NotDrawnCount(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(scene->GetOwnMesh(ids[k]), drawn[k]);
    EXPECT_EQ(CountWarnings(sink, "objects are not drawn"), 1u);

    // Room made: the oldest waiting object is drawn at the next frame.
    scene->RemoveObject(ids[0]);
    Render();
    EXPECT_NE(scene->GetOwnMesh(ids[3]), nullptr);
    EXPECT_EQ(scene->GetOwnMesh(ids[4]), nullptr);
    EXPECT_EQ(scene->NotDrawnCount(), 2u);

    scene->RemoveObject(ids[1]);
    scene->RemoveObject(ids[2]);
    Render();
    EXPECT_EQ(scene->NotDrawnCount(), 0u);
    for (size_t k = 3; k < ids.size(); ++k) EXPECT_NE(scene->GetOwnMesh(ids[k]), nullptr) << k;

    // A new stretch past the budget gets its own Warning.
    ids.push_back(Add(Distinct(6), kRed, true));
    Render();
    EXPECT_EQ(scene->NotDrawnCount(), 1u);
    EXPECT_EQ(CountWarnings(sink, "objects are not drawn"), 2u);
}

TEST_F(RenderSceneBudgetTest, PastTheBudgetABatchIsWhatIsRefused) {
    vokra::test::LogCapture sink;
    // Room for one batch and its material: a batch takes 255 objects, the rest wait.
    const DriverHandles batch = vokra_renderer::MeshBatchCost();
    scene->SetDriverBudget({batch.small, batch.medium + 1, batch.large});
    const TriangleMesh cube = vokra::test::small_mesh::Cube(0.1f);
    std::vector<int32_t> ids;
    for (int k = 0; k < 300; ++k) {
        ids.push_back(scene->AddMesh(cube.positions.data(), cube.positions.size(), nullptr, 0, {},
                                     {cube.indices.data(), cube.indices.size()}, kRed, true, false, 1));
    }
    Render();
    EXPECT_EQ(scene->GetBatchCount(), 1u);
    EXPECT_EQ(scene->NotDrawnCount(), 300u - vokra_renderer::MeshBatch::kMaxParts);
    EXPECT_TRUE(scene->IsObjectNotDrawn(ids.back()));
    EXPECT_FALSE(scene->IsObjectNotDrawn(ids.front()));
    EXPECT_FALSE(scene->IsObjectNotDrawn(0)) << "an id that names nothing";
    EXPECT_EQ(CountWarnings(sink, "45 objects are not drawn, of 300"), 1u);

    // Room made in the batch: waiting objects take it at the next frames.
    for (int k = 0; k < 50; ++k) scene->RemoveObject(ids[k]);
    Render();
    Render();
    EXPECT_EQ(scene->NotDrawnCount(), 0u);

    // A new scene past the budget is warned about again.
    scene->Clear();
    for (int k = 0; k < 260; ++k) {
        scene->AddMesh(cube.positions.data(), cube.positions.size(), nullptr, 0, {},
                       {cube.indices.data(), cube.indices.size()}, kRed, true, false, 2);
    }
    Render();
    EXPECT_EQ(scene->NotDrawnCount(), 5u);
    EXPECT_EQ(CountWarnings(sink, "5 objects are not drawn, of 260"), 1u);
}

TEST_F(RenderSceneBudgetTest, DebugItemsPastTheirBudgetAreCountedNotDrawn) {
    vokra::test::LogCapture sink;
    // Budget 100 segments: four lines two units in front of the camera, and two spheres around
    // it (3 circles of 32 segments each), nearer than the lines: the larger sphere and the lines
    // are drawn, the smaller sphere not. A line behind the camera is out of view and costs nothing.
    scene->SetDebugSegmentBudget(100);
    std::vector<float> lines;
    for (int k = 0; k < 4; ++k) lines.insert(lines.end(), {-0.1f, 0.0f, -2.0f, 0.1f, 0.0f, -2.0f});
    std::vector<float> withBehind = lines;
    withBehind.insert(withBehind.end(), {0.0f, 0.0f, 1.0f, 0.0f, 0.1f, 1.0f});
    const std::vector<float> centres(2 * 3, 0.0f);
    scene->SetDebugDraw(MakeDebugDraw(withBehind, {}, centres, {1.0f, 2.0f}));
    Render();
    EXPECT_EQ(scene->NotDrawnCount(), 1u);
    Render();
    EXPECT_EQ(CountWarnings(sink, "1 debug items are not drawn"), 1u);

    scene->SetDebugDraw(MakeDebugDraw(lines, {}, {0.0f, 0.0f, 0.0f}, {1.0f}));
    Render();
    EXPECT_EQ(scene->NotDrawnCount(), 0u);

    // Spheres of a pixel are one circle of four segments: 24 of them fit beside the lines,
    // which are nearer.
    std::vector<float> far;
    for (int k = 0; k < 25; ++k) far.insert(far.end(), {0.0f, 0.0f, -40.0f});
    const std::vector<float> tiny(25, 0.001f);
    scene->SetDebugDraw(MakeDebugDraw(lines, {}, far, tiny));
    Render();
    EXPECT_EQ(scene->NotDrawnCount(), 1u);

    // Lines alone past the budget, then the debug drawing switched off.
    std::vector<float> many;
    for (int k = 0; k < 150; ++k) many.insert(many.end(), {-0.1f, 0.0f, -2.0f, 0.1f, 0.0f, -2.0f});
    scene->SetDebugDraw(MakeDebugDraw(many, {}, far, tiny));
    Render();
    EXPECT_EQ(scene->NotDrawnCount(), 50u + 25u);
    RenderSettings settings = scene->GetSettings();
    settings.showDebugDraw = false;
    scene->SetSettings(settings);
    EXPECT_EQ(scene->NotDrawnCount(), 0u);
}

TEST_F(RenderSceneBudgetTest, AFloodOfDebugSpheresIsBounded) {
    // 200,000 spheres around the camera as one message: drawn up to the default budget at 96
    // segments each, the rest counted.
    const size_t count = 200000;
    const std::vector<float> centres(3 * count, 0.0f);
    const std::vector<float> radii(count, 0.1f);
    scene->SetDebugDraw(MakeDebugDraw({}, {}, centres, radii));
    Render();
    const size_t drawable = scene->GetDebugSegmentBudget() / 96;
    EXPECT_EQ(scene->NotDrawnCount(), count - drawable);
    scene->ClearDebugData();
    EXPECT_EQ(scene->NotDrawnCount(), 0u);
    Render();

    // The same number far away, each a few pixels: every one in view is drawn.
    std::vector<float> far;
    far.reserve(3 * count);
    for (size_t k = 0; k < count; ++k) {
        far.insert(far.end(), {static_cast<float>(k % 400) * 0.1f - 20.0f, static_cast<float>(k / 400) * 0.1f - 25.0f,
                               -45.0f});
    }
    const std::vector<float> small(count, 0.02f);
    scene->SetDebugDraw(MakeDebugDraw({}, {}, far, small));
    Render();
    EXPECT_EQ(scene->NotDrawnCount(), 0u);
}

}  // namespace

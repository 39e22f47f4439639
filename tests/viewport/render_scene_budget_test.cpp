// What the viewport's objects share on the engine, and what happens past the engine's budget.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/small_meshes.h"
#include "viewport/render_scene.h"
#include "viewport/viewport_camera.h"
#include "viewport/viewport_gl_test.h"
#include "vokra_renderer/driver_budget.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/scene.h"
#include "vokra_renderer/scene_object.h"

namespace {

using vokra::dbg::MakeRgba8;
using vokra::dbg::RenderObject;
using vokra::dbg::RenderScene;
using vokra::dbg::RenderSettings;
using vokra::dbg::Rgba8;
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
        return scene->AddMesh(mesh.positions.data(), mesh.positions.size(), normals.data(), normals.size(), {},
                              {mesh.indices.data(), mesh.indices.size()}, color, true, dynamic);
    }

    const RenderObject& Object(int32_t id) const { return *scene->GetObject(id); }
};

TEST_F(RenderSceneBudgetTest, ObjectsOfTheSameDataDrawOneSetOfBuffers) {
    const int32_t a = Add(vokra::test::small_mesh::Cube(0.5f), kRed);
    const int32_t b = Add(vokra::test::small_mesh::Cube(0.5f), kBlue);
    const int32_t c = Add(vokra::test::small_mesh::Cube(0.25f), kRed);
    ASSERT_NE(scene->GetDrawnMesh(a), nullptr);
    EXPECT_EQ(scene->GetDrawnMesh(a), scene->GetDrawnMesh(b)) << "same bytes, one set of buffers";
    EXPECT_NE(scene->GetDrawnMesh(a), scene->GetDrawnMesh(c));
    EXPECT_EQ(scene->GetResources().GetStaticGeometryCount(), 2u);
    // Each object still has a scene object of its own: its own pose, visibility and material.
    EXPECT_NE(Object(a).sceneObject, Object(b).sceneObject);
    EXPECT_EQ(scene->GetScene().GetSceneObjects().size(), 3u) << "the shared sources are not in the scene";
    scene->SetObjectVisible(a, false);
    Render();
    EXPECT_FALSE(Object(a).sceneObject->GetVisible());
    EXPECT_TRUE(Object(b).sceneObject->GetVisible());

    // Deformable objects change their vertices one by one: never shared.
    const int32_t d = Add(vokra::test::small_mesh::Cube(0.5f), kRed, true);
    const int32_t e = Add(vokra::test::small_mesh::Cube(0.5f), kRed, true);
    EXPECT_NE(scene->GetDrawnMesh(d), scene->GetDrawnMesh(e));

    // The buffers live as long as one object draws them.
    const vokra_renderer::Mesh* shared = scene->GetDrawnMesh(b);
    scene->RemoveObject(a);
    EXPECT_EQ(scene->GetDrawnMesh(b), shared);
    scene->RemoveObject(b);
    EXPECT_EQ(scene->GetResources().GetStaticGeometryCount(), 1u);
    scene->Clear();
    EXPECT_EQ(scene->GetResources().GetStaticGeometryCount(), 0u);
    EXPECT_EQ(scene->GetResources().Budget().Held(), DriverHandles{}) << "every handle given back";
}

TEST_F(RenderSceneBudgetTest, MaterialInstancesAreSharedByColourAndKind) {
    const int32_t a = Add(vokra::test::small_mesh::Cube(0.5f), kRed);
    const int32_t b = Add(Distinct(3), kRed);
    const int32_t c = Add(vokra::test::small_mesh::Cube(0.5f), kBlue);
    const TriangleMesh triangle = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}};
    const int32_t open = Add(triangle, kRed);
    EXPECT_EQ(Object(a).material, Object(b).material);
    EXPECT_NE(Object(a).material, Object(c).material);
    EXPECT_NE(Object(a).material, Object(open).material) << "culling is set on the instance";
    EXPECT_EQ(scene->GetResources().GetMaterialCount(), 3u);

    // A colour change moves the objects to the instance of the new colour; the one they leave is
    // never written, and goes once nothing holds it.
    const std::weak_ptr<vokra_renderer::MaterialInstance> red = Object(a).material;
    RenderSettings settings = scene->GetSettings();
    settings.dynamicUseSharedMaterial = true;
    settings.dynamicColor = kBlue;
    scene->SetSettings(settings);
    Render();
    EXPECT_EQ(Object(a).material, Object(c).material);
    EXPECT_EQ(Object(b).material, Object(c).material);
    EXPECT_EQ(Object(a).appliedColor, kBlue);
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
    for (int k = 0; k < 3; ++k) drawn.push_back(Object(ids[k]).sceneObject);
    for (int k = 0; k < 3; ++k) EXPECT_NE(drawn[k], nullptr);
    EXPECT_EQ(Object(ids[3]).sceneObject, nullptr);
    EXPECT_TRUE(Object(ids[4]).notDrawn);

    Render();
    Render();
    EXPECT_EQ(CountWarnings(sink, "objects are not drawn"), 1u);
    EXPECT_EQ(CountWarnings(sink, "2 objects are not drawn"), 1u);

    // More of them neither warns again nor takes anything from what is drawn.
    ids.push_back(Add(Distinct(5), kBlue, true));
    Render();
    EXPECT_EQ(scene->NotDrawnCount(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Object(ids[k]).sceneObject, drawn[k]);
    EXPECT_EQ(CountWarnings(sink, "objects are not drawn"), 1u);

    // Room made: the oldest waiting object is drawn at the next frame.
    scene->RemoveObject(ids[0]);
    Render();
    EXPECT_NE(Object(ids[3]).sceneObject, nullptr);
    EXPECT_EQ(Object(ids[4]).sceneObject, nullptr);
    EXPECT_EQ(scene->NotDrawnCount(), 2u);

    scene->RemoveObject(ids[1]);
    scene->RemoveObject(ids[2]);
    Render();
    EXPECT_EQ(scene->NotDrawnCount(), 0u);
    for (size_t k = 3; k < ids.size(); ++k) EXPECT_NE(Object(ids[k]).sceneObject, nullptr) << k;

    // A new stretch past the budget gets its own Warning.
    ids.push_back(Add(Distinct(6), kRed, true));
    Render();
    EXPECT_EQ(scene->NotDrawnCount(), 1u);
    EXPECT_EQ(CountWarnings(sink, "objects are not drawn"), 2u);
}

TEST_F(RenderSceneBudgetTest, SharedGeometryNeedsOnlyARenderablePerObject) {
    // One geometry's buffers, the materials of the objects and of the sources, then one
    // renderable per object: room for three objects of the same data.
    const DriverHandles geometry = vokra::dbg::SharedGeometryCost();
    scene->SetDriverBudget({geometry.small, geometry.medium + 2 + 3, geometry.large});
    for (int k = 0; k < 5; ++k) Add(vokra::test::small_mesh::Cube(0.5f), kRed);
    EXPECT_EQ(scene->NotDrawnCount(), 2u);
    EXPECT_EQ(scene->GetResources().GetStaticGeometryCount(), 1u);
}

TEST_F(RenderSceneBudgetTest, DebugItemsPastTheirBudgetAreCountedNotDrawn) {
    vokra::test::LogCapture sink;
    // Budget 100 segments: four lines, then one sphere of 96 segments; the second is not drawn.
    scene->SetDebugSegmentBudget(100);
    const std::vector<float> lines(4 * 6, 0.5f);
    const std::vector<float> centres(2 * 3, 0.0f);
    const std::vector<float> radii = {1.0f, 2.0f};
    scene->SetDebugLines(lines.data(), lines.size(), nullptr, 0);
    scene->SetDebugSpheres(centres.data(), centres.size(), radii.data(), radii.size(), nullptr, 0);
    EXPECT_EQ(scene->NotDrawnCount(), 1u);
    Render();
    Render();
    EXPECT_EQ(CountWarnings(sink, "1 debug items are not drawn"), 1u);

    scene->SetDebugSpheres(centres.data(), 3, radii.data(), 1, nullptr, 0);
    EXPECT_EQ(scene->NotDrawnCount(), 0u);

    // Lines alone past the budget, then the debug drawing switched off.
    const std::vector<float> many(150 * 6, 0.5f);
    scene->SetDebugLines(many.data(), many.size(), nullptr, 0);
    EXPECT_EQ(scene->NotDrawnCount(), 50u + 1u);
    RenderSettings settings = scene->GetSettings();
    settings.showDebugDraw = false;
    scene->SetSettings(settings);
    EXPECT_EQ(scene->NotDrawnCount(), 0u);
}

TEST_F(RenderSceneBudgetTest, AFloodOfDebugSpheresIsBounded) {
    // 200,000 spheres as one message: drawn up to the default budget, the rest counted.
    const size_t count = 200000;
    const std::vector<float> centres(3 * count, 0.0f);
    const std::vector<float> radii(count, 0.1f);
    scene->SetDebugSpheres(centres.data(), centres.size(), radii.data(), radii.size(), nullptr, 0);
    const size_t drawable = scene->GetDebugSegmentBudget() / 96;
    EXPECT_EQ(scene->NotDrawnCount(), count - drawable);
    Render();
    scene->ClearDebugData();
    EXPECT_EQ(scene->NotDrawnCount(), 0u);
    Render();
}

}  // namespace

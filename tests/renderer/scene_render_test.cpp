#include <filament/MaterialInstance.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "renderer/box_geometry.h"
#include "renderer/gltf_fixtures.h"
#include "renderer/pixel_harness.h"
#include "renderer/scene_render_fixture.h"
#include "support/gltf_limit_fixtures.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/render_model.h"
#include "vokra_renderer/resource_manager.h"
#include "vokra_renderer/scene.h"

namespace {

using filament::math::float3;
using filament::math::float4;
using vokra::test::Rgba;
using vokra_renderer::Mesh;
using vokra_renderer::Scene;

using vokra::test::IsClear;
using vokra::test::IsGreen;
using vokra::test::IsLitRed;
using vokra::test::kSize;
using vokra::test::SceneRenderTest;
using vokra::test::ToString;

TEST_F(SceneRenderTest, LitCubeHiddenAndMovedAway) {
    Mesh* cube = AddCube(true);
    std::vector<uint8_t> pixels = Render("lit_cube");
    ExpectPixel(pixels, kSize / 2, kSize / 2, IsLitRed, "the lit cube's centre");
    ExpectPixel(pixels, 2, 2, IsClear, "the corner");

    cube->SetVisible(false);
    pixels = Render("hidden_cube");
    ExpectPixel(pixels, kSize / 2, kSize / 2, IsClear, "the hidden cube's centre");

    cube->SetVisible(true);
    const vokra::test::BoxGeometry away = vokra::test::MakeBox(0.5f, 0.5f, 0.5f, 30, 0, 0);
    ASSERT_TRUE(cube->Update(away.positions, away.normals));
    pixels = Render("moved_cube");
    ExpectPixel(pixels, kSize / 2, kSize / 2, IsClear, "where the cube was");
}

TEST_F(SceneRenderTest, DebugLinesShowThroughSolidsUntilTheirDepthTestIsOn) {
    AddCube(false);
    vokra_renderer::DebugDraw* draw = scene->CreateDebugDraw();
    // A green line through the middle of the cube, from side to side.
    const auto drawLine = [&] { draw->DrawLine(float3(-3, 0, 0), float3(3, 0, 0), float4(0, 1, 0, 1)); };
    const auto lineShows = [&](const std::vector<uint8_t>& pixels) {
        for (uint32_t y = kSize / 2 - 2; y <= kSize / 2 + 2; ++y) {
            if (IsGreen(harness->PixelAt(pixels, kSize / 2, y))) return true;
        }
        return false;
    };
    drawLine();
    draw->Commit(std::nullopt);
    std::vector<uint8_t> pixels = Render("line_without_depth_test");
    EXPECT_TRUE(lineShows(pixels)) << "the line is hidden by the cube";
    EXPECT_TRUE(IsGreen(harness->PixelAt(pixels, 4, kSize / 2)) || IsGreen(harness->PixelAt(pixels, 4, kSize / 2 - 1)) ||
                IsGreen(harness->PixelAt(pixels, 4, kSize / 2 + 1)))
        << "the line beside the cube is missing";
    if (!lineShows(pixels)) harness->Save(pixels, "scene_render_line_without_depth_test");

    draw->Clear();
    draw->EnableLineDepthTest(true);
    drawLine();
    draw->Commit(std::nullopt);
    pixels = Render("line_with_depth_test");
    EXPECT_FALSE(lineShows(pixels)) << "the line shows through the cube";
    ExpectPixel(pixels, kSize / 2, kSize / 2, IsLitRed, "the cube in front of the line");
}

// Every frame hands the engine new vertex data from arrays that are freed at once, while the
// engine still renders: AddressSanitizer reports any upload read after its source is gone.
TEST_F(SceneRenderTest, UpdatesAndCommitsEveryFrameWhileRendering) {
    Mesh* cube = AddCube(true);
    vokra_renderer::DebugDraw* draw = scene->CreateDebugDraw();
    constexpr int kFrames = 24;
    for (int frame = 0; frame < kFrames; ++frame) {
        const float x = -1.0f + 2.0f * static_cast<float>(frame) / (kFrames - 1);
        {
            const vokra::test::BoxGeometry moved = vokra::test::MakeBox(0.3f, 0.3f, 0.3f, x, 0, 0);
            ASSERT_TRUE(cube->Update(moved.positions, moved.normals));
        }
        for (int i = 0; i < 50; ++i) {
            draw->DrawLine(float3(x, -1, 0), float3(x, 1, 0), float4(0, 1, 0, 1));
            draw->DrawSolidSphere(float3(x, 1, 0), 0.1f, float4(1, 1, 0, 1), 4, 6, i % 2 == 0);
        }
        draw->Commit(float3(0, 0, 4));
        harness->RenderFrame(scene->GetView());
        draw->Clear();
    }
    // The last update reached the GPU: the cube sits at the right, and the middle is clear.
    const std::vector<uint8_t> pixels = Render("after_updates");
    ExpectPixel(pixels, kSize / 2, kSize / 2, IsClear, "the middle");
    // x = 1 at 4 units from a 45-degree camera: 1 / (4 tan 22.5) of the half width right of centre.
    const auto right = static_cast<uint32_t>(kSize * (0.5f + 0.5f / (4.0f * std::tan(22.5f * 3.14159265f / 180.0f))));
    ExpectPixel(pixels, right, kSize / 2, IsLitRed, "the cube at the right");
}

bool IsGltfGreen(const Rgba& c) { return c.g > 200 && c.r < 40 && c.b < 40; }

// A one-triangle GLB loaded through the resource manager draws in its material's colour.
TEST_F(SceneRenderTest, ALoadedModelRendersInItsMaterialColour) {
    vokra::Error error;
    const vokra::TempDirCleanup dir = vokra::CreateTempDirectory("gltf_render", error);
    ASSERT_TRUE(error.IsOK());
    const std::string file = (dir.GetPath() / "triangle.glb").generic_string();
    vokra::test::WriteBytes(file, vokra::test::MakeTriangleGlb(0, 1, 0, true));
    auto manager = vokra_renderer::ResourceManager::Create(engine, nullptr);
    vokra_renderer::RenderModel* model = manager->LoadGltf(file, false);
    ASSERT_NE(model, nullptr);
    vokra_renderer::SceneObject* copy = scene->AddSceneObject(model->GetInstance());
    ASSERT_NE(copy, nullptr);
    std::vector<uint8_t> pixels = Render("gltf_triangle");
    ExpectPixel(pixels, kSize / 2, kSize / 2, IsGltfGreen, "the triangle's centre");
    ExpectPixel(pixels, 2, 2, IsClear, "the corner");
    copy->SetVisible(false);
    pixels = Render("gltf_triangle_hidden");
    ExpectPixel(pixels, kSize / 2, kSize / 2, IsClear, "the hidden triangle");
    scene->DestroySceneObject(copy);
    manager.reset();
}

// Filament 1.9.25's glTF loader knows nothing of EXT_mesh_gpu_instancing: the renderer's load
// makes each instance a node of its own, so all three copies, 3 apart along x, are drawn.
TEST_F(SceneRenderTest, EveryInstanceOfAModelIsDrawn) {
    vokra::Error error;
    const vokra::TempDirCleanup dir = vokra::CreateTempDirectory("gltf_render", error);
    ASSERT_TRUE(error.IsOK());
    const std::string file = (dir.GetPath() / "instances.gltf").generic_string();
    vokra::test::WriteText(file, vokra::test::InstancesGltf(3));
    auto manager = vokra_renderer::ResourceManager::Create(engine, nullptr);
    vokra_renderer::RenderModel* model = manager->LoadGltf(file, false);
    ASSERT_NE(model, nullptr);
    vokra_renderer::SceneObject* copy = scene->AddSceneObject(model->GetInstance());
    ASSERT_NE(copy, nullptr);
    // From 12 in front of the middle copy the view is 4.97 to either side at the copies' plane.
    scene->CameraLookAt({3, 0, 12}, {3, 0, 0}, {0, 1, 0});
    const float halfWidth = 12.0f * std::tan(22.5f * 3.14159265f / 180.0f);
    const auto column = [&](float x) { return static_cast<uint32_t>(kSize * (0.5f + 0.5f * (x - 3) / halfWidth)); };
    const auto row = static_cast<uint32_t>(kSize * (0.5f + 0.5f * 0.3f / halfWidth));
    const std::vector<uint8_t> pixels = Render("gltf_instances");
    const auto drawn = [](const Rgba& c) { return !IsClear(c); };
    ExpectPixel(pixels, column(0), row, drawn, "the first copy");
    ExpectPixel(pixels, column(3), row, drawn, "the second copy");
    ExpectPixel(pixels, column(6), row, drawn, "the third copy");
    ExpectPixel(pixels, column(1.5f), row, IsClear, "between the first two");
    ExpectPixel(pixels, column(4.5f), row, IsClear, "between the last two");
    scene->DestroySceneObject(copy);
    manager.reset();
}

// A Draco primitive without an indices accessor draws its decoded triangles: the same picture as
// the file with the accessor (the draco_transcoder seed), not its points taken three at a time.
TEST_F(SceneRenderTest, ADracoPrimitiveWithoutIndicesDrawsItsTriangles) {
    auto manager = vokra_renderer::ResourceManager::Create(engine, nullptr);
    scene->CameraLookAt({0.5f, 0.5f, 2}, {0.5f, 0.5f, 0}, {0, 1, 0});
    std::vector<std::vector<uint8_t>> pictures;
    for (const char* file : {VOKRA_TEST_DATA "/../fuzz/glb/grid_draco.glb", VOKRA_TEST_DATA "/gltf/draco_without_indices.glb"}) {
        vokra_renderer::RenderModel* model = manager->LoadGltf(file, false);
        ASSERT_NE(model, nullptr) << file;
        vokra_renderer::SceneObject* copy = scene->AddSceneObject(model->GetInstance());
        ASSERT_NE(copy, nullptr) << file;
        pictures.push_back(Render(pictures.empty() ? "draco_indexed" : "draco_without_indices"));
        scene->DestroySceneObject(copy);
    }
    size_t covered = 0;
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) covered += IsClear(harness->PixelAt(pictures[0], x, y)) ? 0 : 1;
    }
    // The grid, 1 wide at 2 from a 45-degree camera, covers over a third of the picture.
    EXPECT_GT(covered, kSize * kSize / 4);
    EXPECT_TRUE(pictures[0] == pictures[1]);
    if (pictures[0] != pictures[1]) {
        harness->Save(pictures[0], "scene_render_draco_indexed");
        harness->Save(pictures[1], "scene_render_draco_without_indices");
    }
    manager.reset();
}

}  // namespace

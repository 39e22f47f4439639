#include <filament/MaterialInstance.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "renderer/scene_render_fixture.h"
#include "vokra_renderer/wireframe_mesh.h"

namespace {

using filament::math::double3;
using filament::math::double4;
using filament::math::float3;
using filament::math::float4;
using vokra::test::kSize;
using vokra::test::Rgba;
using vokra::test::SceneRenderTest;
using vokra_renderer::Mesh;
using vokra_renderer::PickResult;

// Pixel of a world point on the plane the camera looks at, with the fixture's 45 degree field
// of view: x to the right, rows from the top.
uint32_t PixelOf(float offset, float distance) {
    const float halfHeight = distance * std::tan(22.5f * 3.14159265f / 180.0f);
    return static_cast<uint32_t>(std::lround(kSize / 2.0f + offset / halfHeight * (kSize / 2.0f)));
}

bool IsShadowed(const Rgba& c) { return c.b < 160 && c.r < 10 && c.g < 10; }
bool IsGreenish(const Rgba& c) { return c.g > 150 && c.r < 60 && c.b < 100; }

TEST_F(SceneRenderTest, ABoxShadowDarkensTheGroundUnderItAndNowhereElse) {
    vokra_renderer::SceneViewSettings settings = scene->GetViewSettings();
    settings.shadowsEnabled = true;
    scene->ApplyViewSettings(settings);
    // Looking straight down; the sun shines down and towards +x, so the shadow of the box,
    // which floats from y = 0.5 to 1.5, falls on x from 0 to 2 beside it.
    scene->CameraLookAt({0, 6, 0}, {0, 0, 0}, {0, 0, -1});
    scene->CreateSunlight(100000.0f, normalize(float3(1, -1, 0)));
    const vokra::test::BoxGeometry box = vokra::test::MakeBox(0.5f, 0.5f, 0.5f, 0, 1, 0);
    scene->AddSceneObject(Mesh::CreateMesh(engine, box.positions, box.normals, box.indices, Red(), false, true));
    scene->CreateGroundPlane(0.0f, float3(4, 0, 4));

    const uint32_t shadowX = PixelOf(1.5f, 6.0f), litX = PixelOf(-1.5f, 6.0f), row = kSize / 2;
    std::vector<uint8_t> pixels = Render("ground_shadow");
    ExpectPixel(pixels, shadowX, row, IsShadowed, "the box's shadow");
    ExpectPixel(pixels, litX, row, vokra::test::IsClear, "the lit ground");
    ExpectPixel(pixels, shadowX, 4, vokra::test::IsClear, "the lit ground beside the shadow");

    scene->SetGroundShadowStrength(0.0f);
    pixels = Render("ground_shadow_strength_zero");
    ExpectPixel(pixels, shadowX, row, vokra::test::IsClear, "the shadow at strength 0");
}

TEST_F(SceneRenderTest, APickOnTheRenderedCubeFindsItsSurfaceUnderThePixel) {
    Mesh* cube = AddCube(false);
    // Pixels count from the bottom for picking and from the top in the image.
    const uint32_t px = kSize / 2 + 7, py = kSize / 2 - 5;
    const std::vector<uint8_t> pixels = Render("pick_cube");
    ExpectPixel(pixels, px, kSize - 1 - py, vokra::test::IsLitRed, "the cube under the picked pixel");
    ExpectPixel(pixels, 2, kSize - 1 - 2, vokra::test::IsClear, "the empty corner");

    std::optional<PickResult> onCube, onNothing;
    scene->PickSceneObjectWithPosition(static_cast<float>(px), static_cast<float>(py),
                                       [&](const PickResult& r) { onCube = r; });
    scene->PickSceneObjectWithPosition(2.0f, 2.0f, [&](const PickResult& r) { onNothing = r; });
    // The answers come while the engine renders the next frame.
    harness->RenderFrame(scene->GetView());
    harness->RenderFrame(scene->GetView());
    ASSERT_TRUE(onCube && onNothing);
    EXPECT_TRUE(onCube->hit);
    EXPECT_EQ(onCube->sceneObject, cube);
    EXPECT_NEAR(onCube->position.z, 0.5f, 1e-4f) << "on the front face";
    // Projected back through the camera, the position lands in the picked pixel.
    const double4 clip = scene->GetCameraProjectionMatrix() * scene->GetCameraViewMatrix() *
                         double4(double3(onCube->position), 1.0);
    EXPECT_NEAR((clip.x / clip.w + 1.0) * 0.5 * kSize, px + 0.5, 0.5);
    EXPECT_NEAR((clip.y / clip.w + 1.0) * 0.5 * kSize, py + 0.5, 0.5);
    EXPECT_FALSE(onNothing->hit);
    EXPECT_EQ(onNothing->sceneObject, nullptr);
}

TEST_F(SceneRenderTest, AWireframeDrawsTheEdgesOfItsTrianglesInItsColour) {
    vokra::test::PackageMaterial wire(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(WIREFRAME));
    vokra::test::PackageMaterial depth(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(WIREFRAMEDEPTH));
    auto wireInstance = wire.NewInstance();
    wireInstance->Get()->setParameter("color", float4(1, 0, 0, 1));
    wireInstance->Get()->setParameter("lineWidth", 2.0f);
    wireInstance->Get()->setParameter("depthBias", 0.0f);
    auto depthInstance = depth.NewInstance();
    depthInstance->Get()->setColorWrite(false);
    // A square of two triangles in z = 0 facing the camera, split along its rising diagonal.
    const std::vector<float> positions = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const std::vector<int> indices = {0, 1, 2, 0, 2, 3};
    auto mesh = vokra_renderer::WireframeMesh::CreateWireframeMesh(engine, positions, normals, indices, wireInstance,
                                                                   depthInstance, false, false, false);
    ASSERT_TRUE(mesh);
    mesh->SetColor(float4(0, 1, 0, 1));
    vokra_renderer::WireframeMesh* square = scene->AddSceneObject(std::move(mesh));
    ASSERT_NE(square, nullptr);

    const std::vector<uint8_t> pixels = Render("wireframe");
    const auto greenNear = [&](uint32_t x, uint32_t y) {
        for (uint32_t dy = y - 2; dy <= y + 2; ++dy) {
            for (uint32_t dx = x - 2; dx <= x + 2; ++dx) {
                if (IsGreenish(harness->PixelAt(pixels, dx, dy))) return true;
            }
        }
        return false;
    };
    const uint32_t centre = kSize / 2, right = PixelOf(1.0f, 4.0f), quarter = PixelOf(0.5f, 4.0f);
    const uint32_t below = PixelOf(0.5f, 4.0f);  // the row of world y = -0.5, rows from the top
    EXPECT_TRUE(greenNear(centre, centre)) << "the diagonal through the centre";
    EXPECT_TRUE(greenNear(right, centre)) << "the right edge";
    // Inside a triangle, away from its edges, the clear colour shows through.
    ExpectPixel(pixels, quarter, below, vokra::test::IsClear, "inside the lower triangle");
    if (!greenNear(centre, centre) || !greenNear(right, centre)) harness->Save(pixels, "scene_render_wireframe");
    // Its materials go before the test's packages do.
    scene->DestroySceneObject(square);
}

}  // namespace

/*
 * Renders a sphere under an environment light and judges the light by the pixels read back. The
 * harness supplies the engine, on which the resource manager and the scene are built; the
 * environment is written to a temporary directory, loaded through the manager and handed to the
 * scene. The same view is then rendered once with the light and once without it.
 */
#include <filament/Scene.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "renderer/ibl_fixtures.h"
#include "renderer/pixel_harness.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/ibl.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/resource_manager.h"
#include "vokra_renderer/scene.h"

namespace {

using filament::math::float3;
using vokra_renderer::Scene;

constexpr uint32_t kSize = 96;

struct SphereGeometry {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<int> indices;
};

// A unit sphere of latitude rings, wound counter-clockwise seen from outside.
SphereGeometry MakeSphere(int rings, int segments) {
    SphereGeometry sphere;
    const float pi = 3.14159265f;
    for (int r = 0; r <= rings; ++r) {
        const float theta = pi * float(r) / float(rings);
        for (int s = 0; s <= segments; ++s) {
            const float phi = 2.0f * pi * float(s) / float(segments);
            // On a unit sphere a point is its own normal, so one triple serves both arrays. The
            // minus on z is what makes the order a, b, a + 1 below counter-clockwise from outside.
            const float p[3] = {std::sin(theta) * std::cos(phi), std::cos(theta), -std::sin(theta) * std::sin(phi)};
            sphere.positions.insert(sphere.positions.end(), p, p + 3);
            sphere.normals.insert(sphere.normals.end(), p, p + 3);
        }
    }
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            // A ring holds segments + 1 vertices, the last one repeating the first position at the
            // seam. With 48 segments, r = 1 and s = 2 give a = 51 and b = 100, hence the triangles
            // 51, 100, 52 and 52, 100, 101.
            const int a = r * (segments + 1) + s, b = a + segments + 1;
            sphere.indices.insert(sphere.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    }
    return sphere;
}

int Brightness(const vokra::test::Rgba& c) { return c.r + c.g + c.b; }

// A white sphere lit only by an environment whose upper half is bright and lower half dark.
TEST(IblRender, AnEquirectangularLightBrightensTheSideFacingItsBrightHalf) {
    vokra::test::PixelHarness harness(kSize, kSize);
    ASSERT_TRUE(harness.IsReady());
    filament::Engine* engine = harness.GetEngine();
    vokra::Error error;
    vokra::TempDirCleanup dir = vokra::CreateTempDirectory("ibl_render", error);
    ASSERT_TRUE(error.IsOK());
    const std::string file = (dir.GetPath() / "halves.hdr").generic_string();
    vokra::test::WriteEquirectHdr(file, 64, 32, 0.6f, 0.006f);

    auto manager = vokra_renderer::ResourceManager::Create(engine, nullptr);
    vokra_renderer::SceneViewSettings settings;
    // With these effects off, the brightness read back depends on the material and the
    // environment, not on tone mapping or occlusion.
    settings.postProcessingEnabled = false;
    settings.msaaEnabled = false;
    settings.ambientOcclusionEnabled = false;
    settings.shadowsEnabled = false;
    auto scene = Scene::Create(engine, settings);
    scene->SetViewport(kSize, kSize, 45.0f, 0.1f, 100.0f);
    scene->CameraLookAt({0, 0, 4}, {0, 0, 0}, {0, 1, 0});
    const SphereGeometry sphere = MakeSphere(24, 48);
    scene->AddSceneObject(vokra_renderer::Mesh::CreateMesh(engine, sphere.positions, sphere.normals, sphere.indices,
                                                           manager->CreateLitOpaqueMaterial(float3(1), 1.0f, 0.0f),
                                                           false, true));

    vokra_renderer::IBL* ibl = manager->LoadIbl(file);
    ASSERT_NE(ibl, nullptr);
    EXPECT_FALSE(ibl->HasSphericalHarmonics());
    EXPECT_NE(ibl->GetFogTexture(), nullptr);
    scene->SetIbl(ibl);
    EXPECT_EQ(scene->GetFilamentScene()->getSkybox(), ibl->GetSkybox());

    const std::vector<uint8_t> pixels = harness.RenderAndRead(scene->GetView());
    ASSERT_EQ(pixels.size(), kSize * kSize * 4u);
    // The sphere spans about a third of the image around its centre: sample inside its rim.
    const vokra::test::Rgba top = harness.PixelAt(pixels, kSize / 2, kSize / 2 - 12);
    // The samples lie in rows 36 and 60. At 45 degrees and distance 4 the sphere's outline has a
    // radius of about 30 pixels, so 12 stays well inside.
    const vokra::test::Rgba bottom = harness.PixelAt(pixels, kSize / 2, kSize / 2 + 12);
    EXPECT_GT(Brightness(top), Brightness(bottom) + 40)
        << "top " << Brightness(top) << ", bottom " << Brightness(bottom);
    EXPECT_GT(Brightness(top), 100);
    // Repeats the threshold of the first expectation, so that an image is kept just when that one
    // fails; change both together.
    if (Brightness(top) <= Brightness(bottom) + 40) harness.Save(pixels, "ibl_render_sphere");

    // Without the light nothing lights the sphere.
    scene->SetIbl(nullptr);
    EXPECT_EQ(scene->GetFilamentScene()->getSkybox(), nullptr);
    const std::vector<uint8_t> unlit = harness.RenderAndRead(scene->GetView());
    ASSERT_EQ(unlit.size(), kSize * kSize * 4u);
    EXPECT_LT(Brightness(harness.PixelAt(unlit, kSize / 2, kSize / 2 - 12)), 30);
    // The scene refers to a light that the manager loaded, so it goes first, and both go before
    // the harness whose engine they were built on.
    scene.reset();
    manager.reset();
}

}  // namespace

/*
 * Renders small scenes to an image and checks single pixels by colour class. SetUp builds the
 * harness, then the scene on its engine, then the material that AddCube's meshes use. A test adds
 * objects, calls Render and passes the returned bytes to ExpectPixel, which names its messages and
 * saved images after the latest render.
 */
#pragma once

#include <filament/MaterialInstance.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "renderer/box_geometry.h"
#include "renderer/pixel_harness.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/scene.h"

namespace vokra::test {

using filament::math::float3;
using vokra_renderer::Mesh;
using vokra_renderer::Scene;

inline constexpr uint32_t kSize = 96;

inline std::string ToString(const Rgba& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

inline bool IsClear(const Rgba& c) { return c.r < 10 && c.g < 10 && c.b > 245; }
// Green and blue are held against red rather than a fixed limit, so shading may vary: at r = 150
// both must be below 50.
inline bool IsLitRed(const Rgba& c) { return c.r > 120 && c.g < c.r / 3 && c.b < c.r / 3; }
inline bool IsGreen(const Rgba& c) { return c.g > 200 && c.r < 60 && c.b < 60; }

// A scene of the harness's size without post-processing, so the image shows material output
// unchanged, looking at the origin from +Z with a sun behind the camera.
class SceneRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness = std::make_unique<vokra::test::PixelHarness>(kSize, kSize);
        // A failure here skips the test body, yet TearDown still runs; its resets do nothing on
        // the pointers left null.
        ASSERT_TRUE(harness->IsReady());
        engine = harness->GetEngine();
        vokra_renderer::SceneViewSettings settings;
        settings.postProcessingEnabled = false;
        settings.msaaEnabled = false;
        settings.ambientOcclusionEnabled = false;
        settings.shadowsEnabled = false;
        scene = Scene::Create(engine, settings);
        scene->SetViewport(kSize, kSize, 45.0f, 0.1f, 100.0f);
        scene->CameraLookAt({0, 0, 4}, {0, 0, 0}, {0, 1, 0});
        scene->CreateSunlight(100000.0f, float3(-0.3f, -0.3f, -1.0f));
        scene->CreateIndirectLight(5000.0f);
        lit = std::make_unique<vokra::test::PackageMaterial>(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(LITOPAQUE));
    }
    void TearDown() override {
        // The scene's meshes use instances of lit's material and both use the harness's engine, so
        // the scene goes first and the harness last.
        scene.reset();
        lit.reset();
        harness.reset();
    }

    std::shared_ptr<vokra_renderer::MaterialInstance> Red() const {
        auto material = lit->NewInstance();
        filament::MaterialInstance* m = material->Get();
        m->setParameter("baseColor", float3(1, 0, 0));
        m->setParameter("roughness", 0.6f);
        m->setParameter("metallic", 0.0f);
        m->setParameter("reflectance", 0.5f);
        return material;
    }

    Mesh* AddCube(bool dynamic) {
        const vokra::test::BoxGeometry box = vokra::test::MakeBox(0.5f, 0.5f, 0.5f);
        // The scene takes the mesh over; the pointer returned is good until the scene destroys the
        // object.
        return scene->AddSceneObject(
            Mesh::CreateMesh(engine, box.positions, box.normals, box.indices, Red(), dynamic, true));
    }

    std::vector<uint8_t> Render(const std::string& name) {
        std::vector<uint8_t> pixels = harness->RenderAndRead(scene->GetView());
        EXPECT_EQ(pixels.size(), kSize * kSize * 4u) << name;
        // Zeros keep PixelAt within the buffer after a short read; such a pixel passes none of the
        // three colour checks above.
        if (pixels.size() != kSize * kSize * 4u) pixels.assign(kSize * kSize * 4u, 0);
        lastName = name;
        lastPixels = pixels;
        return pixels;
    }

    // Keeps the image of a failing check beside the test.
    void ExpectPixel(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y, bool (*predicate)(const Rgba&),
                     const char* what) {
        const Rgba c = harness->PixelAt(pixels, x, y);
        EXPECT_TRUE(predicate(c)) << lastName << ": " << what << " at (" << x << ", " << y << ") is " << ToString(c);
        // The file is named after the latest Render, so check an image before rendering the next.
        if (!predicate(c)) harness->Save(pixels, "scene_render_" + lastName);
    }

    std::unique_ptr<vokra::test::PixelHarness> harness;
    filament::Engine* engine = nullptr;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<vokra::test::PackageMaterial> lit;
    std::string lastName;
    std::vector<uint8_t> lastPixels;
};

}  // namespace vokra::test

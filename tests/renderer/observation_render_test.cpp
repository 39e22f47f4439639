#include <filament/Camera.h>
#include <filament/MaterialInstance.h>
#include <gtest/gtest.h>
#include <utils/EntityManager.h>

#include <fstream>
#include <string>

#include "renderer/box_geometry.h"
#include "renderer/hidden_gl_window.h"
#include "renderer/renderer_test_support.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/observation_camera.h"
#include "vokra_renderer/renderer.h"
#include "vokra_renderer/resource_manager.h"
#include "vokra_renderer/scene.h"

namespace {

using filament::math::float3;
using vokra_renderer::Mesh;
using vokra_renderer::ObservationCamera;
using vokra_renderer::PipelineMode;
using vokra_renderer::RenderResult;
using vokra_renderer::VokraRenderer;

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

Rgba PixelAt(const RenderResult& image, int x, int y) {
    const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

bool IsBlack(const Rgba& c) { return c.r < 8 && c.g < 8 && c.b < 8; }
bool IsRed(const Rgba& c) { return c.r > 100 && c.g < c.r / 3 && c.b < c.r / 3; }

// Keeps an image beside the test, for a failing run to be looked at.
void Save(const RenderResult& image, const std::string& name) {
    std::ofstream out("observation_" + name + ".ppm", std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) out.write(reinterpret_cast<const char*>(&image.pixels[i]), 3);
}

VokraRenderer::Config OpenGlConfig(void* context) {
    VokraRenderer::Config config;
    config.backend = 1;
    config.sharedContext = context;
    config.featureLevel = 3;
    // Material output unchanged: no tone mapping, anti-aliasing or occlusion moves the colours.
    config.viewSettings.postProcessingEnabled = false;
    config.viewSettings.msaaEnabled = false;
    config.viewSettings.ambientOcclusionEnabled = false;
    config.viewSettings.shadowsEnabled = false;
    return config;
}

// One window and one renderer on its shared context for the whole binary: every engine costs
// start-up time. The main scene holds a lit red box at the origin.
class ObservationRenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_window = new vokra::test::HiddenGlWindow();
        if (!s_window->IsOpen()) return;
        s_renderer = VokraRenderer::Create(OpenGlConfig(s_window->GetGlxContext())).release();
        if (s_renderer == nullptr) return;
        vokra_renderer::Scene* scene = s_renderer->GetScene();
        scene->CreateSunlight(100000.0f, float3(0.3f, 1.0f, -0.3f));
        scene->CreateIndirectLight(5000.0f);
        const vokra::test::BoxGeometry box = vokra::test::MakeBox(0.5f, 0.5f, 0.5f);
        s_box = scene->AddSceneObject(Mesh::CreateMesh(
            s_renderer->GetEngine(), box.positions, box.normals, box.indices,
            s_renderer->GetResourceManager()->CreateLitOpaqueMaterial(float3(1, 0, 0), 0.6f, 0.0f), false, true));
    }
    static void TearDownTestSuite() {
        delete s_renderer;
        s_renderer = nullptr;
        delete s_window;
        s_window = nullptr;
    }
    void SetUp() override { ASSERT_NE(s_renderer, nullptr) << "no OpenGL renderer on the hidden window"; }
    void TearDown() override {
        for (const std::string& name : s_renderer->GetObservationCameraNames()) s_renderer->DestroyObservationCamera(name);
    }

    // A camera four units in front of the box (along -Y), looking at it.
    static ObservationCamera* FacingCamera(const std::string& name, int width, int height) {
        ObservationCamera* camera = s_renderer->CreateObservationCamera(name, width, height);
        if (camera != nullptr) camera->LookAt({0, -4, 0}, {0, 0, 0});
        return camera;
    }

    static void ExpectBoxImage(const RenderResult& image, int width, int height, const std::string& name) {
        ASSERT_EQ(image.width, width) << name;
        ASSERT_EQ(image.height, height) << name;
        ASSERT_EQ(image.pixels.size(), static_cast<size_t>(width) * height * 4) << name;
        const bool centre = IsRed(PixelAt(image, width / 2, height / 2));
        const bool corner = IsBlack(PixelAt(image, 1, 1)) && IsBlack(PixelAt(image, width - 2, height - 2));
        EXPECT_TRUE(centre) << name << ": the box is not at the centre";
        EXPECT_TRUE(corner) << name << ": the corners are not the clear colour";
        if (!centre || !corner) Save(image, name);
    }

    static vokra::test::HiddenGlWindow* s_window;
    static VokraRenderer* s_renderer;
    static Mesh* s_box;
};

vokra::test::HiddenGlWindow* ObservationRenderTest::s_window = nullptr;
VokraRenderer* ObservationRenderTest::s_renderer = nullptr;
Mesh* ObservationRenderTest::s_box = nullptr;

TEST_F(ObservationRenderTest, FacadeRendersAndReadsBackItsNamedCameras) {
    ASSERT_NE(FacingCamera("wide", 64, 48), nullptr);
    ASSERT_NE(FacingCamera("small", 24, 24), nullptr);
    EXPECT_EQ(s_renderer->CreateObservationCamera("wide", 8, 8), nullptr);

    const auto results = s_renderer->RenderAndReadback({"wide", "small", "ghost"});
    ASSERT_EQ(results.size(), 2u);
    ExpectBoxImage(results.at("wide"), 64, 48, "facade_wide");
    ExpectBoxImage(results.at("small"), 24, 24, "facade_small");
    EXPECT_TRUE(results.at("wide").valid);

    auto futures = s_renderer->RenderAndReadbackAsync({"small"});
    ASSERT_EQ(futures.size(), 1u);
    ExpectBoxImage(futures.at("small").get(), 24, 24, "facade_async");
}

TEST_F(ObservationRenderTest, ASecondRendererOnTheSameContextTearsDownCompletely) {
    auto renderer = VokraRenderer::Create(OpenGlConfig(s_window->GetGlxContext()));
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->GetEngine()->getBackend(), filament::Engine::Backend::OPENGL);
    ObservationCamera* camera = renderer->CreateObservationCamera("cam", 16, 16);
    ASSERT_NE(camera, nullptr);
    camera->SetCameraModel({16, 16, 8, 8, 0.1f});
    EXPECT_EQ(renderer->RenderAndReadback({"cam"}).at("cam").pixels.size(), 16u * 16u * 4u);
    renderer->SetPipelineMode(PipelineMode::TripleBuffered);
    for (int call = 0; call < 4; ++call) renderer->RenderAndReadback({"cam"});
    const utils::Entity cameraEntity = camera->GetCamera()->getEntity();
    const utils::Entity sceneCamera = renderer->GetScene()->GetCamera()->getEntity();
    renderer.reset();
    EXPECT_FALSE(utils::EntityManager::get().isAlive(cameraEntity));
    EXPECT_FALSE(utils::EntityManager::get().isAlive(sceneCamera));
}

}  // namespace

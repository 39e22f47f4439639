/*
 * Exercises VokraRenderer through its public calls: choosing a backend, creating the renderer from
 * a Config, registering cameras by name, rendering with read-back, and the presentation calls.
 * Most tests run on Filament's NOOP backend, so they can check sizes, names and settings but not
 * pixel colours. The fixture builds a new renderer for each of its tests, so no camera or setting
 * carries over. Bad input is expected to give null, an empty result or one recorded assertion, and
 * to leave the renderer's earlier state as it was.
 */
#include <filament/Camera.h>
#include <filament/Engine.h>
#include <filament/View.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>

#include "renderer/renderer_test_support.h"
#include "vokra_renderer/observation_camera.h"
#include "vokra_renderer/renderer.h"
#include "vokra_renderer/resource_manager.h"
#include "vokra_renderer/scene.h"

namespace {

using vokra_renderer::ChooseBackend;
using vokra_renderer::ObservationCamera;
using vokra_renderer::PipelineMode;
using vokra_renderer::SceneViewSettings;
using vokra_renderer::VokraRenderer;

// Config stores the backend as a plain uint8_t, hence the cast from Filament's enum.
constexpr uint8_t kNoop = static_cast<uint8_t>(filament::Engine::Backend::NOOP);

// Sets the backend and leaves the rest of the Config at its defaults. The result can be null, so
// callers check it before use.
std::unique_ptr<VokraRenderer> CreateNoopRenderer() {
    VokraRenderer::Config config;
    config.backend = kNoop;
    return VokraRenderer::Create(config);
}

// Tells whether the dynamic linker can find the Vulkan loader. The handle is closed at once and
// the pointer is afterwards only compared with null, never used.
bool VulkanLoaderPresent() {
    void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) dlclose(library);
    return library != nullptr;
}

TEST(ChooseBackend, ZeroMeansVulkanOthersPass) {
    struct Case {
        uint8_t requested, chosen;
    };
    const Case cases[] = {{0, 2}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    // The int cast makes a failing case print its number: a uint8_t would be streamed as a
    // character, and these values are unprintable ones.
    for (const Case& c : cases) EXPECT_EQ(ChooseBackend(c.requested), c.chosen) << int(c.requested);
}

TEST(VokraRendererCreate, ABackendThatCannotStartGivesNull) {
    VokraRenderer::Config config;
    // Metal exists only on Apple systems, so on a machine that looks for libvulkan.so.1 it is a
    // backend that cannot start, whatever the GPU.
    config.backend = static_cast<uint8_t>(filament::Engine::Backend::METAL);
    EXPECT_EQ(VokraRenderer::Create(config), nullptr);
    // Without a Vulkan loader Filament's driver thread would end the process; with one, the
    // software driver here may not survive a draw, so only the missing loader is tried.
    if (!VulkanLoaderPresent()) {
        // The default config and an explicit 2 are tried separately, since ChooseBackend maps 0 to
        // 2 and both requests must fail the same way.
        EXPECT_EQ(VokraRenderer::Create(), nullptr);
        config.backend = 2;
        EXPECT_EQ(VokraRenderer::Create(config), nullptr);
    }
}

TEST(VokraRendererCreate, OwnsEngineSceneAndResourceManagerFromTheConfig) {
    VokraRenderer::Config config;
    config.backend = kNoop;
    config.pipelineMode = PipelineMode::TripleBuffered;
    config.viewSettings.bloomEnabled = false;
    config.viewSettings.exposure = 1.5f;
    config.featureLevel = 3;
    const auto renderer = VokraRenderer::Create(config);
    ASSERT_TRUE(renderer);
    ASSERT_NE(renderer->GetEngine(), nullptr);
    EXPECT_EQ(renderer->GetEngine()->getBackend(), filament::Engine::Backend::NOOP);
    EXPECT_NE(renderer->GetRenderer(), nullptr);
    ASSERT_NE(renderer->GetScene(), nullptr);
    EXPECT_NE(renderer->GetResourceManager(), nullptr);
    EXPECT_EQ(renderer->GetPipelineMode(), PipelineMode::TripleBuffered);
    EXPECT_EQ(renderer->GetViewSettings(), config.viewSettings);
    // The settings are read back from the renderer and from its scene, because each answers
    // GetViewSettings on its own and the two must agree from creation on.
    EXPECT_EQ(renderer->GetScene()->GetViewSettings(), config.viewSettings);
    EXPECT_EQ(renderer->GetConfig().featureLevel, 3);
    EXPECT_TRUE(renderer->GetObservationCameraNames().empty());
    EXPECT_EQ(renderer->GetPresentationView(), nullptr);
}

class VokraRendererTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can dereference
    // renderer without checking it again.
    void SetUp() override {
        renderer = CreateNoopRenderer();
        ASSERT_TRUE(renderer);
    }
    std::unique_ptr<VokraRenderer> renderer;
};

TEST_F(VokraRendererTest, CameraRegistryByName) {
    ObservationCamera* front = renderer->CreateObservationCamera("front", 32, 24);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->GetName(), "front");
    EXPECT_EQ(front->GetWidth(), 32);
    EXPECT_EQ(front->GetHeight(), 24);
    EXPECT_FLOAT_EQ(front->GetFov(), 60.0f);
    EXPECT_FLOAT_EQ(front->GetNearPlane(), 0.01f);
    EXPECT_FLOAT_EQ(front->GetFarPlane(), 100.0f);

    // A taken name gives null and leaves the first camera registered and working.
    EXPECT_EQ(renderer->CreateObservationCamera("front", 8, 8), nullptr);
    EXPECT_EQ(renderer->GetObservationCamera("front"), front);
    EXPECT_EQ(front->GetWidth(), 32);
    // Four bytes per pixel: 32 x 24 x 4 = 3072. Had the refused 8 x 8 request replaced the camera,
    // this would be 256.
    EXPECT_EQ(renderer->RenderAndReadback({"front"}).at("front").pixels.size(), 32u * 24u * 4u);

    ASSERT_NE(renderer->CreateObservationCamera("side", 16, 16), nullptr);
    std::vector<std::string> names = renderer->GetObservationCameraNames();
    // Sorted before comparing, so the test does not depend on the order in which the registry
    // lists its names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"front", "side"}));

    renderer->DestroyObservationCamera("nobody");
    EXPECT_EQ(renderer->GetObservationCameraNames().size(), 2u);
    // From here on the pointer front must not be used; the checks below go through the name
    // instead.
    renderer->DestroyObservationCamera("front");
    EXPECT_EQ(renderer->GetObservationCamera("front"), nullptr);
    EXPECT_EQ(renderer->GetObservationCameraNames(), std::vector<std::string>{"side"});
}

TEST_F(VokraRendererTest, ACameraSizeThatIsNotPositiveIsAnAssertionAndRegistersNothing) {
    const int sizes[][2] = {{0, 10}, {10, 0}, {-4, 4}};
    for (const auto& size : sizes) {
        // A new recorder for each size starts empty, so the count of one below belongs to this
        // call alone.
        vokra::test::AssertionRecorder asserts;
        EXPECT_EQ(renderer->CreateObservationCamera("bad", size[0], size[1]), nullptr);
        ASSERT_EQ(asserts.Expressions().size(), 1u);
        EXPECT_EQ(asserts.Expressions()[0], "width > 0 && height > 0");
        EXPECT_EQ(renderer->GetObservationCamera("bad"), nullptr);
    }
}

TEST_F(VokraRendererTest, UnknownNamesGetNoEntries) {
    ASSERT_NE(renderer->CreateObservationCamera("known", 8, 8), nullptr);
    renderer->Render({"ghost", "known", "ghost"});
    EXPECT_TRUE(renderer->RenderAndReadback({"ghost"}).empty());
    EXPECT_TRUE(renderer->RenderAndReadbackAsync({"ghost", "other"}).empty());

    // The results are keyed by name: an unknown name adds no entry, and a name given twice still
    // gives one.
    const auto results = renderer->RenderAndReadback({"ghost", "known", "known"});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.at("known").width, 8);

    auto futures = renderer->RenderAndReadbackAsync({"known", "ghost"});
    ASSERT_EQ(futures.size(), 1u);
    std::future<vokra_renderer::RenderResult>& future = futures.at("known");
    // Waiting zero seconds only asks for the state: the future must already be ready when the call
    // returns, so get() below cannot block.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(future.get().pixels.size(), 8u * 8u * 4u);
}

TEST_F(VokraRendererTest, PipelineModeReachesTheCameras) {
    ASSERT_NE(renderer->CreateObservationCamera("cam", 4, 4), nullptr);
    renderer->SetPipelineMode(PipelineMode::DoubleBuffered);
    EXPECT_EQ(renderer->GetPipelineMode(), PipelineMode::DoubleBuffered);
    // With two buffers the first read-back has no earlier frame to return, so the entry exists but
    // its pixels are empty. The second call delivers 4 x 4 x 4 = 64 bytes.
    EXPECT_TRUE(renderer->RenderAndReadback({"cam"}).at("cam").pixels.empty());
    EXPECT_EQ(renderer->RenderAndReadback({"cam"}).at("cam").pixels.size(), 4u * 4u * 4u);
    // A value outside the enum must not crash or drop the camera: its entry stays in the results,
    // with no pixels and width 0.
    renderer->SetPipelineMode(static_cast<PipelineMode>(7));
    const auto results = renderer->RenderAndReadback({"cam"});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results.at("cam").pixels.empty());
    EXPECT_EQ(results.at("cam").width, 0);
}

TEST_F(VokraRendererTest, ViewSettingsReachSceneAndEveryCamera) {
    ObservationCamera* before = renderer->CreateObservationCamera("before", 8, 8);
    ASSERT_NE(before, nullptr);
    SceneViewSettings settings;
    settings.postProcessingEnabled = false;
    settings.shadowsEnabled = false;
    settings.msaaEnabled = false;
    settings.exposure = 2.0f;
    renderer->SetViewSettings(settings);
    EXPECT_EQ(renderer->GetViewSettings(), settings);
    EXPECT_EQ(renderer->GetScene()->GetViewSettings(), settings);
    EXPECT_FALSE(before->GetView()->isPostProcessingEnabled());
    EXPECT_FALSE(before->GetView()->isShadowingEnabled());

    // A camera created after the change must start with the same settings as one that was updated
    // in place, so both orders are covered.
    ObservationCamera* after = renderer->CreateObservationCamera("after", 8, 8);
    ASSERT_NE(after, nullptr);
    EXPECT_FALSE(after->GetView()->isPostProcessingEnabled());
    EXPECT_FALSE(after->GetView()->isShadowingEnabled());
    // Exposure is compared through the sensitivity of the two cameras, which shows they agree
    // without fixing how 2.0 is turned into camera values.
    EXPECT_NEAR(after->GetCamera()->getSensitivity(), before->GetCamera()->getSensitivity(), 1e-3);
}

TEST_F(VokraRendererTest, PresentationCallsBeforeATargetDoNothing) {
    renderer->ResizePresentationTarget(100, 50);
    renderer->SetPresentationViewport(100, 50);
    renderer->SetPresentationCameraProjection(45.0f, 0.1f, 10.0f);
    renderer->SetPresentationCameraLookAt({1, 2, 3}, {0, 0, 0}, {0, 0, 1});
    renderer->SetPresentationCameraTransform({1, 2, 3}, {1, 0, 0, 0});
    // An empty name list also has to be harmless while there is no presentation view to draw.
    renderer->Render({});
    EXPECT_EQ(renderer->GetPresentationView(), nullptr);
    EXPECT_EQ(renderer->GetPresentationCamera(), nullptr);
}

TEST_F(VokraRendererTest, ANullWindowHandleIsAnAssertionAndChangesNothing) {
    vokra::test::AssertionRecorder asserts;
    renderer->SetPresentationTarget(nullptr, 64, 64);
    ASSERT_EQ(asserts.Expressions().size(), 1u);
    EXPECT_EQ(asserts.Expressions()[0], "nativeWindowHandle != nullptr");
    EXPECT_EQ(renderer->GetPresentationView(), nullptr);
}

// There is nothing to expect after the reset: the test passes when destruction returns without
// ending the process.
TEST_F(VokraRendererTest, DestroyingWithCamerasRegisteredDestroysThemFirst) {
    ASSERT_NE(renderer->CreateObservationCamera("a", 8, 8), nullptr);
    ASSERT_NE(renderer->CreateObservationCamera("b", 8, 8), nullptr);
    // The cameras hold views of the main scene: were the scene destroyed first, Filament would
    // panic on the views still pointing at it.
    renderer.reset();
}

}  // namespace

// Read-back latency of one 640x480 observation camera in each pipeline mode, beside Filament's
// own readPixels of the same scene into a swap chain of the same size. Run under Xvfb
// (scripts/sandbox.sh): the renderer uses the OpenGL backend on a hidden window's context.
#include <backend/PixelBufferDescriptor.h>
#include <benchmark/benchmark.h>
#include <filament/Camera.h>
#include <filament/Engine.h>
#include <filament/Renderer.h>
#include <filament/SwapChain.h>
#include <filament/View.h>
#include <filament/Viewport.h>
#include <utils/EntityManager.h>

#include <memory>
#include <vector>

#include "renderer/box_geometry.h"
#include "renderer/hidden_gl_window.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/observation_camera.h"
#include "vokra_renderer/renderer.h"
#include "vokra_renderer/resource_manager.h"
#include "vokra_renderer/scene.h"

namespace {

using filament::math::float3;
using vokra_renderer::PipelineMode;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// One renderer with a scene of lit boxes and one camera on it, for the whole run; beside it a
// plain Filament view of the same scene through the same pose, for Filament's own read-back.
struct Context {
    vokra::test::HiddenGlWindow window;
    std::unique_ptr<vokra_renderer::VokraRenderer> renderer;
    vokra_renderer::ObservationCamera* camera = nullptr;
    filament::SwapChain* swapChain = nullptr;
    filament::View* view = nullptr;
    utils::Entity cameraEntity;

    Context() {
        vokra_renderer::VokraRenderer::Config config;
        config.backend = 1;
        config.sharedContext = window.GetGlxContext();
        renderer = vokra_renderer::VokraRenderer::Create(config);
        vokra_renderer::Scene* scene = renderer->GetScene();
        scene->CreateSunlight(100000.0f, float3(0.3f, 1.0f, -0.5f));
        scene->CreateIndirectLight(5000.0f);
        for (int i = 0; i < 27; ++i) {
            const vokra::test::BoxGeometry box =
                vokra::test::MakeBox(0.3f, 0.3f, 0.3f, float(i % 3 - 1), float(i / 3 % 3 - 1), float(i / 9 - 1));
            scene->AddSceneObject(vokra_renderer::Mesh::CreateMesh(
                renderer->GetEngine(), box.positions, box.normals, box.indices,
                renderer->GetResourceManager()->CreateLitOpaqueMaterial(float3(0.8f, 0.3f, 0.2f), 0.5f, 0.0f), false,
                true));
        }
        camera = renderer->CreateObservationCamera("bench", kWidth, kHeight);
        camera->LookAt({3, -4, 2}, {0, 0, 0});

        filament::Engine* engine = renderer->GetEngine();
        swapChain = engine->createSwapChain(kWidth, kHeight, 0);
        cameraEntity = utils::EntityManager::get().create();
        filament::Camera* plain = engine->createCamera(cameraEntity);
        plain->setModelMatrix(camera->GetCamera()->getModelMatrix());
        plain->setProjection(60.0, double(kWidth) / kHeight, 0.01, 100.0);
        view = engine->createView();
        view->setScene(scene->GetFilamentScene());
        view->setCamera(plain);
        view->setViewport({0, 0, kWidth, kHeight});
    }
    ~Context() {
        filament::Engine* engine = renderer->GetEngine();
        engine->destroy(view);
        engine->destroyCameraComponent(cameraEntity);
        utils::EntityManager::get().destroy(cameraEntity);
        engine->destroy(swapChain);
        renderer.reset();
    }
};

Context& GetContext() {
    static Context context;
    return context;
}

void BM_CameraReadback(benchmark::State& state) {
    Context& c = GetContext();
    const auto mode = static_cast<PipelineMode>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(c.camera->RenderAndReadback(mode));
    state.SetLabel(mode == PipelineMode::Synchronous ? "synchronous"
                   : mode == PipelineMode::DoubleBuffered ? "double-buffered"
                                                          : "triple-buffered");
}
BENCHMARK(BM_CameraReadback)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_CameraReadbackAsync(benchmark::State& state) {
    Context& c = GetContext();
    for (auto _ : state) benchmark::DoNotOptimize(c.camera->RenderAndReadbackAsync().get());
}
BENCHMARK(BM_CameraReadbackAsync)->Unit(benchmark::kMillisecond);

// Filament alone: render the view into the swap chain, read it inside the frame, and run frames
// until the completion has arrived, as a Filament client does.
void BM_FilamentReadPixels(benchmark::State& state) {
    Context& c = GetContext();
    filament::Engine* engine = c.renderer->GetEngine();
    filament::Renderer* renderer = c.renderer->GetRenderer();
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        bool arrived = false;
        bool requested = false;
        while (!arrived) {
            if (renderer->beginFrame(c.swapChain)) {
                renderer->render(c.view);
                if (!requested) {
                    renderer->readPixels(0, 0, kWidth, kHeight,
                                         filament::backend::PixelBufferDescriptor(
                                             pixels.data(), pixels.size(), filament::backend::PixelDataFormat::RGBA,
                                             filament::backend::PixelDataType::UBYTE,
                                             [](void*, size_t, void* user) { *static_cast<bool*>(user) = true; },
                                             &arrived));
                    requested = true;
                }
                renderer->endFrame();
            }
            engine->flushAndWait();
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_FilamentReadPixels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

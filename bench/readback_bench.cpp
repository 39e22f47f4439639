// Read-back of one 640x480 observation camera in each pipeline mode, beside Filament's own
// readPixels of the same scene into a swap chain of the same size; the frame rate of a stream of
// asynchronous read-backs beside the synchronous one's, for one camera and for four through the
// renderer. Run under Xvfb (scripts/sandbox.sh): the renderer uses the OpenGL backend on a
// hidden window's context.
//
// For medians that both forms measured under the same load:
//   readback_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
#include <backend/PixelBufferDescriptor.h>
#include <benchmark/benchmark.h>
#include <filament/Camera.h>
#include <filament/ColorGrading.h>
#include <filament/Engine.h>
#include <filament/Renderer.h>
#include <filament/SwapChain.h>
#include <filament/View.h>
#include <filament/Viewport.h>
#include <utils/EntityManager.h>

#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "peer_ratio.h"
#include "renderer/box_geometry.h"
#include "support/hidden_gl_window.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/observation_camera.h"
#include "vokra_renderer/renderer.h"
#include "vokra_renderer/resource_manager.h"
#include "vokra_renderer/scene.h"
#include "vokra_renderer/scene_view_settings.h"

namespace {

using filament::math::float3;
using vokra_renderer::PipelineMode;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Asynchronous read-backs a stream keeps outstanding before it waits for the oldest.
constexpr size_t kInFlight = 3;
const std::vector<std::string> kFacadeCameras = {"bench", "bench 1", "bench 2", "bench 3"};

// One renderer with a scene of lit boxes and one camera on it, for the whole run; beside it a
// plain Filament view of the same scene through the same pose, for Filament's own read-back.
struct Context {
    vokra::test::HiddenGlWindow window;
    std::unique_ptr<vokra_renderer::VokraRenderer> renderer;
    vokra_renderer::ObservationCamera* camera = nullptr;
    filament::SwapChain* swapChain = nullptr;
    filament::View* view = nullptr;
    filament::ColorGrading* colorGrading = nullptr;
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
        for (size_t i = 1; i < kFacadeCameras.size(); ++i) {
            renderer->CreateObservationCamera(kFacadeCameras[i], kWidth, kHeight)
                ->LookAt({3.0 - double(i), -4, 2}, {0, 0, 0});
        }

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
        // The camera's view options, so both render the same amount of work.
        vokra_renderer::ApplyViewSettingsToView(engine, view, colorGrading, renderer->GetViewSettings());
        // The first frames compile and upload what the later ones reuse: none of them is timed.
        for (int frame = 0; frame < 3; ++frame) renderer->RenderAndReadback(kFacadeCameras);
    }
    ~Context() {
        filament::Engine* engine = renderer->GetEngine();
        engine->destroy(view);
        if (colorGrading != nullptr) engine->destroy(colorGrading);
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
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(mode == PipelineMode::Synchronous ? "synchronous"
                   : mode == PipelineMode::DoubleBuffered ? "double-buffered"
                                                          : "triple-buffered");
}
BENCHMARK(BM_CameraReadback)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A stream of frames read back asynchronously, as a client that renders on while its images
// arrive: each call hands its future out at once, the images are taken as the engine delivers
// them with the following frames, and past kInFlight outstanding reads the engine is let run
// until the oldest is in. One iteration is one frame.
void BM_CameraReadbackAsync(benchmark::State& state) {
    Context& c = GetContext();
    filament::Engine* engine = c.renderer->GetEngine();
    std::deque<std::future<vokra_renderer::RenderResult>> inFlight;
    const auto takeArrived = [&inFlight] {
        while (!inFlight.empty() && inFlight.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            benchmark::DoNotOptimize(inFlight.front().get());
            inFlight.pop_front();
        }
    };
    for (auto _ : state) {
        inFlight.push_back(c.camera->RenderAndReadbackAsync());
        takeArrived();
        while (inFlight.size() > kInFlight) {
            engine->flushAndWait();
            takeArrived();
        }
    }
    while (!inFlight.empty()) {
        engine->flushAndWait();
        takeArrived();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CameraReadbackAsync)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four cameras through the renderer: each synchronous read-back lets the engine run by itself,
// the asynchronous call starts all four and lets it run once.
void BM_FacadeReadback(benchmark::State& state) {
    Context& c = GetContext();
    for (auto _ : state) benchmark::DoNotOptimize(c.renderer->RenderAndReadback(kFacadeCameras));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FacadeReadback)->Arg(int64_t(kFacadeCameras.size()))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FacadeReadbackAsync(benchmark::State& state) {
    Context& c = GetContext();
    for (auto _ : state) {
        for (auto& [name, future] : c.renderer->RenderAndReadbackAsync(kFacadeCameras)) {
            benchmark::DoNotOptimize(future.get());
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FacadeReadbackAsync)->Arg(int64_t(kFacadeCameras.size()))->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_FilamentReadPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::RunBenchmarksWithRatios(argc, argv,
                                          {{"BM_CameraReadbackAsync", "BM_CameraReadback/0", ""},
                                           {"BM_FacadeReadbackAsync", "BM_FacadeReadback", ""},
                                           {"BM_CameraReadback/0", "BM_FilamentReadPixels", ""}});
}

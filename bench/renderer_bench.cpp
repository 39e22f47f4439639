// Frame time of scenes of meshes drawn through our layer beside the same scene built with
// Filament directly, and debug-draw commits. Run under Xvfb (scripts/sandbox.sh): the engine
// uses the OpenGL backend on a hidden window's context.
#include <benchmark/benchmark.h>
#include <filament/Engine.h>
#include <filament/IndexBuffer.h>
#include <filament/Material.h>
#include <filament/MaterialInstance.h>
#include <filament/RenderableManager.h>
#include <filament/Renderer.h>
#include <filament/Scene.h>
#include <filament/SwapChain.h>
#include <filament/TransformManager.h>
#include <filament/VertexBuffer.h>
#include <filament/View.h>
#include <utils/EntityManager.h>

#include <cmath>
#include <memory>
#include <vector>

#include "renderer/box_geometry.h"
#include "support/hidden_gl_window.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/material_packages.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/mesh_buffers.h"
#include "vokra_renderer/scene.h"

namespace {

using filament::math::float3;
using filament::math::float4;

// Times whole frames of identical small boxes, made either as meshes of our layer or as bare
// Filament renderables, and separately the queueing and committing of debug lines and spheres. The
// benchmarks share one lazily made engine, and both mesh benchmarks use the same material
// instance, camera, sun and view settings, so they differ in how the boxes are built and updated.
// Each timed iteration ends in flushAndWait, which brings the driver thread's work into the
// measured interval and lets borrowed arrays be reused. Each benchmark destroys its own objects
// and flushes before it returns.
constexpr uint32_t kSize = 256;

// One engine, swap chain, renderer and material for the whole run.
struct Context {
    // Declared first so that it exists before the constructor body asks for its GLX context, and
    // is destroyed only after the destructor body has shut the engine down.
    vokra::test::HiddenGlWindow window;
    filament::Engine* engine = nullptr;
    filament::SwapChain* swapChain = nullptr;
    filament::Renderer* renderer = nullptr;
    filament::Material* material = nullptr;
    std::shared_ptr<vokra_renderer::MaterialInstance> instance;

    Context() {
        engine = filament::Engine::create(filament::Engine::Backend::OPENGL, nullptr, window.GetGlxContext());
        // Given a size instead of a native window, Filament makes a headless swap chain; the size
        // matches the viewport set in MakeScene.
        swapChain = engine->createSwapChain(kSize, kSize, 0);
        renderer = engine->createRenderer();
        material = filament::Material::Builder().package(VOKRA_RENDERER_MATERIAL_PACKAGE(LITOPAQUE)).build(*engine);
        instance = std::make_shared<vokra_renderer::MaterialInstance>(engine, material->createInstance());
        instance->Get()->setParameter("baseColor", float3(0.8f, 0.2f, 0.2f));
        instance->Get()->setParameter("roughness", 0.5f);
    }
    ~Context() {
        // The instance goes before its material, as Filament requires. Meshes are handed the same
        // shared pointer, so every benchmark must have dropped its scene by now. The engine goes
        // last because the other objects are destroyed through it.
        instance.reset();
        engine->destroy(material);
        engine->destroy(renderer);
        engine->destroy(swapChain);
        filament::Engine::destroy(&engine);
    }

    void Frame(filament::View* view) {
        // beginFrame may return false to ask for the frame to be skipped, and then render and
        // endFrame must not be called. The wait below runs in either case, so buffers handed over
        // earlier are consumed by the time Frame returns.
        if (renderer->beginFrame(swapChain)) {
            renderer->render(view);
            renderer->endFrame();
        }
        engine->flushAndWait();
    }
};

Context& GetContext() {
    // Built on the first call, inside a running benchmark, and destroyed at program exit. This is
    // what lets main set the environment before the GL context exists.
    static Context s_context;
    return s_context;
}

// Small boxes on a square grid in front of the camera.
float3 GridPosition(int i, int count) {
    // Rounds the side up so that count cells always fit. For 1000 boxes the side is 32 and the
    // step 0.25, so box 33 lands in column 1, row 1, at (-3.75, -3.75, 0).
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    const float step = 8.0f / static_cast<float>(side);
    return {-4.0f + step * static_cast<float>(i % side), -4.0f + step * static_cast<float>(i / side), 0.0f};
}

std::unique_ptr<vokra_renderer::Scene> MakeScene(Context& c) {
    vokra_renderer::SceneViewSettings settings;
    settings.postProcessingEnabled = false;
    auto scene = vokra_renderer::Scene::Create(c.engine, settings);
    scene->SetViewport(kSize, kSize, 45.0f, 0.1f, 100.0f);
    // From 12 units away a 45 degree view reaches about 4.97 units to each side of the centre, so
    // the grid, which starts at -4 and ends short of 4, stays in view for every count.
    scene->CameraLookAt({0, 0, 12}, {0, 0, 0}, {0, 1, 0});
    scene->CreateSunlight(100000.0f, float3(0, -0.5f, -1));
    return scene;
}

void BM_OurMeshes(benchmark::State& state) {
    Context& c = GetContext();
    const int count = static_cast<int>(state.range(0));
    const bool dynamic = state.range(1) != 0;
    auto scene = MakeScene(c);
    const vokra::test::BoxGeometry box = vokra::test::MakeBox(0.05f, 0.05f, 0.05f);
    std::vector<vokra_renderer::Mesh*> meshes;
    for (int i = 0; i < count; ++i) {
        auto* mesh = scene->AddSceneObject(vokra_renderer::Mesh::CreateMesh(c.engine, box.positions, box.normals,
                                                                           box.indices, c.instance, dynamic, true));
        const float3 p = GridPosition(i, count);
        mesh->SetLocalTransform(vokra::Quaternion::Identity(), {{p.x, p.y, p.z}}, nullptr);
        // These are plain pointers for the update loop, not to be used after scene.reset().
        meshes.push_back(mesh);
    }
    std::vector<float> moved = box.positions;
    int frame = 0;
    for (auto _ : state) {
        if (dynamic) {
            // Runs through 0 to 0.04 and starts over: frame 7 gives 0.02. The offset is added to
            // the original positions, not to the last ones, so the boxes don't drift however many
            // iterations run.
            const float wobble = 0.01f * static_cast<float>(frame++ % 5);
            for (size_t k = 0; k < moved.size(); ++k) moved[k] = box.positions[k] + wobble;
            for (vokra_renderer::Mesh* mesh : meshes) mesh->Update(moved, box.normals);
        }
        c.Frame(scene->GetView());
    }
    scene.reset();
    // Lets the engine carry out the queued destruction now, so that its cost and memory don't
    // spill into the next benchmark.
    c.engine->flushAndWait();
}

// The same boxes as renderables built with Filament alone; dynamic ones upload from arrays the
// benchmark keeps alive, the cheapest an engine user can do.
void BM_FilamentMeshes(benchmark::State& state) {
    Context& c = GetContext();
    const int count = static_cast<int>(state.range(0));
    const bool dynamic = state.range(1) != 0;
    auto scene = MakeScene(c);
    const vokra::test::BoxGeometry box = vokra::test::MakeBox(0.05f, 0.05f, 0.05f);
    // Filament takes normals as tangent frames, quaternions packed into four shorts. One set
    // serves all the boxes, and it must outlive the uploads below, which keep only a pointer to
    // it.
    const std::unique_ptr<filament::math::short4[]> tangents =
        vokra_renderer::BuildTangentFrames(box.normals.data(), box.positions.size() / 3);
    const size_t n = box.positions.size() / 3;
    struct Direct { utils::Entity entity; filament::VertexBuffer* vb; filament::IndexBuffer* ib; };
    std::vector<Direct> direct;
    filament::TransformManager& tm = c.engine->getTransformManager();
    for (int i = 0; i < count; ++i) {
        Direct d;
        d.vb = filament::VertexBuffer::Builder()
                   .vertexCount(static_cast<uint32_t>(n))
                   .bufferCount(2)
                   .attribute(filament::VertexAttribute::POSITION, 0, filament::VertexBuffer::AttributeType::FLOAT3)
                   .attribute(filament::VertexAttribute::TANGENTS, 1, filament::VertexBuffer::AttributeType::SHORT4)
                   .normalized(filament::VertexAttribute::TANGENTS)
                   .build(*c.engine);
        // Sizes are in bytes: 12 for three floats of position, 8 for four shorts of tangent frame.
        // A box of 24 vertices would upload 288 and 192 bytes.
        d.vb->setBufferAt(*c.engine, 0, {box.positions.data(), n * 12});
        d.vb->setBufferAt(*c.engine, 1, {tangents.get(), n * 8});
        d.ib = filament::IndexBuffer::Builder()
                   .indexCount(static_cast<uint32_t>(box.indices.size()))
                   .bufferType(filament::IndexBuffer::IndexType::UINT)
                   .build(*c.engine);
        d.ib->setBuffer(*c.engine, {box.indices.data(), box.indices.size() * 4});
        d.entity = utils::EntityManager::get().create();
        filament::RenderableManager::Builder(1)
            .boundingBox({float3(0), float3(0.05f)})
            .material(0, c.instance->Get())
            .geometry(0, filament::RenderableManager::PrimitiveType::TRIANGLES, d.vb, d.ib, 0, box.indices.size())
            .culling(true)
            .castShadows(true)
            .receiveShadows(true)
            .build(*c.engine, d.entity);
        tm.create(d.entity, {}, filament::math::mat4f::translation(GridPosition(i, count)));
        scene->GetFilamentScene()->addEntity(d.entity);
        direct.push_back(d);
    }
    std::vector<float> moved = box.positions;
    int frame = 0;
    for (auto _ : state) {
        if (dynamic) {
            const float wobble = 0.01f * static_cast<float>(frame++ % 5);
            for (size_t k = 0; k < moved.size(); ++k) moved[k] = box.positions[k] + wobble;
            // Built once per frame and shared by every box, where BM_OurMeshes calls Update with
            // the normals for each mesh. It is rebuilt inside the timing although the normals
            // never change, so the cost of making frames is still counted.
            const std::unique_ptr<filament::math::short4[]> frames =
                vokra_renderer::BuildTangentFrames(box.normals.data(), n);
            for (const Direct& d : direct) {
                d.vb->setBufferAt(*c.engine, 0, {moved.data(), n * 12});
                d.vb->setBufferAt(*c.engine, 1, {frames.get(), n * 8});
            }
            c.Frame(scene->GetView());  // the arrays above stay alive until the frame is done
        } else {
            c.Frame(scene->GetView());
        }
    }
    // Each entity leaves the scene first, then loses its components, then its id. The buffers
    // follow once no renderable refers to them. All this needs the scene alive, so it comes before
    // scene.reset().
    for (const Direct& d : direct) {
        scene->GetFilamentScene()->remove(d.entity);
        c.engine->destroy(d.entity);
        utils::EntityManager::get().destroy(d.entity);
        c.engine->destroy(d.vb);
        c.engine->destroy(d.ib);
    }
    scene.reset();
    c.engine->flushAndWait();
}

// Draw and commit only, no frame: what a debug-draw frame costs on the CPU.
void BM_DebugDrawCommit(benchmark::State& state) {
    Context& c = GetContext();
    auto draw = vokra_renderer::DebugDraw::Create(c.engine);
    const int lines = static_cast<int>(state.range(0));
    const int spheres = static_cast<int>(state.range(1));
    for (auto _ : state) {
        for (int i = 0; i < lines; ++i) {
            const float t = static_cast<float>(i) * 0.001f;
            draw->DrawLine(float3(t, 0, 0), float3(t, 1, 0), float4(0, 1, 0, 1));
        }
        for (int i = 0; i < spheres; ++i) {
            draw->DrawSphere(float3(static_cast<float>(i) * 0.01f, 0, 0), 0.1f, float4(1, 1, 0, 1), 32);
        }
        draw->Commit(std::nullopt);
        // Comes after Commit, so that each iteration queues the same number of primitives afresh.
        draw->Clear();
        c.engine->flushAndWait();
    }
    draw.reset();
    c.engine->flushAndWait();
}

}  // namespace

// The arguments are the number of boxes and whether they change every frame. Keep this list equal
// to the one below, or the rows can no longer be compared in pairs.
BENCHMARK(BM_OurMeshes)->Args({100, 0})->Args({1000, 0})->Args({2500, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilamentMeshes)->Args({100, 0})->Args({1000, 0})->Args({2500, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond);
// The arguments are lines and spheres; each run draws only one kind, so their costs stay apart.
BENCHMARK(BM_DebugDrawCommit)->Args({10000, 0})->Args({0, 1000})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Mesa reads this when a context is created, so it must be set before the first benchmark
    // calls GetContext. The leading minus switches the extension off, and the final 1 replaces a
    // value already in the environment.
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_EXT_shader_framebuffer_fetch", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include <backend/PixelBufferDescriptor.h>
#include <filament/Camera.h>
#include <filament/Engine.h>
#include <filament/MaterialInstance.h>
#include <filament/Renderer.h>
#include <filament/View.h>
#include <filament/Viewport.h>
#include <gtest/gtest.h>
#include <math/mat4.h>
#include <utils/EntityManager.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "renderer/box_geometry.h"
#include "renderer/renderer_test_support.h"
#include "support/hidden_gl_window.h"
#include <filament/IndexBuffer.h>
#include <filament/RenderableManager.h>
#include <filament/Scene.h>
#include <filament/VertexBuffer.h>

#include <cmath>
#include <functional>

#include "vokra_renderer/material_packages.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/observation_camera.h"
#include "vokra_renderer/offscreen_render_target.h"
#include "vokra_renderer/renderer.h"
#include "vokra_renderer/resource_manager.h"
#include "vokra_renderer/scene.h"

namespace {

using filament::math::float3;
using filament::math::mat4;
using filament::math::mat4f;
using vokra_renderer::Mesh;
using vokra_renderer::ObservationCamera;
using vokra_renderer::OpenCVCameraModel;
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

int Difference(const Rgba& a, const Rgba& b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// The share of pixels of a that differ by more than a few levels from b's pixel under the
// mapping (x, y) -> map(x, y).
template <typename Map>
double MismatchShare(const RenderResult& a, const RenderResult& b, Map map) {
    int mismatches = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const auto [bx, by] = map(x, y);
            if (Difference(PixelAt(a, x, y), PixelAt(b, bx, by)) > 4) ++mismatches;
        }
    }
    return double(mismatches) / (double(a.width) * a.height);
}

double MismatchShare(const RenderResult& a, const RenderResult& b) {
    return MismatchShare(a, b, [](int x, int y) { return std::pair{x, y}; });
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
        for (Mesh* mesh : _added) s_renderer->GetScene()->DestroySceneObject(mesh);
    }

    // A green box of this test beside the red one, removed again when the test ends.
    Mesh* AddGreenBox(float x, float z) {
        const vokra::test::BoxGeometry box = vokra::test::MakeBox(0.25f, 0.25f, 0.25f);
        Mesh* mesh = s_renderer->GetScene()->AddSceneObject(Mesh::CreateMesh(
            s_renderer->GetEngine(), box.positions, box.normals, box.indices,
            s_renderer->GetResourceManager()->CreateLitOpaqueMaterial(float3(0, 1, 0), 0.6f, 0.0f), false, true));
        _added.push_back(mesh);
        MoveTo(mesh, x, z);
        return mesh;
    }
    static void MoveTo(Mesh* mesh, float x, float z) {
        mesh->SetLocalTransform(vokra::Quaternion{0, 0, 0, 1}, {{x, -1.0f, z}}, nullptr);
    }

    // What a plain Filament camera with Filament's perspective projection sees from the model
    // matrix given, rendered and read back without any of our camera code.
    static RenderResult StandardImage(const mat4f& model, int width, int height) {
        filament::Engine* engine = s_renderer->GetEngine();
        auto target = vokra_renderer::OffscreenRenderTarget::Create(engine, width, height);
        const utils::Entity entity = utils::EntityManager::get().create();
        filament::Camera* camera = engine->createCamera(entity);
        camera->setModelMatrix(model);
        camera->setCustomProjection(mat4::perspective(60.0, double(float(width) / float(height)), 0.01, 100.0), 0.01,
                                    100.0);
        filament::View* view = engine->createView();
        view->setScene(s_renderer->GetScene()->GetFilamentScene());
        view->setCamera(camera);
        view->setRenderTarget(target->GetRenderTarget());
        view->setViewport({0, 0, uint32_t(width), uint32_t(height)});
        view->setPostProcessingEnabled(false);
        view->setShadowingEnabled(false);
        s_renderer->GetRenderer()->renderStandaloneView(view);

        RenderResult image;
        image.width = width;
        image.height = height;
        image.pixels.resize(size_t(width) * height * 4);
        bool arrived = false;
        s_renderer->GetRenderer()->readPixels(
            target->GetRenderTarget(), 0, 0, uint32_t(width), uint32_t(height),
            filament::backend::PixelBufferDescriptor(
                image.pixels.data(), image.pixels.size(), filament::backend::PixelDataFormat::RGBA,
                filament::backend::PixelDataType::UBYTE, [](void*, size_t, void* user) { *static_cast<bool*>(user) = true; },
                &arrived));
        for (int flush = 0; flush < 16 && !arrived; ++flush) engine->flushAndWait();
        engine->destroy(view);
        engine->destroyCameraComponent(entity);
        utils::EntityManager::get().destroy(entity);
        target.reset();
        image.valid = arrived;
        return image;
    }

    // The observation image against the standard camera's image of the same pose: the same
    // picture turned by a half turn.
    static void ExpectHalfTurnOfStandard(const RenderResult& observed, const mat4f& model, const std::string& name) {
        const RenderResult standard = StandardImage(model, observed.width, observed.height);
        ASSERT_TRUE(standard.valid) << name;
        const int w = observed.width, h = observed.height;
        const double turned = MismatchShare(observed, standard, [&](int x, int y) { return std::pair{w - 1 - x, h - 1 - y}; });
        EXPECT_LT(turned, 0.005) << name << ": not the standard image turned by a half turn";
        if (turned >= 0.005) {
            Save(observed, name + "_observed");
            Save(standard, name + "_standard");
        }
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

    std::vector<Mesh*> _added;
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

TEST_F(ObservationRenderTest, AsyncReadBackIsHandedOutAtOnceAndHoldsItsOwnFrame) {
    ObservationCamera* camera = FacingCamera("async", 32, 32);
    ASSERT_NE(camera, nullptr);
    filament::Engine* engine = s_renderer->GetEngine();
    std::future<RenderResult> future = camera->RenderAndReadbackAsync();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the call waited for the engine instead of handing the future out";
    // Another thread waits while the engine's thread goes on: the camera turns away from the box
    // and renders again before the engine runs, and the read still holds the frame it was
    // issued after.
    RenderResult image;
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return;
        image = future.get();
        taken = true;
    });
    camera->LookAt({0, -4, 0}, {0, -8, 0});
    camera->RenderFrame();
    for (int flush = 0; flush < 16 && !taken.load(); ++flush) engine->flushAndWait();
    waiter.join();
    ASSERT_TRUE(taken.load()) << "the engine's completions never filled the future";
    ExpectBoxImage(image, 32, 32, "async_own_frame");
    EXPECT_TRUE(image.valid);
    EXPECT_TRUE(IsBlack(PixelAt(camera->ReadPixels(), 16, 16))) << "the later frame looks away from the box";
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

    // A presentation target on the window, which the teardown takes down as well.
    renderer->SetPresentationTarget(s_window->GetX11Window(), 64, 48);
    filament::View* view = renderer->GetPresentationView();
    filament::Camera* presentation = renderer->GetPresentationCamera();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(presentation, nullptr);
    EXPECT_EQ(view->getViewport().width, 64u);
    EXPECT_EQ(view->getViewport().height, 48u);
    EXPECT_NEAR(presentation->getFieldOfViewInDegrees(filament::Camera::Fov::VERTICAL), 60.0, 1e-3);
    const auto aspect = [&] {
        const mat4 p = presentation->getCullingProjectionMatrix();
        return p[1][1] / p[0][0];
    };
    EXPECT_NEAR(aspect(), 64.0 / 48.0, 1e-5);
    renderer->ResizePresentationTarget(32, 64);
    EXPECT_EQ(view->getViewport().width, 32u);
    EXPECT_NEAR(aspect(), 0.5, 1e-5);
    EXPECT_NEAR(presentation->getFieldOfViewInDegrees(filament::Camera::Fov::VERTICAL), 60.0, 1e-3);
    EXPECT_NEAR(presentation->getCullingFar(), 100.0, 1e-3);
    renderer->SetPresentationCameraProjection(45.0f, 0.1f, 10.0f);
    EXPECT_NEAR(presentation->getFieldOfViewInDegrees(filament::Camera::Fov::VERTICAL), 45.0, 1e-3);
    EXPECT_NEAR(presentation->getNear(), 0.1, 1e-6);
    EXPECT_NEAR(aspect(), 0.5, 1e-5);
    renderer->SetPresentationCameraLookAt({2, -3, 1}, {0, 0, 0}, {0, 0, 1});
    EXPECT_NEAR(distance(presentation->getPosition(), float3(2, -3, 1)), 0.0f, 1e-5f);
    // A quaternion of any length gives its unit rotation: here a half turn about Z.
    renderer->SetPresentationCameraTransform({1, 2, 3}, filament::math::quat(0, 0, 0, 2));
    const mat4f model = presentation->getModelMatrix();
    EXPECT_NEAR(distance(model[3].xyz, float3(1, 2, 3)), 0.0f, 1e-5f);
    EXPECT_NEAR(distance(model[0].xyz, float3(-1, 0, 0)), 0.0f, 1e-5f);
    renderer->Render({"cam"});
    renderer->SetPresentationTarget(s_window->GetX11Window(), 64, 64);
    EXPECT_EQ(renderer->GetPresentationView()->getViewport().height, 64u);
    renderer->Render({});
    const utils::Entity cameraEntity = camera->GetCamera()->getEntity();
    const utils::Entity sceneCamera = renderer->GetScene()->GetCamera()->getEntity();
    renderer.reset();
    EXPECT_FALSE(utils::EntityManager::get().isAlive(cameraEntity));
    EXPECT_FALSE(utils::EntityManager::get().isAlive(sceneCamera));
}

TEST_F(ObservationRenderTest, DefaultProjectionIsAHalfTurnOfAStandardCamera) {
    ObservationCamera* camera = FacingCamera("turn", 64, 48);
    ASSERT_NE(camera, nullptr);
    // Up and to the right of the red box, so that a half turn cannot map the image onto itself.
    AddGreenBox(1.0f, 0.7f);
    const RenderResult observed = camera->RenderAndReadback(PipelineMode::Synchronous);
    ASSERT_EQ(observed.pixels.size(), 64u * 48u * 4u);
    EXPECT_TRUE(observed.valid);
    ExpectHalfTurnOfStandard(observed, camera->GetCamera()->getModelMatrix(), "half_turn");
    const RenderResult standard = StandardImage(camera->GetCamera()->getModelMatrix(), 64, 48);
    EXPECT_GT(MismatchShare(observed, standard), 0.02) << "the scene looks the same either way up";
}

TEST_F(ObservationRenderTest, PipelinedModesHandOutTheImagesOfEarlierCalls) {
    ObservationCamera* camera = FacingCamera("pipeline", 48, 32);
    ASSERT_NE(camera, nullptr);
    const float xs[] = {-1.3f, -0.8f, -0.3f, 0.3f, 0.8f, 1.3f};
    Mesh* mover = AddGreenBox(xs[0], 0.6f);
    std::vector<RenderResult> references;
    for (const float x : xs) {
        MoveTo(mover, x, 0.6f);
        references.push_back(camera->RenderAndReadback(PipelineMode::Synchronous));
        ASSERT_TRUE(references.back().valid);
    }
    for (size_t k = 0; k + 1 < references.size(); ++k) {
        ASSERT_GT(MismatchShare(references[k], references[k + 1]), 0.005) << "the box did not move in the image";
    }
    struct Case {
        PipelineMode mode;
        size_t lag;
        const char* name;
    };
    const Case cases[] = {{PipelineMode::DoubleBuffered, 1, "double"}, {PipelineMode::TripleBuffered, 3, "triple"}};
    for (const Case& c : cases) {
        for (size_t k = 0; k < std::size(xs); ++k) {
            MoveTo(mover, xs[k], 0.6f);
            const RenderResult result = camera->RenderAndReadback(c.mode);
            if (k < c.lag) {
                EXPECT_TRUE(result.pixels.empty()) << c.name << " call " << k;
                continue;
            }
            ASSERT_EQ(result.pixels.size(), references[k - c.lag].pixels.size()) << c.name << " call " << k;
            EXPECT_TRUE(result.valid) << c.name << " call " << k;
            const double mismatch = MismatchShare(result, references[k - c.lag]);
            EXPECT_LT(mismatch, 0.002) << c.name << " call " << k << " is not the image of call " << k - c.lag;
            if (mismatch >= 0.002) Save(result, std::string("pipeline_") + c.name + std::to_string(k));
        }
    }
}

TEST_F(ObservationRenderTest, FramesQueuedWithoutAFlushNeverLeaveStaleImages) {
    ObservationCamera* camera = FacingCamera("queued", 48, 32);
    ASSERT_NE(camera, nullptr);
    Mesh* mover = AddGreenBox(-1.0f, 0.5f);
    const float xs[] = {-1.0f, 0.0f, 1.0f};
    for (const float x : xs) {
        // Frames submitted back to back make beginFrame refuse the next one.
        for (int frame = 0; frame < 6; ++frame) camera->RenderFrame();
        MoveTo(mover, x, 0.5f);
        const RenderResult result = camera->RenderAndReadback(PipelineMode::Synchronous);
        ASSERT_EQ(result.pixels.size(), 48u * 32u * 4u);
        EXPECT_TRUE(result.valid);
        ExpectHalfTurnOfStandard(result, camera->GetCamera()->getModelMatrix(), "queued_" + std::to_string(int(x)));
    }
}

TEST_F(ObservationRenderTest, ResizingWhileTheRingIsFullHandsBackEachImageAtItsSize) {
    ObservationCamera* camera = FacingCamera("resized", 40, 30);
    ASSERT_NE(camera, nullptr);
    const int sizes[][2] = {{40, 30}, {24, 24}, {60, 20}, {32, 48}, {40, 30}, {16, 16}, {24, 24}};
    for (size_t call = 0; call < std::size(sizes); ++call) {
        camera->SetResolution(sizes[call][0], sizes[call][1]);
        const RenderResult result = camera->RenderAndReadback(PipelineMode::TripleBuffered);
        if (call < 3) {
            EXPECT_TRUE(result.pixels.empty());
            continue;
        }
        ExpectBoxImage(result, sizes[call - 3][0], sizes[call - 3][1], "resized_" + std::to_string(call));
    }
}

// A wall of smoothly varying colour across the whole view (unlit vertex colours), so that a
// sample taken in the wrong place shows as a wrong value; in the main scene while it lives.
class GradientWall {
public:
    explicit GradientWall(VokraRenderer& renderer)
        : _engine(*renderer.GetEngine()),
          _scene(renderer.GetScene()->GetFilamentScene()),
          _material(_engine, VOKRA_RENDERER_MATERIAL_PACKAGE(UNLITVERTEXCOLOR)) {
        using filament::VertexAttribute;
        using filament::VertexBuffer;
        _vertices = VertexBuffer::Builder()
                        .vertexCount(4)
                        .bufferCount(2)
                        .attribute(VertexAttribute::POSITION, 0, VertexBuffer::AttributeType::FLOAT3)
                        .attribute(VertexAttribute::COLOR, 1, VertexBuffer::AttributeType::FLOAT4)
                        .build(_engine);
        _vertices->setBufferAt(_engine, 0, VertexBuffer::BufferDescriptor(kPositions, sizeof(kPositions)));
        _vertices->setBufferAt(_engine, 1, VertexBuffer::BufferDescriptor(kColors, sizeof(kColors)));
        _indices = filament::IndexBuffer::Builder().indexCount(6).bufferType(filament::IndexBuffer::IndexType::USHORT).build(_engine);
        _indices->setBuffer(_engine, filament::IndexBuffer::BufferDescriptor(kIndices, sizeof(kIndices)));
        _entity = utils::EntityManager::get().create();
        filament::RenderableManager::Builder(1)
            .boundingBox({{0, 1, 0}, {5, 0.1f, 5}})
            .material(0, _material.Get()->getDefaultInstance())
            .geometry(0, filament::RenderableManager::PrimitiveType::TRIANGLES, _vertices, _indices, 0, 6)
            .culling(false)
            .castShadows(false)
            .receiveShadows(false)
            .build(_engine, _entity);
        _scene->addEntity(_entity);
    }
    ~GradientWall() {
        _scene->remove(_entity);
        _engine.flushAndWait();
        _engine.destroy(_entity);
        utils::EntityManager::get().destroy(_entity);
        _engine.destroy(_indices);
        _engine.destroy(_vertices);
    }
    GradientWall(const GradientWall&) = delete;
    GradientWall& operator=(const GradientWall&) = delete;

private:
    // A plane at y = 1 facing the camera at y = -4, wider than the view.
    static constexpr float kPositions[4][3] = {{-5, 1, -5}, {5, 1, -5}, {5, 1, 5}, {-5, 1, 5}};
    static constexpr float kColors[4][4] = {{0.9f, 0.1f, 0.2f, 1}, {0.1f, 0.9f, 0.3f, 1}, {0.2f, 0.3f, 0.9f, 1},
                                            {0.8f, 0.8f, 0.1f, 1}};
    static constexpr uint16_t kIndices[6] = {0, 1, 2, 0, 2, 3};
    filament::Engine& _engine;
    filament::Scene* _scene;
    vokra::test::PackageMaterial _material;
    filament::VertexBuffer* _vertices = nullptr;
    filament::IndexBuffer* _indices = nullptr;
    utils::Entity _entity;
};

struct Sample {
    float r, g, b;
    bool outside;  // the lens maps the pixel outside the source image: black
    bool nearEdge;  // within a pixel and a half of where the source image ends
};

// The lens formula on the CPU: where output pixel (x, y) of the read-back samples the source
// image (the same camera's read-back without the pass), bilinearly as the GPU does. Both images
// are in read-back order, top row first, and turned by a half turn: the model's pixel (ux, uy),
// counted from the top left of the upright image, is read-back pixel (W - ux, H - uy).
Sample DistortedSample(const RenderResult& source, const OpenCVCameraModel& m, int x, int y) {
    const double width = source.width, height = source.height;
    const double ux = width - (x + 0.5), uy = height - (y + 0.5);
    const double px = (ux - m.cx) / m.fx, py = (uy - m.cy) / m.fy;
    const double r2 = px * px + py * py;
    const double radial = 1 + m.k1 * r2 + m.k2 * r2 * r2 + m.k3 * r2 * r2 * r2;
    const double dx = px * radial + 2 * m.p1 * px * py + m.p2 * (r2 + 2 * px * px);
    const double dy = py * radial + m.p1 * (r2 + 2 * py * py) + 2 * m.p2 * px * py;
    const double su = 1 - (m.fx * dx + m.cx) / width, sv = 1 - (m.fy * dy + m.cy) / height;
    Sample sample{0, 0, 0, su < 0 || su > 1 || sv < 0 || sv > 1, false};
    const double margin = 1.5;
    sample.nearEdge = su * width < margin || su * width > width - margin || sv * height < margin ||
                      sv * height > height - margin;
    if (sample.outside) return sample;
    // Texel centres sit at half-integer coordinates.
    const double tx = su * width - 0.5, ty = sv * height - 0.5;
    const int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
    const double fx = tx - x0, fy = ty - y0;
    const auto texel = [&](int ix, int iy) {
        ix = std::clamp(ix, 0, source.width - 1);
        iy = std::clamp(iy, 0, source.height - 1);
        return PixelAt(source, ix, iy);
    };
    const Rgba c00 = texel(x0, y0), c10 = texel(x0 + 1, y0), c01 = texel(x0, y0 + 1), c11 = texel(x0 + 1, y0 + 1);
    const auto mix = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        return float((a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy);
    };
    sample.r = mix(c00.r, c10.r, c01.r, c11.r);
    sample.g = mix(c00.g, c10.g, c01.g, c11.g);
    sample.b = mix(c00.b, c10.b, c01.b, c11.b);
    return sample;
}

// Renders the gradient wall with and without the lens and compares the distorted image with the
// CPU's. Returns the largest difference in grey levels over the pixels away from the source's
// edges, and counts the black pixels where the lens leaves the source.
class LensDistortionRenderTest : public ObservationRenderTest {
protected:
    void SetUp() override {
        ObservationRenderTest::SetUp();
        s_box->SetVisible(false);
        wall = std::make_unique<GradientWall>(*s_renderer);
        camera = FacingCamera("lens", 64, 48);
        ASSERT_NE(camera, nullptr);
    }
    void TearDown() override {
        wall.reset();
        s_box->SetVisible(true);
        ObservationRenderTest::TearDown();
    }

    struct Comparison {
        float largestDifference = 0;
        int compared = 0;
        int outside = 0;
        int outsideNotBlack = 0;
    };

    Comparison CompareWithCpu(const OpenCVCameraModel& model, const std::string& name) {
        camera->SetCameraModel(OpenCVCameraModel{model.fx, model.fy, model.cx, model.cy});
        const RenderResult source = camera->RenderAndReadback(PipelineMode::Synchronous);
        camera->SetCameraModel(model);
        const RenderResult distorted = camera->RenderAndReadback(PipelineMode::Synchronous);
        Comparison c;
        if (source.pixels.size() != 64u * 48u * 4u || distorted.pixels.size() != source.pixels.size()) {
            ADD_FAILURE() << name << ": no image";
            return c;
        }
        for (int y = 0; y < distorted.height; ++y) {
            for (int x = 0; x < distorted.width; ++x) {
                const Sample expected = DistortedSample(source, model, x, y);
                const Rgba actual = PixelAt(distorted, x, y);
                if (expected.outside) {
                    ++c.outside;
                    if (!expected.nearEdge && !IsBlack(actual)) ++c.outsideNotBlack;
                    continue;
                }
                if (expected.nearEdge) continue;
                ++c.compared;
                c.largestDifference = std::max({c.largestDifference, std::abs(actual.r - expected.r),
                                                std::abs(actual.g - expected.g), std::abs(actual.b - expected.b)});
            }
        }
        if (c.largestDifference > 1.0f || c.outsideNotBlack > 0) {
            Save(source, name + "_source");
            Save(distorted, name + "_distorted");
        }
        return c;
    }

    std::unique_ptr<GradientWall> wall;
    ObservationCamera* camera = nullptr;
};

TEST_F(LensDistortionRenderTest, ZeroDistortionCreatesNoPass) {
    camera->SetCameraModel({55, 55, 32, 24});
    EXPECT_FALSE(camera->HasDistortionPass());
    camera->SetCameraModel({55, 55, 32, 24, -0.2f});
    EXPECT_TRUE(camera->HasDistortionPass());
    camera->SetCameraModel({55, 55, 32, 24});
    EXPECT_FALSE(camera->HasDistortionPass()) << "all-zero coefficients remove the pass";
}

TEST_F(LensDistortionRenderTest, OutputMatchesTheLensFormulaOnTheCpu) {
    struct Case {
        const char* name;
        OpenCVCameraModel model;
        bool blackCorners;
    };
    const Case cases[] = {
        // k4 alone: the pass exists, and the formula reduces to sampling where it draws.
        {"k4_only", {55, 55, 32, 24, 0, 0, 0, 0.2f}, false},
        // Barrel distortion samples inside the source; a strong one folds the corners back past
        // its edges, which turns them black.
        {"barrel", {40, 40, 32, 24, -0.45f}, false},
        {"strong_barrel", {40, 40, 32, 24, -3.0f}, true},
        {"pincushion", {60, 58, 30, 25, 0.15f, 0.05f}, true},
        {"tangential", {55, 55, 34, 22, 0.05f, 0, 0, 0, 0, 0, 0.01f, -0.015f}, true},
        // A principal point well off the centre: the lens centres where the image has it.
        {"off_centre_barrel", {40, 40, 20, 30, -0.45f}, false},
        {"off_centre_pincushion", {50, 52, 24, 16, 0.15f, 0.05f}, true},
        {"off_centre_tangential", {50, 52, 22, 16, 0.05f, 0, 0, 0, 0, 0, 0.02f, -0.015f}, true},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const Comparison result = CompareWithCpu(c.model, c.name);
        testing::internal::GetCapturedStdout();
        EXPECT_GT(result.compared, 64 * 48 / 3) << c.name;
        EXPECT_LE(result.largestDifference, 1.0f) << c.name;
        EXPECT_EQ(result.outsideNotBlack, 0) << c.name;
        EXPECT_EQ(result.outside > 0, c.blackCorners) << c.name;
    }
}

// The centre of the red pixels, in read-back pixel coordinates (pixel centres at half-integers).
std::pair<double, double> RedCentre(const RenderResult& image, int& count) {
    double sumX = 0, sumY = 0;
    count = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (!IsRed(PixelAt(image, x, y))) continue;
            sumX += x + 0.5;
            sumY += y + 0.5;
            ++count;
        }
    }
    return count == 0 ? std::pair{-1.0, -1.0} : std::pair{sumX / count, sumY / count};
}

// The red box sits on the optical axis, so it shows at the principal point: in the camera's
// half-turned image that is (W - cx, H - cy). A radial lens leaves its centre where it is and
// moves what surrounds it alike on every side, so the box stays centred there.
TEST_F(ObservationRenderTest, ALensCentresOnThePrincipalPointOfTheImage) {
    ObservationCamera* camera = FacingCamera("principal", 64, 48);
    ASSERT_NE(camera, nullptr);
    struct Case { const char* name; OpenCVCameraModel model; };
    const Case cases[] = {
        {"no_lens", {40, 40, 16, 12}},
        {"barrel", {40, 40, 16, 12, -0.1f}},
        {"pincushion", {40, 40, 16, 12, 0.1f}},
    };
    for (const Case& c : cases) {
        camera->SetCameraModel(c.model);
        const RenderResult image = camera->RenderAndReadback(PipelineMode::Synchronous);
        ASSERT_EQ(image.pixels.size(), 64u * 48u * 4u) << c.name;
        int count = 0;
        const auto [x, y] = RedCentre(image, count);
        EXPECT_GT(count, 20) << c.name;
        EXPECT_NEAR(x, 64 - 16, 1.0) << c.name;
        EXPECT_NEAR(y, 48 - 12, 1.0) << c.name;
        if (std::abs(x - 48) > 1.0 || std::abs(y - 36) > 1.0) Save(image, std::string("principal_") + c.name);
    }
}

}  // namespace

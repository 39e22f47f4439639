/*
 * Draws one flat-coloured triangle through Filament into an off-screen swap chain and copies the
 * result back into memory. The entry function checks its arguments, owns the pixel buffer, the
 * arrival flag and the engine, and builds the frame's objects in an inner scope so that they go
 * before the engine does. The frame object uploads the geometry, then keeps rendering until the
 * read-back's callback sets the flag or the frame limit is reached. Success is judged only after
 * the engine has shut down, since that is the last moment at which the read-back can land.
 */
#include "support/smoke_render.h"

#include <backend/PixelBufferDescriptor.h>
#include <filament/Camera.h>
#include <filament/Engine.h>
#include <filament/IndexBuffer.h>
#include <filament/Material.h>
#include <filament/RenderableManager.h>
#include <filament/Renderer.h>
#include <filament/Scene.h>
#include <filament/SwapChain.h>
#include <filament/VertexBuffer.h>
#include <filament/View.h>
#include <filament/Viewport.h>
#include <utils/EntityManager.h>

#include <memory>

#include "vokra_renderer/material_packages.h"

namespace vokra::test {
namespace {

using namespace filament;

// Bounds the pixel buffer too: 4096 x 4096 x 4 bytes is 64 MiB at most.
constexpr uint32_t kMaxSize = 4096;
// The read-back completes a few frames after it was issued; far more than that means it never will.
constexpr int kMaxFrames = 100;

// The uploads point straight into these arrays, whose static storage lets them outlive any engine.
constexpr float kPositions[3][3] = {{-0.75f, 0.75f, 0.0f}, {0.75f, 0.75f, 0.0f}, {0.0f, -0.5f, 0.0f}};
constexpr uint16_t kIndices[3] = {0, 1, 2};

// Engine::destroy takes the address of a pointer and nulls it; here that is the parameter, a copy.
struct EngineDeleter {
    void operator()(Engine* engine) const { Engine::destroy(&engine); }
};

// Everything one frame needs, released through the engine in reverse order of creation.
class TriangleFrame {
public:
    TriangleFrame(Engine& engine, uint32_t width, uint32_t height, const float (&colors)[3][4])
        : _engine(engine) {
        // Given a size instead of a native window, the engine makes an off-screen surface, so no
        // window is needed.
        _swapChain = engine.createSwapChain(width, height, 0);
        _renderer = engine.createRenderer();
        _material = Material::Builder()
                        .package(VOKRA_RENDERER_MATERIAL_PACKAGE(UNLITVERTEXCOLOR))
                        .build(engine);

        // Positions and colours sit in separate buffers, so the constant positions (36 bytes) and
        // the caller's colours (48 bytes) upload without being interleaved.
        _vertices = VertexBuffer::Builder()
                        .vertexCount(3)
                        .bufferCount(2)
                        .attribute(VertexAttribute::POSITION, 0, VertexBuffer::AttributeType::FLOAT3)
                        .attribute(VertexAttribute::COLOR, 1, VertexBuffer::AttributeType::FLOAT4)
                        .build(engine);
        // Both arrays outlive the upload: the caller keeps colors until the engine is flushed.
        _vertices->setBufferAt(engine, 0, VertexBuffer::BufferDescriptor(kPositions, sizeof(kPositions)));
        _vertices->setBufferAt(engine, 1, VertexBuffer::BufferDescriptor(colors, sizeof(colors)));
        _indices = IndexBuffer::Builder().indexCount(3).bufferType(IndexBuffer::IndexType::USHORT).build(engine);
        _indices->setBuffer(engine, IndexBuffer::BufferDescriptor(kIndices, sizeof(kIndices)));

        // Entities come from the process-wide manager, not from the engine, so the destructor has
        // to give them back there as well.
        utils::EntityManager& entities = utils::EntityManager::get();
        _triangle = entities.create();
        // culling(false) turns off the test against the view frustum, so the triangle is drawn
        // without its bounding box being consulted.
        RenderableManager::Builder(1)
            .boundingBox({{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}})
            .material(0, _material->getDefaultInstance())
            .geometry(0, RenderableManager::PrimitiveType::TRIANGLES, _vertices, _indices, 0, 3)
            .culling(false)
            .castShadows(false)
            .receiveShadows(false)
            .build(engine, _triangle);
        _scene = engine.createScene();
        _scene->addEntity(_triangle);

        _cameraEntity = entities.create();
        Camera* camera = engine.createCamera(_cameraEntity);
        // With both axes spanning -1 to 1, vertex coordinates are normalised device coordinates as
        // they stand: x = -0.75 falls an eighth of the width from the left edge. The near and far
        // planes at -1 and 1 keep z = 0 inside.
        camera->setProjection(Camera::Projection::ORTHO, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0);

        _view = engine.createView();
        _view->setScene(_scene);
        _view->setCamera(camera);
        _view->setViewport({0, 0, width, height});
        // Without post-processing the target receives the material's output unchanged: no tone
        // mapping, dithering or anti-aliasing moves the colours.
        _view->setPostProcessingEnabled(false);
        _view->setShadowingEnabled(false);
    }

    // The view goes before the scene and camera it refers to, and the renderable before the
    // buffers and material it draws with. For each entity the engine drops its component first,
    // then the manager frees the entity.
    ~TriangleFrame() {
        utils::EntityManager& entities = utils::EntityManager::get();
        _engine.destroy(_view);
        _engine.destroyCameraComponent(_cameraEntity);
        entities.destroy(_cameraEntity);
        _engine.destroy(_scene);
        _engine.destroy(_triangle);
        entities.destroy(_triangle);
        _engine.destroy(_indices);
        _engine.destroy(_vertices);
        _engine.destroy(_material);
        _engine.destroy(_renderer);
        _engine.destroy(_swapChain);
    }

    TriangleFrame(const TriangleFrame&) = delete;
    TriangleFrame& operator=(const TriangleFrame&) = delete;

    // Renders frames until the read-back into pixels has set arrived, or gives up. Both must
    // outlive the engine: a read-back still pending lands while the engine shuts down.
    void RenderAndRead(const float (&clearColor)[4], uint32_t width, uint32_t height,
                       vokra::DynamicArray<uint8_t>& pixels, bool& arrived) {
        Renderer::ClearOptions clear;
        clear.clearColor = {clearColor[0], clearColor[1], clearColor[2], clearColor[3]};
        clear.clear = true;
        _renderer->setClearOptions(clear);

        // Keeps the read-back to a single request: the frames after it only give it time to
        // complete.
        bool requested = false;
        // Skipped frames count towards the limit as well, so the loop ends even if the renderer
        // never accepts one.
        for (int frame = 0; frame < kMaxFrames && !arrived; ++frame) {
            // A frame the renderer skips for pacing is simply tried again.
            if (_renderer->beginFrame(_swapChain)) {
                _renderer->render(_view);
                if (!requested) {
                    // Has to be issued between beginFrame and endFrame. The descriptor holds bare
                    // pointers to the buffer and the flag, so neither may move or be resized until
                    // the callback has run.
                    _renderer->readPixels(0, 0, width, height,
                                          backend::PixelBufferDescriptor(
                                              pixels.data(), pixels.size(), backend::PixelDataFormat::RGBA,
                                              backend::PixelDataType::UBYTE,
                                              [](void*, size_t, void* user) { *static_cast<bool*>(user) = true; },
                                              &arrived));
                    requested = true;
                }
                _renderer->endFrame();
            }
            // Waits for the queued commands to be carried out, so a finished read-back can be
            // reported before the loop tests the flag again.
            _engine.flushAndWait();
        }
    }

private:
    // Borrowed: the engine must outlive this object, whose destructor still calls it.
    Engine& _engine;
    SwapChain* _swapChain = nullptr;
    Renderer* _renderer = nullptr;
    Material* _material = nullptr;
    VertexBuffer* _vertices = nullptr;
    IndexBuffer* _indices = nullptr;
    utils::Entity _triangle;
    Scene* _scene = nullptr;
    utils::Entity _cameraEntity;
    View* _view = nullptr;
};

}  // namespace

vokra::DynamicArray<uint8_t> RenderSmokeTriangle(void* sharedGlContext, uint32_t width, uint32_t height,
                                                 const vokra::NdArray<float, 3>& clearColor,
                                                 const vokra::NdArray<float, 3>& triangleColor,
                                                 vokra::Error& error) {
    vokra::DynamicArray<uint8_t> pixels;
    // An error already set on entry makes this a no-op that returns an empty array.
    if (!error.IsOK()) return pixels;
    if (width == 0 || height == 0 || width > kMaxSize || height > kMaxSize) {
        VOKRA_LOG_ERROR("Cannot render a %ux%u image: each side must be 1 to %u pixels", width, height, kMaxSize);
        VOKRA_SET_ERROR(error, "Invalid image size");
        return pixels;
    }

    // Four bytes per pixel, so 64 x 32 needs 8192. Sized before the engine exists, because the
    // read-back writes to this storage directly.
    pixels.resize(static_cast<size_t>(width) * height * 4);
    bool arrived = false;
    // The same colour at every corner makes interpolation across the triangle yield that one
    // colour.
    const float colors[3][4] = {
        {triangleColor[0], triangleColor[1], triangleColor[2], 1.0f},
        {triangleColor[0], triangleColor[1], triangleColor[2], 1.0f},
        {triangleColor[0], triangleColor[1], triangleColor[2], 1.0f},
    };
    const float clear[4] = {clearColor[0], clearColor[1], clearColor[2], 1.0f};

    std::unique_ptr<Engine, EngineDeleter> engine(Engine::create(Engine::Backend::OPENGL, nullptr, sharedGlContext));
    if (!engine) {
        VOKRA_SET_ERROR(error, "Could not create a Filament engine with the OpenGL backend");
        pixels.clear();
        return pixels;
    }
    {
        TriangleFrame frame(*engine, width, height, colors);
        frame.RenderAndRead(clear, width, height, pixels, arrived);
    }
    // Done by hand, not left to the end of the scope, because a pending read-back may still set
    // the flag during shutdown.
    engine.reset();
    if (!arrived) {
        VOKRA_SET_ERROR(error, "The pixel read-back never completed");
        // Emptied so that a caller never takes an unfilled buffer for an image.
        pixels.clear();
    }
    return pixels;
}

}  // namespace vokra::test

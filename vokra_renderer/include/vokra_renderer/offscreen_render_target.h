#pragma once

#include <memory>

namespace filament {
class Engine;
class RenderTarget;
class Texture;
}  // namespace filament

namespace vokra_renderer {

// A colour texture (RGBA8, sampleable) and a depth texture (DEPTH32F) bound as one Filament
// render target of one size. Views render into it, pixels are read back from it, and later passes
// sample its colour texture. Everything is made and destroyed through the engine given.
class OffscreenRenderTarget {
public:
    // A null engine or a size that is not positive is an assertion failure and gives null.
    static std::unique_ptr<OffscreenRenderTarget> Create(filament::Engine* engine, int width, int height);
    ~OffscreenRenderTarget();
    OffscreenRenderTarget(const OffscreenRenderTarget&) = delete;
    OffscreenRenderTarget& operator=(const OffscreenRenderTarget&) = delete;

    // Rebuilds both textures and the render target at the new size; the same size keeps the
    // very same objects. Callers pass positive sizes (or 0 x 0 after DestroyResources, which
    // builds nothing).
    void Resize(int width, int height);
    // Destroys the render target and both textures; the size becomes 0 x 0.
    void DestroyResources();
    bool NeedResize(int width, int height) const { return width != _width || height != _height; }
    void GetSize(int& width, int& height) const {
        width = _width;
        height = _height;
    }

    filament::RenderTarget* GetRenderTarget() const { return _renderTarget; }
    filament::Texture* GetColorTexture() const { return _colorTexture; }
    filament::Texture* GetDepthTexture() const { return _depthTexture; }

private:
    explicit OffscreenRenderTarget(filament::Engine* engine) : _engine(engine) {}

    filament::Engine* _engine = nullptr;
    filament::Texture* _colorTexture = nullptr;
    filament::Texture* _depthTexture = nullptr;
    filament::RenderTarget* _renderTarget = nullptr;
    int _width = 0;
    int _height = 0;
};

}  // namespace vokra_renderer

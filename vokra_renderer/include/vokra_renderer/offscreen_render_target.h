#pragma once

#include <cstdint>
#include <memory>

namespace filament {
class Engine;
class RenderTarget;
class Texture;
}  // namespace filament

namespace vokra_renderer {

// The three Filament objects of a render target of one size.
struct RenderTargetObjects {
    filament::Texture* colorTexture = nullptr;
    filament::Texture* depthTexture = nullptr;
    filament::RenderTarget* renderTarget = nullptr;
};

// Builds into empty objects a colour texture (RGBA8, colour attachment and sampleable), a depth
// texture (DEPTH32F) and the render target that binds them, for a positive size. A colour texture
// name that is not 0 is a texture of the engine's GL context that the colour texture wraps
// instead of making its own. Each object is stored as soon as it is built, so that a builder that
// throws leaves the ones made for DestroyRenderTargetObjects.
void BuildRenderTargetObjects(filament::Engine& engine, int width, int height, intptr_t importedColorTexture,
                              RenderTargetObjects& objects);
// Destroys the render target, then the colour texture, then the depth texture, each when present,
// and clears them.
void DestroyRenderTargetObjects(filament::Engine& engine, RenderTargetObjects& objects);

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

    filament::RenderTarget* GetRenderTarget() const { return _objects.renderTarget; }
    filament::Texture* GetColorTexture() const { return _objects.colorTexture; }
    filament::Texture* GetDepthTexture() const { return _objects.depthTexture; }

private:
    explicit OffscreenRenderTarget(filament::Engine* engine) : _engine(engine) {}

    filament::Engine* _engine = nullptr;
    RenderTargetObjects _objects;
    int _width = 0;
    int _height = 0;
};

}  // namespace vokra_renderer

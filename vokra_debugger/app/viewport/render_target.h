#pragma once

#include <cstdint>
#include <memory>

#include "vokra_renderer/offscreen_render_target.h"

namespace vokra::dbg {

// A GL texture that the GUI draws, wrapped as the colour attachment of a Filament render
// target with a depth texture of its own. The GL texture is made here because this Filament
// cannot hand out the GL name of a texture it made. Main thread, with the GL context that the
// engine shares current.
class RenderTarget {
public:
    // A null engine is an assertion failure and gives null.
    static std::unique_ptr<RenderTarget> Create(filament::Engine* engine, int width, int height);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Rebuilds the GL texture and the three Filament objects; nothing at the current size.
    void Resize(int width, int height);
    void Destroy();

    void GetSize(int& width, int& height) const {
        width = _width;
        height = _height;
    }
    // 0 after Destroy.
    uint32_t GetGLTexture() const { return _glTexture; }
    uint64_t GetTextureId() const { return _textureId; }
    filament::RenderTarget* GetFilamentTarget() const { return _objects.renderTarget; }

private:
    explicit RenderTarget(filament::Engine* engine) : _engine(engine) {}
    void DestroyObjects();

    filament::Engine* _engine = nullptr;
    vokra_renderer::RenderTargetObjects _objects;  // the colour texture imports _glTexture
    uint64_t _textureId = 0;
    uint32_t _glTexture = 0;
    int32_t _width = 0;
    int32_t _height = 0;
};

// The most samples a multisampled buffer may have on the current GL context; 1 without one.
int32_t GetMaxGlSamples();

}  // namespace vokra::dbg

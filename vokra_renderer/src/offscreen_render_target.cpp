/*
 * Builds, resizes and tears down a Filament render target made of an RGBA8 colour texture and a
 * 32-bit float depth texture. The two free functions work on a RenderTargetObjects that the caller
 * holds; OffscreenRenderTarget keeps one together with its size and goes through them for every
 * change. A resize replaces all three objects, so pointers taken from the target before it are
 * dead afterwards.
 */
#include "vokra_renderer/offscreen_render_target.h"

#include <filament/Engine.h>
#include <filament/RenderTarget.h>
#include <filament/Texture.h>

#include "vokra_core/utils/debug_inl.h"

namespace vokra_renderer {

using filament::RenderTarget;
using filament::Texture;

// Overwrites the handles in objects without destroying them, so they must be empty or already
// released. Width and height must be positive, as they are cast to unsigned unchecked.
void BuildRenderTargetObjects(filament::Engine& engine, int width, int height, intptr_t importedColorTexture,
                              RenderTargetObjects& objects) {
    const auto w = static_cast<uint32_t>(width);
    const auto h = static_cast<uint32_t>(height);
    Texture::Builder color;
    color.width(w)
        .height(h)
        .levels(1)
        // This Filament has no blit-source usage: any colour attachment can be read.
        .usage(Texture::Usage::COLOR_ATTACHMENT | Texture::Usage::SAMPLEABLE)
        .format(Texture::InternalFormat::RGBA8);
    // Zero means no import: Filament then allocates the colour texture itself.
    if (importedColorTexture != 0) color.import(importedColorTexture);
    objects.colorTexture = color.build(engine);
    objects.depthTexture = Texture::Builder()
                               .width(w)
                               .height(h)
                               .levels(1)
                               .usage(Texture::Usage::DEPTH_ATTACHMENT)
                               .format(Texture::InternalFormat::DEPTH32F)
                               .build(engine);
    objects.renderTarget = RenderTarget::Builder()
                               .texture(RenderTarget::AttachmentPoint::COLOR0, objects.colorTexture)
                               .texture(RenderTarget::AttachmentPoint::DEPTH, objects.depthTexture)
                               .build(engine);
}

void DestroyRenderTargetObjects(filament::Engine& engine, RenderTargetObjects& objects) {
    // The render target goes first, since it refers to both textures.
    if (objects.renderTarget != nullptr) engine.destroy(objects.renderTarget);
    if (objects.colorTexture != nullptr) engine.destroy(objects.colorTexture);
    if (objects.depthTexture != nullptr) engine.destroy(objects.depthTexture);
    // Nulled handles make a second call do nothing.
    objects = {};
}

std::unique_ptr<OffscreenRenderTarget> OffscreenRenderTarget::Create(filament::Engine* engine, int width,
                                                                     int height) {
    if (!VOKRA_CHECK(engine != nullptr, "engine != nullptr")) return nullptr;
    if (!VOKRA_CHECK(width > 0 && height > 0, "width > 0 && height > 0")) return nullptr;
    std::unique_ptr<OffscreenRenderTarget> target(new OffscreenRenderTarget(engine));
    target->Resize(width, height);
    return target;
}

// The engine must outlive this object, which still uses it here.
OffscreenRenderTarget::~OffscreenRenderTarget() { DestroyResources(); }

void OffscreenRenderTarget::Resize(int width, int height) {
    if (!NeedResize(width, height)) return;
    DestroyResources();
    // Set only after DestroyResources, which zeroes both.
    _width = width;
    _height = height;
    // An empty size leaves no objects and 0 x 0; a width of -1 would otherwise be cast to
    // 4294967295.
    if (width <= 0 || height <= 0) {
        _width = _height = 0;
        return;
    }
    BuildRenderTargetObjects(*_engine, width, height, 0, _objects);
}

void OffscreenRenderTarget::DestroyResources() {
    DestroyRenderTargetObjects(*_engine, _objects);
    _width = 0;
    _height = 0;
}

}  // namespace vokra_renderer

/*
 * Allocates an empty RGBA texture in GL and hands its name to the Filament objects built around
 * it, so a change of size tears down and remakes both sides together.
 */
#include "viewport/render_target.h"

#include "viewport/gl_calls.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra::dbg {

std::unique_ptr<RenderTarget> RenderTarget::Create(filament::Engine* engine, int width, int height) {
    if (!VOKRA_CHECK(engine != nullptr, "engine != nullptr")) return nullptr;
    std::unique_ptr<RenderTarget> target(new RenderTarget(engine));
    // A throwing resize leaves a half-made target, which the unique pointer destroys.
    target->Resize(width, height);
    return target;
}

RenderTarget::~RenderTarget() { Destroy(); }

void RenderTarget::DestroyObjects() {
    // The Filament objects go first because their colour texture imports the GL name deleted next.
    vokra_renderer::DestroyRenderTargetObjects(*_engine, _objects);
    if (_glTexture != 0) glDeleteTextures(1, &_glTexture);
    _glTexture = 0;
    _textureId = 0;
}

void RenderTarget::Destroy() {
    DestroyObjects();
    // With the size back at 0 by 0, a later Resize to the former size rebuilds instead of
    // returning early.
    _width = 0;
    _height = 0;
}

void RenderTarget::Resize(int width, int height) {
    if (width == _width && height == _height) return;
    DestroyObjects();
    _width = width;
    _height = height;

    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // The texture has only level 0, and GL's default minifying filter expects mipmaps, without
    // which it would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Submits the texture's creation before the engine, on a context sharing it, imports the name.
    glFlush();
    _glTexture = name;
    _textureId = name;

    vokra_renderer::BuildRenderTargetObjects(*_engine, width, height, static_cast<intptr_t>(name), _objects);
}

int32_t GetMaxGlSamples() {
    GLint samples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &samples);
    // A query that writes nothing leaves 0, which becomes 1; 4 stays 4.
    return samples > 1 ? samples : 1;
}

}  // namespace vokra::dbg

/*
 * Reads OpenGL textures back into images that tests can probe or save. Construction builds the
 * renderer on the hidden window's shared context, then makes that context current. The static
 * readers issue GL calls directly, so they need a current context on the calling thread.
 */
#include "viewport/viewport_gl.h"

#include <filament/Engine.h>

#include <algorithm>
#include <fstream>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "vokra_renderer/renderer.h"

namespace vokra::dbg::test {

Pixel Image::At(int x, int y) const {
    // No bounds check: callers keep x and y inside the image. With width 256, At(2, 1) starts at
    // byte 4 * (256 + 2) = 1032.
    const uint8_t* p = rgba.data() + 4 * (static_cast<size_t>(y) * width + x);
    return {p[0], p[1], p[2], p[3]};
}

void Image::Save(const std::string& name) const {
    std::ofstream out(name + ".ppm", std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    // PPM has no alpha, so three of every four bytes are written.
    for (size_t i = 0; i < rgba.size(); i += 4) out.write(reinterpret_cast<const char*>(&rgba[i]), 3);
}

ViewportGl::ViewportGl() {
    // Without a window _renderer stays null, which IsReady reports.
    if (!_window.IsOpen()) return;
    vokra_renderer::VokraRenderer::Config config;
    config.backend = 1;  // OpenGL
    config.sharedContext = _window.GetGlxContext();
    config.featureLevel = 3;
    _renderer = vokra_renderer::VokraRenderer::Create(config);
    _window.MakeContextCurrent();
}

ViewportGl::~ViewportGl() = default;

filament::Engine* ViewportGl::GetEngine() const { return _renderer != nullptr ? _renderer->GetEngine() : nullptr; }

Image ViewportGl::ReadTexture(uint32_t texture, int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // GL keeps the bottom row first.
    image.rgba.resize(rows.size());
    const size_t stride = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        // With height 256, output row 0 comes from GL row 255.
        std::copy_n(rows.data() + static_cast<size_t>(height - 1 - y) * stride, stride,
                    image.rgba.data() + static_cast<size_t>(y) * stride);
    }
    return image;
}

bool ViewportGl::IsTexture(uint32_t texture) { return glIsTexture(texture) == GL_TRUE; }

int32_t ViewportGl::MaxSamples() {
    GLint samples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &samples);
    return samples;
}

}  // namespace vokra::dbg::test

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/hidden_gl_window.h"

namespace filament {
class Engine;
}

namespace vokra_renderer {
class ResourceManager;
class VokraRenderer;
}

namespace vokra::dbg::test {

struct Pixel {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// An image read back from a GL texture, top row first.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;

    Pixel At(int x, int y) const;
    // Writes a binary PPM into the test's working directory (the build folder), for a failing
    // run to be looked at.
    void Save(const std::string& name) const;
};

// A hidden window whose context is current on this thread, as the debugger's main window is,
// with the renderer built on OpenGL sharing that context, as the debugger builds it.
class ViewportGl {
public:
    ViewportGl();
    ~ViewportGl();
    ViewportGl(const ViewportGl&) = delete;
    ViewportGl& operator=(const ViewportGl&) = delete;

    bool IsReady() const { return _renderer != nullptr; }
    vokra_renderer::VokraRenderer* GetRenderer() const { return _renderer.get(); }
    filament::Engine* GetEngine() const;

    // The texture's pixels as the GUI would sample them, flipped so the top row comes first.
    static Image ReadTexture(uint32_t texture, int width, int height);
    static bool IsTexture(uint32_t texture);
    // GL_MAX_SAMPLES of the current context.
    static int32_t MaxSamples();

private:
    vokra::test::HiddenGlWindow _window;
    std::unique_ptr<vokra_renderer::VokraRenderer> _renderer;
};

}  // namespace vokra::dbg::test

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "renderer/renderer_test_support.h"
#include "support/hidden_gl_window.h"

namespace filament {
class Renderer;
class SwapChain;
class View;
}  // namespace filament

namespace vokra::test {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// An OpenGL engine on a hidden window's shared context with a headless swap chain, rendering a
// view and reading its pixels back as the renderer's users do. Create one per test binary where
// possible: every engine costs start-up time.
class PixelHarness {
public:
    PixelHarness(uint32_t width, uint32_t height);
    ~PixelHarness();
    PixelHarness(const PixelHarness&) = delete;
    PixelHarness& operator=(const PixelHarness&) = delete;

    bool IsReady() const { return _engine != nullptr; }
    filament::Engine* GetEngine() const { return _engine.get(); }

    // Renders one frame of the view without reading it back.
    void RenderFrame(filament::View* view);
    // Renders frames until a read-back of the view has arrived: rows top first. Empty when it
    // never arrives.
    std::vector<uint8_t> RenderAndRead(filament::View* view);

    Rgba PixelAt(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) const;
    // Writes the image as a binary PPM beside the test, for a failing run to be looked at.
    void Save(const std::vector<uint8_t>& pixels, const std::string& name) const;

    uint32_t width, height;

private:
    HiddenGlWindow _window;
    EnginePtr _engine;
    filament::SwapChain* _swapChain = nullptr;
    filament::Renderer* _renderer = nullptr;
};

}  // namespace vokra::test

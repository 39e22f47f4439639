/*
 * Renders Filament views through OpenGL into a swap chain and reads a frame back as RGBA bytes.
 * The constructor needs an open window, then an engine, and stops at the first that is not there;
 * the render methods use the renderer and swap chain unchecked, so they need a complete
 * construction. PixelAt and Save work on the tightly packed bytes that RenderAndRead returns.
 */
#include "renderer/pixel_harness.h"

#include <backend/PixelBufferDescriptor.h>
#include <filament/Renderer.h>
#include <filament/SwapChain.h>
#include <filament/View.h>

#include <fstream>

namespace vokra::test {
namespace {

// The read-back completes a few frames after it was issued; far more means it never will.
constexpr int kMaxFrames = 100;

}  // namespace

PixelHarness::PixelHarness(uint32_t w, uint32_t h) : width(w), height(h) {
    if (!_window.IsOpen()) return;
    _engine.reset(filament::Engine::create(filament::Engine::Backend::OPENGL, nullptr, _window.GetGlxContext()));
    if (!_engine) return;
    _swapChain = _engine->createSwapChain(width, height, 0);
    _renderer = _engine->createRenderer();
    filament::Renderer::ClearOptions clear;
    clear.clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
    clear.clear = true;
    clear.discard = true;
    _renderer->setClearOptions(clear);
}

PixelHarness::~PixelHarness() {
    // Without an engine the constructor created nothing else, so there is nothing to release.
    if (!_engine) return;
    _engine->destroy(_renderer);
    _engine->destroy(_swapChain);
    // Reset here, after its objects and before the members are destroyed, so the window's context
    // still exists.
    _engine.reset();
}

void PixelHarness::RenderFrame(filament::View* view) {
    // When beginFrame refuses, the frame is skipped: render and endFrame belong to a frame that
    // has begun.
    if (_renderer->beginFrame(_swapChain)) {
        _renderer->render(view);
        _renderer->endFrame();
    }
    _engine->flushAndWait();
}

std::vector<uint8_t> PixelHarness::RenderAndRead(filament::View* view) {
    // Shared with the completion, which may land while the engine shuts down after a timeout.
    struct Readback {
        std::vector<uint8_t> pixels;
        bool arrived = false;
    };
    auto readback = std::make_shared<Readback>();
    // Sized before data() is handed out, since a later resize could move the buffer under a
    // pending read.
    readback->pixels.resize(static_cast<size_t>(width) * height * 4);
    bool requested = false;
    for (int frame = 0; frame < kMaxFrames && !readback->arrived; ++frame) {
        if (_renderer->beginFrame(_swapChain)) {
            _renderer->render(view);
            // One read is requested, in the first frame that begins; later rounds only keep the
            // engine going until it completes.
            if (!requested) {
                // The callback gets a bare pointer, so a shared_ptr on the heap carries its
                // reference, and the completion deletes it.
                auto* holder = new std::shared_ptr<Readback>(readback);
                _renderer->readPixels(0, 0, width, height,
                                      filament::backend::PixelBufferDescriptor(
                                          readback->pixels.data(), readback->pixels.size(),
                                          filament::backend::PixelDataFormat::RGBA,
                                          filament::backend::PixelDataType::UBYTE,
                                          [](void*, size_t, void* user) {
                                              auto* h = static_cast<std::shared_ptr<Readback>*>(user);
                                              (*h)->arrived = true;
                                              delete h;
                                          },
                                          holder));
                requested = true;
            }
            _renderer->endFrame();
        }
        _engine->flushAndWait();
    }
    // Empty means no answer in time; check for it before PixelAt, which tests no ranges.
    if (!readback->arrived) return {};
    return readback->pixels;
}

Rgba PixelHarness::PixelAt(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) const {
    // With a width of 100, pixel (3, 2) starts at byte (2 * 100 + 3) * 4 = 812.
    const uint8_t* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void PixelHarness::Save(const std::vector<uint8_t>& pixels, const std::string& name) const {
    std::ofstream out(name + ".ppm", std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    // P6 stores three bytes per pixel, so alpha is dropped. Writing the bound as i + 3 avoids an
    // unsigned wrap on an empty vector.
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) out.write(reinterpret_cast<const char*>(&pixels[i]), 3);
}

}  // namespace vokra::test

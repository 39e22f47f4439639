#pragma once

#include <math/vec4.h>

#include <memory>

namespace filament {
class Engine;
class Renderer;
class SwapChain;
}  // namespace filament

namespace vokra_renderer {
class Scene;
}

namespace vokra::dbg {

class RenderTarget;

// Renders a scene's view into a render target through a headless swap chain, which the views
// never draw into and which is therefore never resized.
class Renderer {
public:
    // With a null renderer the viewport makes and owns one; a given one is borrowed. A null
    // engine is an assertion failure and gives null.
    static std::unique_ptr<Renderer> Create(filament::Engine* engine, filament::Renderer* renderer, int width,
                                            int height);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    void SetClearColor(const filament::math::float4& rgba);
    filament::math::float4 GetClearColor() const { return _clearColor; }

    // With flush the frame is complete on return, so the GUI can sample the texture in the same
    // frame. The default framebuffer is bound again in every case. False when Filament skipped
    // the frame: the target then still holds what it held.
    bool Render(const vokra_renderer::Scene& scene, const RenderTarget& target, bool flush);
    void Destroy();

    filament::Renderer* GetFilamentRenderer() const { return _renderer; }
    bool OwnsRenderer() const { return _ownsRenderer; }

private:
    explicit Renderer(filament::Engine* engine) : _engine(engine) {}

    filament::Engine* _engine = nullptr;
    filament::SwapChain* _swapChain = nullptr;
    filament::Renderer* _renderer = nullptr;
    bool _ownsRenderer = false;
    filament::math::float4 _clearColor = {0.0f, 0.0f, 0.0f, 1.0f};
};

}  // namespace vokra::dbg

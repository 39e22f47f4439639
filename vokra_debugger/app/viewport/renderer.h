#pragma once

#include <math/vec4.h>

#include <memory>

namespace filament {
class Engine;
class Fence;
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
    // frame; without, the frame is in flight until PollFrame or WaitForFrame finds it complete,
    // and the caller leaves the target alone meanwhile. The default framebuffer is bound again
    // in every case. False when Filament skipped the frame: the target then still holds what it
    // held, and no frame is in flight.
    bool Render(const vokra_renderer::Scene& scene, const RenderTarget& target, bool flush);
    bool IsFrameInFlight() const { return _inFlight != nullptr; }
    // Never waits: true once the frame in flight is complete, when it stops being in flight.
    // Each look hands what the engine holds to its thread and runs the completions that came
    // (read-backs, picks, released buffers), as a frame does.
    bool PollFrame();
    // Waits until no frame is in flight; for the end of the scene's life and for measurements.
    void WaitForFrame();
    void Destroy();

    filament::Renderer* GetFilamentRenderer() const { return _renderer; }
    bool OwnsRenderer() const { return _ownsRenderer; }

private:
    explicit Renderer(filament::Engine* engine) : _engine(engine) {}

    filament::Engine* _engine = nullptr;
    filament::SwapChain* _swapChain = nullptr;
    filament::Renderer* _renderer = nullptr;
    bool _ownsRenderer = false;
    // Signalled once the engine's thread has run the frame in flight to its end.
    filament::Fence* _inFlight = nullptr;
    filament::math::float4 _clearColor = {0.0f, 0.0f, 0.0f, 1.0f};
};

}  // namespace vokra::dbg

#include "viewport/renderer.h"

#include <filament/Engine.h>
#include <filament/Fence.h>
#include <filament/Renderer.h>
#include <filament/SwapChain.h>
#include <filament/View.h>

#include "viewport/gl_calls.h"
#include "viewport/render_target.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/scene.h"

namespace vokra::dbg {

std::unique_ptr<Renderer> Renderer::Create(filament::Engine* engine, filament::Renderer* renderer, int width,
                                           int height) {
    if (!VOKRA_CHECK(engine != nullptr, "engine != nullptr")) return nullptr;
    std::unique_ptr<Renderer> result(new Renderer(engine));
    result->_swapChain = engine->createSwapChain(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                 filament::SwapChain::CONFIG_TRANSPARENT);
    result->_renderer = renderer;
    if (renderer == nullptr) {
        result->_renderer = engine->createRenderer();
        result->_ownsRenderer = true;
    }
    result->SetClearColor({0.0f, 0.0f, 0.0f, 1.0f});
    return result;
}

Renderer::~Renderer() { Destroy(); }

void Renderer::SetClearColor(const filament::math::float4& rgba) {
    _clearColor = rgba;
    filament::Renderer::ClearOptions options;
    options.clearColor = rgba;
    options.clear = true;
    options.discard = true;
    _renderer->setClearOptions(options);
}

bool Renderer::Render(const vokra_renderer::Scene& scene, const RenderTarget& target, bool flush) {
    WaitForFrame();
    const bool began = _renderer->beginFrame(_swapChain, 0);
    if (began) {
        filament::View* view = scene.GetView();
        if (view->getRenderTarget() != target.GetFilamentTarget()) view->setRenderTarget(target.GetFilamentTarget());
        _renderer->render(view);
        _renderer->endFrame();
        if (flush) {
            _engine->flushAndWait();
        } else {
            // The fence comes after endFrame, whose commit swaps the headless swap chain: Mesa's
            // software driver waits in that swap until it has drawn everything the context was
            // given, so the engine's thread passes the fence only once the target's pixels are
            // complete, for every context that shares them. A fence placed before endFrame was
            // seen passed with a third of a frame's pixels still unwritten.
            _inFlight = _engine->createFence();
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return began;
}

bool Renderer::PollFrame() {
    if (_inFlight == nullptr) return false;
    if (_inFlight->wait(filament::Fence::Mode::FLUSH, 0) != filament::Fence::FenceStatus::CONDITION_SATISFIED) {
        return false;
    }
    _engine->destroy(_inFlight);
    _inFlight = nullptr;
    return true;
}

void Renderer::WaitForFrame() {
    if (_inFlight == nullptr) return;
    filament::Fence::waitAndDestroy(_inFlight);
    _inFlight = nullptr;
}

void Renderer::Destroy() {
    WaitForFrame();
    if (_renderer != nullptr && _ownsRenderer) _engine->destroy(_renderer);
    _renderer = nullptr;
    _ownsRenderer = false;
    if (_swapChain != nullptr) _engine->destroy(_swapChain);
    _swapChain = nullptr;
}

}  // namespace vokra::dbg

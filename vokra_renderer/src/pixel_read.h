#pragma once

#include <future>
#include <memory>

#include "vokra_renderer/render_result.h"

namespace filament {
class Engine;
class Renderer;
class RenderTarget;
}  // namespace filament

namespace vokra_renderer::detail {

// One read-back in flight. The completion holds the record too, so the pixel buffer the engine
// writes into lives until the engine is done with it, whoever drops the record first.
struct PixelRead {
    RenderResult result;
    bool arrived = false;
};

// Issues one read of the region (0, 0, width, height) of the target as RGBA8, tight rows.
std::shared_ptr<PixelRead> IssuePixelRead(filament::Renderer* renderer, filament::RenderTarget* target, int width,
                                          int height);
// Lets the engine run its completions until the read has arrived; false when it never does.
bool AwaitPixelRead(filament::Engine* engine, const PixelRead& read);

// Issues the same read and returns at once. The engine's completion, on the engine's thread
// when it next runs completions, fills the future with the image, marked valid as given.
std::future<RenderResult> IssuePixelReadAsync(filament::Renderer* renderer, filament::RenderTarget* target, int width,
                                              int height, bool valid);

}  // namespace vokra_renderer::detail

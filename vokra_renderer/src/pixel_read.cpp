#include "pixel_read.h"

#include <backend/PixelBufferDescriptor.h>
#include <filament/Engine.h>
#include <filament/Renderer.h>

#include "vokra_core/utils/debug_inl.h"

namespace vokra_renderer::detail {
namespace {

// A render-target read arrives with the first flush here; far more flushes mean it never will.
constexpr int kMaxFlushes = 16;

// A read-back whose future the completion fulfils; the completion owns it and frees it.
struct AsyncPixelRead {
    RenderResult result;
    std::promise<RenderResult> promise;
    bool valid = false;
};

// Sizes result for the region and has the engine read the target into its pixels. Filament calls
// the completion, with user, once it is done with the buffer (also when the read never ran).
void ReadInto(filament::Renderer* renderer, filament::RenderTarget* target, int width, int height,
              RenderResult& result, filament::backend::BufferDescriptor::Callback completion, void* user) {
    result.width = width;
    result.height = height;
    result.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    filament::backend::PixelBufferDescriptor buffer(result.pixels.data(), result.pixels.size(),
                                                    filament::backend::PixelDataFormat::RGBA,
                                                    filament::backend::PixelDataType::UBYTE, 1, 0, 0, 0, completion,
                                                    user);
    renderer->readPixels(target, 0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                         std::move(buffer));
}

}  // namespace

std::shared_ptr<PixelRead> IssuePixelRead(filament::Renderer* renderer, filament::RenderTarget* target, int width,
                                          int height) {
    auto read = std::make_shared<PixelRead>();
    ReadInto(
        renderer, target, width, height, read->result,
        [](void*, size_t, void* user) {
            auto* record = static_cast<std::shared_ptr<PixelRead>*>(user);
            (*record)->arrived = true;
            delete record;
        },
        new std::shared_ptr<PixelRead>(read));
    return read;
}

std::future<RenderResult> IssuePixelReadAsync(filament::Renderer* renderer, filament::RenderTarget* target, int width,
                                              int height, bool valid) {
    auto* read = new AsyncPixelRead;
    read->valid = valid;
    std::future<RenderResult> future = read->promise.get_future();
    ReadInto(
        renderer, target, width, height, read->result,
        [](void*, size_t, void* user) {
            auto* record = static_cast<AsyncPixelRead*>(user);
            record->result.valid = record->valid;
            record->promise.set_value(std::move(record->result));
            delete record;
        },
        read);
    return future;
}

bool AwaitPixelRead(filament::Engine* engine, const PixelRead& read) {
    for (int flush = 0; flush < kMaxFlushes && !read.arrived; ++flush) engine->flushAndWait();
    if (!read.arrived) VOKRA_LOG_WARNING("A pixel read-back did not arrive after %d flushes", kMaxFlushes);
    return read.arrived;
}

}  // namespace vokra_renderer::detail

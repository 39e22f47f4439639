#include "pixel_read.h"

#include <backend/PixelBufferDescriptor.h>
#include <filament/Engine.h>
#include <filament/Renderer.h>

#include "vokra_core/utils/debug_inl.h"

namespace vokra_renderer::detail {
namespace {

// A render-target read arrives with the first flush here; far more flushes mean it never will.
constexpr int kMaxFlushes = 16;

}  // namespace

std::shared_ptr<PixelRead> IssuePixelRead(filament::Renderer* renderer, filament::RenderTarget* target, int width,
                                          int height) {
    auto read = std::make_shared<PixelRead>();
    read->result.width = width;
    read->result.height = height;
    read->result.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    auto* holder = new std::shared_ptr<PixelRead>(read);
    filament::backend::PixelBufferDescriptor buffer(
        read->result.pixels.data(), read->result.pixels.size(), filament::backend::PixelDataFormat::RGBA,
        filament::backend::PixelDataType::UBYTE, 1, 0, 0, 0,
        [](void*, size_t, void* user) {
            auto* record = static_cast<std::shared_ptr<PixelRead>*>(user);
            (*record)->arrived = true;
            delete record;
        },
        holder);
    renderer->readPixels(target, 0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                         std::move(buffer));
    return read;
}

bool AwaitPixelRead(filament::Engine* engine, const PixelRead& read) {
    for (int flush = 0; flush < kMaxFlushes && !read.arrived; ++flush) engine->flushAndWait();
    if (!read.arrived) VOKRA_LOG_WARNING("A pixel read-back did not arrive after %d flushes", kMaxFlushes);
    return read.arrived;
}

}  // namespace vokra_renderer::detail

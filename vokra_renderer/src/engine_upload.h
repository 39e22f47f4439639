#pragma once

#include <backend/BufferDescriptor.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace vokra_renderer::detail {

// The engine reads an upload later, possibly on its driver thread. Every upload therefore goes
// through a block of its own that the engine frees once it has consumed it, so nothing our code
// changes or frees afterwards can reach the GPU.
inline filament::backend::BufferDescriptor MakeEngineBlock(size_t bytes, void** writable) {
    void* block = std::malloc(bytes > 0 ? bytes : 1);
    *writable = block;
    return filament::backend::BufferDescriptor(block, bytes,
                                               [](void* buffer, size_t, void*) { std::free(buffer); });
}

inline filament::backend::BufferDescriptor CopyToEngine(const void* data, size_t bytes) {
    void* block = nullptr;
    filament::backend::BufferDescriptor descriptor = MakeEngineBlock(bytes, &block);
    if (bytes > 0) std::memcpy(block, data, bytes);
    return descriptor;
}

// Memory that owner keeps alive and unchanged while it is held goes to the engine as it is: the
// engine holds a share of the owner until it has consumed the upload, so nothing is copied and
// nothing can change under it.
inline filament::backend::BufferDescriptor LendToEngine(const void* data, size_t bytes,
                                                        std::shared_ptr<const void> owner) {
    auto* share = new std::shared_ptr<const void>(std::move(owner));
    return filament::backend::BufferDescriptor(
        data, bytes, [](void*, size_t, void* user) { delete static_cast<std::shared_ptr<const void>*>(user); }, share);
}

}  // namespace vokra_renderer::detail

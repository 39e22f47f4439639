#pragma once

#include <backend/BufferDescriptor.h>

#include <cstdlib>
#include <cstring>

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

}  // namespace vokra_renderer::detail

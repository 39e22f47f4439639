#pragma once

#include <memory_resource>

namespace VAzoreva {

// The library's memory resource: malloc, with a checked footer behind over-aligned blocks.
// Any two instances are interchangeable.
class DefaultAllocator final : public std::pmr::memory_resource {
protected:
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* pointer, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;
};

// The one process-wide instance.
std::pmr::memory_resource* GetDefaultAllocator();

}  // namespace VAzoreva

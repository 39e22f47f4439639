/*
 * Wraps the default allocator and logs size and alignment of what passes through, so tests can
 * check exactly what a container asks for and gives back.
 */
#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "vokra_core/utils/allocator.h"

namespace vokra::test {

// Records every request and can be told to refuse the next one.
class CountingAllocator final : public Allocator {
public:
    struct Request { size_t bytes; size_t alignment; };

    std::vector<Request> allocations;
    std::vector<Request> deallocations;
    bool failNext = false;

    // Relies on no block being returned twice: more returns than requests would wrap the unsigned
    // result.
    size_t LiveBlocks() const { return allocations.size() - deallocations.size(); }

protected:
    void* do_allocate(size_t bytes, size_t alignment) override {
        if (failNext) {
            // Cleared before throwing, so one refusal is spent per request, and the refused
            // request is not logged.
            failNext = false;
            throw std::bad_alloc();
        }
        allocations.push_back({bytes, alignment});
        return GetDefaultAllocator()->allocate(bytes, alignment);
    }
    void do_deallocate(void* pointer, size_t bytes, size_t alignment) override {
        deallocations.push_back({bytes, alignment});
        GetDefaultAllocator()->deallocate(pointer, bytes, alignment);
    }
    bool do_is_equal(const Allocator& other) const override { return this == &other; }
};

}  // namespace vokra::test

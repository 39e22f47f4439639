/*
 * Provides a memory resource over malloc and free that also serves large alignments. Requests up
 * to kMallocAlignment go straight through; for larger ones the object is shifted to an aligned
 * address, with a marker and the shift distance stored right behind it. Deallocation must be given
 * the same size and alignment as the allocation, because they select the path and locate the
 * footer.
 */
#include "vazoreva/default_allocator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace VAzoreva {

namespace {

constexpr size_t kMallocAlignment = 8;
constexpr char kFooter[8] = {'E', 'n', 'd', 'A', 'l', 'l', 'o', 'c'};

bool IsPowerOfTwo(size_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

void* DefaultAllocator::do_allocate(size_t bytes, size_t alignment) {
    if (!IsPowerOfTwo(alignment)) throw std::runtime_error("Alignment must be a power of two");
    if (bytes == 0) throw std::bad_alloc();
    if (alignment <= kMallocAlignment) {
        void* block = std::malloc(bytes);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }
    // Room for the worst-case shift, the footer and the stored distance.
    if (bytes > SIZE_MAX - alignment - 15) throw std::bad_alloc();
    auto* block = static_cast<char*>(std::malloc(bytes + alignment + 15));
    if (block == nullptr) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(block);
    // Rounds up to the next multiple: a start of 4104 with alignment 32 gives 4128, a distance of
    // 24. The shift is at most alignment - 1, which with the 16 footer bytes makes alignment + 15.
    const uintptr_t aligned = (start + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    char* object = block + (aligned - start);
    const uint64_t distance = aligned - start;
    // Copied bytewise, as the end of the object need not be aligned for a uint64_t.
    std::memcpy(object + bytes, kFooter, sizeof(kFooter));
    std::memcpy(object + bytes + sizeof(kFooter), &distance, sizeof(distance));
    return object;
}

void DefaultAllocator::do_deallocate(void* pointer, size_t bytes, size_t alignment) {
    if (pointer == nullptr) return;
    if (alignment <= kMallocAlignment) {
        std::free(pointer);
        return;
    }
    char* object = static_cast<char*>(pointer);
    // Checked before the distance is used, since a wrong distance would pass free an address
    // malloc never returned.
    if (std::memcmp(object + bytes, kFooter, sizeof(kFooter)) != 0) {
        throw std::runtime_error("Address is invalid or allocation footer was overwritten");
    }
    uint64_t distance = 0;
    std::memcpy(&distance, object + bytes + sizeof(kFooter), sizeof(distance));
    std::free(object - distance);
}

bool DefaultAllocator::do_is_equal(const std::pmr::memory_resource& other) const noexcept {
    // The class keeps no state, so one instance can free the blocks of another.
    return dynamic_cast<const DefaultAllocator*>(&other) != nullptr;
}

std::pmr::memory_resource* GetDefaultAllocator() {
    static DefaultAllocator s_allocator;
    return &s_allocator;
}

}  // namespace VAzoreva

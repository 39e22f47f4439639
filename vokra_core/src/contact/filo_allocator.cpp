#include "vokra_core/contact/filo_allocator.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "vokra_core/utils/debug_inl.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vokra {
namespace {

constexpr size_t kHeaderSize = sizeof(FiloBlock);
constexpr size_t kMaxBlockTotal = size_t{4} << 20;
// The padding of an aligned allocation is stored in one byte.
constexpr size_t kMaxAlignment = 256;
// Keeps every size computation below far from overflowing.
constexpr size_t kMaxRequest = SIZE_MAX / 4;

std::byte* Payload(FiloBlock* block) { return reinterpret_cast<std::byte*>(block + 1); }

size_t RoundUp(size_t value, size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// Bytes an allocation of a non-zero size takes of its block, padding not counted: above 8-byte
// alignment a spare byte and the padding byte follow the caller's bytes.
size_t Need(size_t bytes, size_t alignment) {
    return alignment <= 8 ? RoundUp(bytes, 8) : (bytes + 10) & ~size_t{7};
}

// The free part of every block is poisoned under AddressSanitizer, so that an overrun into a
// neighbouring allocation of the same block is reported like one between heap blocks.
void Poison(const void* begin, size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(begin, size);
#endif
}

void Unpoison(const void* begin, size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(begin, size);
#endif
}

// Reports stay out of line, away from the few instructions of the common path.
[[gnu::cold, gnu::noinline]] void ReportOutOfOrderRelease(size_t bytes, size_t alignment) {
    const bool isMostRecent = false;
    VOKRA_ASSERT_MSG(isMostRecent, "FiloAllocator: memory returned out of stack order (%zu bytes at alignment %zu)",
                     bytes, alignment);
}

[[gnu::cold, gnu::noinline]] void ReportUnsupportedAlignment(size_t alignment) {
    const bool supported = false;
    VOKRA_ASSERT_MSG(supported, "FiloAllocator: alignment %zu is not a power of two up to 256", alignment);
}

void FreeHeapBlock(FiloBlock* block) {
    Unpoison(Payload(block), block->capacity);
    std::free(block);
}

}  // namespace

FiloAllocator::FiloAllocator(FiloBlock& bottom, size_t nextBlockSize)
    : _nextBlockSize(nextBlockSize), _currentBlock(&bottom) {
    VOKRA_ASSERT(bottom.next == nullptr && bottom.used == 0);
    Poison(Payload(&bottom), bottom.capacity);
}

FiloAllocator::~FiloAllocator() {
    while (_freeBlocks != nullptr) FreeHeapBlock(std::exchange(_freeBlocks, _freeBlocks->next));
    while (_currentBlock->next != nullptr) FreeHeapBlock(std::exchange(_currentBlock, _currentBlock->next));
    // The owner's storage goes back to the owner as ordinary memory.
    Unpoison(Payload(_currentBlock), _currentBlock->capacity);
}

void* FiloAllocator::do_allocate(size_t bytes, size_t alignment) {
    if (bytes > kMaxRequest) throw std::bad_alloc();
    bytes = std::max<size_t>(bytes, 1);
    const size_t need = Need(bytes, alignment);
    if (alignment <= 8) {
        FiloBlock* block = _currentBlock;
        std::byte* result = nullptr;
        if (block->used + need <= block->capacity) {
            result = Payload(block) + block->used;
            block->used += need;
        } else {
            result = TakeBlock(std::max(need, _nextBlockSize));
            _currentBlock->used = need;
        }
        Unpoison(result, bytes);
        return result;
    }

    const bool supported = alignment <= kMaxAlignment && (alignment & (alignment - 1)) == 0;
    if (!supported) [[unlikely]] {
        ReportUnsupportedAlignment(alignment);
        throw std::bad_alloc();
    }
    const auto alignUp = [alignment](std::byte* address) {
        const auto value = reinterpret_cast<uintptr_t>(address);
        return address + ((alignment - value % alignment) % alignment);
    };
    std::byte* freeStart = Payload(_currentBlock) + _currentBlock->used;
    std::byte* result = alignUp(freeStart);
    const size_t offset = static_cast<size_t>(result - Payload(_currentBlock));
    if (offset + need > _currentBlock->capacity) {
        freeStart = TakeBlock(std::max(need + alignment, _nextBlockSize));
        result = alignUp(freeStart);
    }
    const size_t padding = static_cast<size_t>(result - freeStart);
    Unpoison(result, bytes + 2);
    result[bytes + 1] = static_cast<std::byte>(padding);
    _currentBlock->used += padding + need;
    return result;
}

void FiloAllocator::do_deallocate(void* pointer, size_t bytes, size_t alignment) {
    // An empty current block retires below, so the release is checked against the one under it.
    FiloBlock* block = _currentBlock;
    const bool retire = block->used == 0 && block->next != nullptr;
    if (retire) block = block->next;

    bytes = std::max<size_t>(bytes, 1);
    auto* address = static_cast<std::byte*>(pointer);
    const size_t need = bytes <= kMaxRequest ? Need(bytes, alignment) : SIZE_MAX;
    bool isMostRecent = need <= block->used && address == Payload(block) + (block->used - need);
    size_t taken = need;
    if (isMostRecent && alignment > 8) {
        taken += static_cast<size_t>(address[bytes + 1]);
        isMostRecent = taken <= block->used;
    }
    if (!isMostRecent) [[unlikely]] {
        ReportOutOfOrderRelease(bytes, alignment);
        return;
    }

    if (retire) RetireEmptyCurrent();
    Poison(address, need);
    block->used -= taken;
}

std::byte* FiloAllocator::TakeBlock(size_t payload) {
    FiloBlock** link = &_freeBlocks;
    while (*link != nullptr && (*link)->capacity < payload) link = &(*link)->next;
    FiloBlock* block = *link;
    if (block != nullptr) {
        *link = block->next;
    } else {
        const size_t total = RoundUp(payload + kHeaderSize, _nextBlockSize + kHeaderSize);
        void* memory = std::malloc(total);
        if (memory == nullptr) throw std::bad_alloc();
        block = new (memory) FiloBlock{nullptr, 0, total - kHeaderSize};
        Poison(Payload(block), block->capacity);
        _nextBlockSize = std::min(2 * total, kMaxBlockTotal) - kHeaderSize;
    }
    // Only now, so that a failed malloc leaves everything as it was. The retired block is never
    // the one found above: the request did not fit in it.
    if (_currentBlock->used == 0 && _currentBlock->next != nullptr) RetireEmptyCurrent();
    block->next = _currentBlock;
    _currentBlock = block;
    return Payload(block);
}

void FiloAllocator::RetireEmptyCurrent() {
    FiloBlock* block = _currentBlock;
    _currentBlock = block->next;
    block->next = _freeBlocks;
    _freeBlocks = block;
}

}  // namespace vokra

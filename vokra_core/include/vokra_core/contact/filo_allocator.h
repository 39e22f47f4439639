#pragma once

#include <cstddef>

#include "vokra_core/utils/allocator.h"

namespace vokra {

// Header of one block of a FiloAllocator; `capacity` payload bytes follow it directly.
struct FiloBlock {
    FiloBlock* next;  // the block below on the stack, or the next one on the free list
    size_t used;      // payload bytes in use, counted from the payload's start
    size_t capacity;  // payload bytes after the header
};
static_assert(sizeof(FiloBlock) == 24, "block sizes count a header of three words");

// The owner's bottom block, header and payload in one object so that it can live in the owner's
// stack frame. Owners declare it before the allocator, so it outlives the allocator.
template <size_t Capacity>
struct FiloStackBlock {
    FiloBlock header{nullptr, 0, Capacity};
    alignas(8) std::byte payload[Capacity];
};

// Scratch memory for temporaries released in the reverse order of their allocation: a bump
// pointer in the current block, with emptied blocks kept on a free list for the allocator's whole
// life, so repeated temporaries touch the heap only when a block overflows. One thread only.
//
// Every release must be the most recent live allocation with the size and alignment it was made
// with; any other release is reported as an assertion failure and changes nothing. Alignments
// above 256 are not supported: the padding that aligns them is kept in one byte.
class FiloAllocator final : public Allocator {
public:
    // `bottom` must be empty, without `next`, and stays the owner's.
    FiloAllocator(FiloBlock& bottom, size_t nextBlockSize);
    template <size_t Capacity>
    FiloAllocator(FiloStackBlock<Capacity>& bottom, size_t nextBlockSize)
        : FiloAllocator(bottom.header, nextBlockSize) {}
    ~FiloAllocator() override;

    FiloAllocator(const FiloAllocator&) = delete;
    FiloAllocator& operator=(const FiloAllocator&) = delete;

    // The block allocations are carved from, and the payload size of the next heap block.
    const FiloBlock& CurrentBlock() const { return *_currentBlock; }
    size_t NextBlockSize() const { return _nextBlockSize; }

protected:
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* pointer, size_t bytes, size_t alignment) override;
    bool do_is_equal(const Allocator& other) const override { return this == &other; }

private:
    std::byte* TakeBlock(size_t payload);
    void RetireEmptyCurrent();

    size_t _nextBlockSize;
    FiloBlock* _currentBlock;
    FiloBlock* _freeBlocks = nullptr;
};

}  // namespace vokra

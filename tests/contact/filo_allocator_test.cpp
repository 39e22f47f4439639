/*
 * Exercises a last-in, first-out allocator that serves from a block embedded in the caller's frame
 * and adds heap blocks when a request does not fit. The tests read `used`, `capacity` and the
 * address of the current block, because these show where an allocation landed and whether a
 * release undid it. The usual pattern is to allocate from a fresh SparseSettings and release in
 * reverse order, repeating the size and alignment of the allocation. Misuse is observed through
 * recorded assertions, through a child process that traps, and through death tests when
 * AddressSanitizer is on.
 */
#include "vokra_core/contact/filo_allocator.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <algorithm>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "support/assertion_recorder.h"
#include "support/child_process.h"
#include "vokra_core/utils/debug_inl.h"

namespace {

using vokra::FiloAllocator;
using vokra::test::AssertionRecorder;
using vokra::FiloStackBlock;

// The settings of the sparse block additions: a 2 KiB bottom block, heap blocks of 4 KiB.
struct SparseSettings {
    // Has to stay declared before the allocator: members are constructed in declaration order and
    // destroyed in reverse, so the allocator finds its bottom block alive at both ends.
    FiloStackBlock<2048> bottom;
    // 4072 is payload only. With the 24-byte FiloBlock header it makes the 4096-byte block the
    // sizing tests expect.
    FiloAllocator allocator{bottom, 4072};

    size_t Used() const { return allocator.CurrentBlock().used; }
    // Adds the header back, so a capacity of 4072 reads as 4096 and can be compared with whole
    // block sizes.
    size_t CurrentTotal() const { return allocator.CurrentBlock().capacity + sizeof(vokra::FiloBlock); }
    bool OnBottom() const { return &allocator.CurrentBlock() == &bottom.header; }
};

struct Request {
    size_t size;
    size_t alignment;
    size_t advance;  // growth of `used`, padding included
};

TEST(FiloAllocator, SmallAllocationsAdvanceByRoundedSizeAndReleaseInReverse) {
    // Up to an alignment of 8 the advance is the size rounded up to 8, with 0 counted as 1: 9
    // takes 16, 0 takes 8, and 1000 stays 1000. Nothing is added for bookkeeping here, unlike in
    // the over-aligned case.
    const std::vector<std::vector<Request>> sequences = {
        {{0, 8, 8}, {0, 8, 8}},
        {{5, 4, 8}, {16, 4, 16}, {1, 4, 8}},
        {{7, 1, 8}, {8, 8, 8}, {9, 2, 16}, {1000, 8, 1000}},
    };
    for (const auto& sequence : sequences) {
        SparseSettings s;
        std::vector<void*> pointers;
        std::vector<size_t> usedAfter;
        for (const Request& r : sequence) {
            const size_t before = s.Used();
            pointers.push_back(s.allocator.allocate(r.size, r.alignment));
            EXPECT_EQ(s.Used() - before, r.advance) << r.size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pointers.back()) % 8, 0u);
            usedAfter.push_back(s.Used());
        }
        // Matters for the sequence of two zero-size requests: each still takes 8 bytes, so their
        // addresses differ.
        for (size_t i = 1; i < pointers.size(); ++i) EXPECT_NE(pointers[i], pointers[i - 1]);
        // Counts down without letting the unsigned index go below zero inside the body. The check
        // before each release proves that the previous one restored `used` to its value right
        // after allocation i.
        for (size_t i = sequence.size(); i-- > 0;) {
            EXPECT_EQ(s.Used(), usedAfter[i]);
            s.allocator.deallocate(pointers[i], sequence[i].size, sequence[i].alignment);
        }
        EXPECT_EQ(s.Used(), 0u);
        EXPECT_TRUE(s.OnBottom());
    }
}

TEST(FiloAllocator, OverAlignedAllocationsKeepTheirPadding) {
    struct Case { size_t offset; size_t size; size_t alignment; };
    const Case cases[] = {{0, 100, 64}, {8, 100, 64}, {24, 100, 64}, {8, 0, 16},
                          {8, 13, 32}, {40, 1, 128}, {8, 200, 256}};
    for (const Case& c : cases) {
        SparseSettings s;
        void* before = c.offset == 0 ? nullptr : s.allocator.allocate(c.offset, 8);
        // Has to be read before the allocation. The address of the bottom block is not fixed, so
        // the padding is measured as the distance from here to the returned pointer instead of
        // being listed in the cases.
        const size_t freeStart = reinterpret_cast<uintptr_t>(s.bottom.payload) + s.Used();
        auto* p = static_cast<unsigned char*>(s.allocator.allocate(c.size, c.alignment));
        const auto address = reinterpret_cast<uintptr_t>(p);
        EXPECT_EQ(address % c.alignment, 0u) << c.size << "@" << c.alignment;
        // (size + 3) rounded up to 8, counting a size of 0 as 1, plus the padding.
        const size_t need = ((c.size == 0 ? 1 : c.size) + 3 + 7) / 8 * 8;
        EXPECT_EQ(s.Used(), c.offset + (address - freeStart) + need) << c.size << "@" << c.alignment;
        for (size_t i = 0; i < c.size; ++i) p[i] = 0xAB;  // all of it is the caller's
        s.allocator.deallocate(p, c.size, c.alignment);
        EXPECT_EQ(s.Used(), c.offset);
        if (before != nullptr) s.allocator.deallocate(before, c.offset, 8);
        EXPECT_EQ(s.Used(), 0u);
    }
}

TEST(FiloAllocator, HeapBlocksFollowTheSizingRule) {
    struct Case { size_t size; size_t alignment; size_t total; size_t nextBlockSize; };
    // The next payload is twice the total just added, minus the 24-byte header: 2 * 4096 - 24 =
    // 8168. For 20000 bytes, four units of 4096 are too few and five leave 20456. At alignment 64,
    // 4000 needs 4008 + 64 = 4072 and fits, while 4010 needs 4016 + 64 = 4080 and takes 8192.
    const Case cases[] = {
        {3000, 8, 4096, 8168},    // over the bottom block: one block of the initial size
        {2049, 4, 4096, 8168},
        {20000, 8, 20480, 40936}, // five times 4096
        {4000, 64, 4096, 8168},   // need + alignment is exactly 4072
        {4010, 64, 8192, 16360},  // room for the padding: need + alignment exceeds 4072
    };
    for (const Case& c : cases) {
        SparseSettings s;
        void* p = s.allocator.allocate(c.size, c.alignment);
        EXPECT_FALSE(s.OnBottom());
        EXPECT_EQ(s.CurrentTotal(), c.total) << c.size;
        EXPECT_EQ(s.allocator.NextBlockSize(), c.nextBlockSize) << c.size;
        s.allocator.deallocate(p, c.size, c.alignment);
    }
}

TEST(FiloAllocator, BlocksDoubleUpToFourMebibytes) {
    SparseSettings s;
    std::vector<std::pair<void*, size_t>> live;
    size_t expectedTotal = 4096;
    for (int i = 0; i < 12; ++i) {
        // The first request, 4072, is already too big for the bottom block, and later ones meet a
        // full block, so each pass adds a heap block. Totals go from 4096 to 4194304 at i = 10 and
        // stay there at i = 11.
        const size_t request = s.allocator.NextBlockSize();  // fills a fresh block exactly
        live.emplace_back(s.allocator.allocate(request, 8), request);
        EXPECT_EQ(s.CurrentTotal(), expectedTotal) << i;
        EXPECT_EQ(s.Used(), request);
        expectedTotal = std::min<size_t>(2 * expectedTotal, 4194304);
    }
    EXPECT_EQ(s.allocator.NextBlockSize(), 4194304u - 24);
    for (size_t i = live.size(); i-- > 0;) s.allocator.deallocate(live[i].first, live[i].second, 8);
}

TEST(FiloAllocator, EmptiedBlockStaysCurrentUntilFoundEmpty) {
    SparseSettings s;
    void* small = s.allocator.allocate(8, 8);
    // Only 2040 bytes are left in the bottom block, so this one goes to a heap block while `small`
    // stays below it.
    void* big = s.allocator.allocate(3000, 8);
    const vokra::FiloBlock* heapBlock = &s.allocator.CurrentBlock();
    s.allocator.deallocate(big, 3000, 8);
    // Still current while empty: requests that fit are served from it, the next cycle included.
    EXPECT_EQ(&s.allocator.CurrentBlock(), heapBlock);
    void* again = s.allocator.allocate(3000, 8);
    EXPECT_EQ(again, big);
    // 8168 is the value after a single heap block of 4096, so the second cycle added none.
    EXPECT_EQ(s.allocator.NextBlockSize(), 8168u);
    s.allocator.deallocate(again, 3000, 8);
    // The next release finds it empty and moves it to the free list.
    s.allocator.deallocate(small, 8, 8);
    EXPECT_TRUE(s.OnBottom());
    EXPECT_EQ(s.Used(), 0u);
    // Everything released: the bottom block serves from its start again.
    void* first = s.allocator.allocate(100, 8);
    EXPECT_EQ(first, static_cast<void*>(s.bottom.payload));
    s.allocator.deallocate(first, 100, 8);
}

// Kept blocks are handed out when they hold the required payload, which is at least
// nextBlockSize: so from the 4 MiB cap on, which an owner may also start at.
TEST(FiloAllocator, FreeListGivesTheFirstKeptBlockLargeEnough) {
    // Payload of a 4 MiB block without its header, so both the first heap block and those after it
    // have this size.
    constexpr size_t kCap = 4194304 - 24;
    constexpr size_t kLarge = size_t{5} << 20;
    FiloStackBlock<256> bottom;
    FiloAllocator allocator(bottom, kCap);
    void* x = allocator.allocate(8, 8);
    void* s = allocator.allocate(1000, 8);
    const vokra::FiloBlock* smallBlock = &allocator.CurrentBlock();
    EXPECT_EQ(smallBlock->capacity, kCap);
    void* l = allocator.allocate(kLarge, 8);
    const vokra::FiloBlock* largeBlock = &allocator.CurrentBlock();
    // 5 MiB does not fit one 4 MiB unit, so two are taken: 2 * 4194304 - 24 = 8388584, which
    // equals 2 * kCap + 24.
    EXPECT_EQ(largeBlock->capacity, 2 * kCap + 24);
    allocator.deallocate(l, kLarge, 8);
    allocator.deallocate(s, 1000, 8);  // retires the large block
    allocator.deallocate(x, 8, 8);     // retires the small one: free list is small, large
    EXPECT_EQ(&allocator.CurrentBlock(), &bottom.header);

    // The small block comes first in the free list but holds less than kLarge, so the search has
    // to go past it without dropping it; the next request still needs it.
    void* reused = allocator.allocate(kLarge, 8);
    EXPECT_EQ(&allocator.CurrentBlock(), largeBlock);
    EXPECT_EQ(reused, l);
    void* next = allocator.allocate(kCap, 8);  // over the large block's rest: the small one fits
    EXPECT_EQ(&allocator.CurrentBlock(), smallBlock);
    allocator.deallocate(next, kCap, 8);
    allocator.deallocate(reused, kLarge, 8);
    EXPECT_EQ(allocator.NextBlockSize(), kCap);  // no heap block was added
}

// Random nested lifetimes against a model of the live allocations: each one aligned, holding its
// own bytes untouched until released, and every block back to empty at the end.
TEST(FiloAllocator, RandomNestedLifetimesKeepTheirBytes) {
    struct Live { unsigned char* pointer; size_t size; size_t alignment; unsigned char fill; };
    const size_t alignments[] = {1, 2, 4, 8, 16, 32, 64, 128, 256};
    std::mt19937 random(17);
    SparseSettings s;
    std::vector<Live> live;
    for (int step = 0; step < 4000; ++step) {
        // An empty model must push and one of 40 must pop; in between, two draws in three push.
        // The depth therefore keeps moving up and down across block boundaries.
        const bool push = live.empty() || (live.size() < 40 && std::uniform_int_distribution<int>(0, 2)(random) > 0);
        if (push) {
            // Every seventh step may ask for up to 9000 bytes, more than the bottom block holds,
            // which forces heap blocks among the small requests.
            const size_t size = std::uniform_int_distribution<size_t>(0, step % 7 == 0 ? 9000 : 300)(random);
            const size_t alignment = alignments[std::uniform_int_distribution<size_t>(0, 8)(random)];
            auto* p = static_cast<unsigned char*>(s.allocator.allocate(size, alignment));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
            const auto fill = static_cast<unsigned char>(step);
            std::fill(p, p + size, fill);
            live.push_back({p, size, alignment, fill});
        } else {
            const Live top = live.back();
            live.pop_back();
            // Checked before the release, while the bytes still belong to the allocation. A
            // neighbour that overlapped it would have left a different fill value.
            for (size_t i = 0; i < top.size; ++i) ASSERT_EQ(top.pointer[i], top.fill) << "step " << step;
            s.allocator.deallocate(top.pointer, top.size, top.alignment);
        }
    }
    while (!live.empty()) {
        s.allocator.deallocate(live.back().pointer, live.back().size, live.back().alignment);
        live.pop_back();
    }
    EXPECT_EQ(s.Used(), 0u);
}

TEST(FiloAllocator, DistinctAllocatorsNeverCompareEqual) {
    SparseSettings a;
    SparseSettings b;
    EXPECT_TRUE(a.allocator.is_equal(a.allocator));
    // Both have identical settings, so equality has to rest on identity: memory from one cannot be
    // released through the other.
    EXPECT_FALSE(a.allocator.is_equal(b.allocator));
    EXPECT_FALSE(a.allocator.is_equal(*vokra::GetDefaultAllocator()));
}

TEST(FiloAllocator, ReleaseOutOfStackOrderIsReportedAndChangesNothing) {
    struct Case { const char* name; size_t releaseIndex; size_t size; size_t alignment; };
    // Live allocations: 16 bytes at 8, then 100 bytes at 64.
    const Case cases[] = {
        {"older allocation first", 0, 16, 8},
        {"larger size than allocated", 1, 200, 64},
        {"smaller size than allocated", 1, 8, 64},
        {"foreign pointer", 2, 16, 8},
    };
    for (const Case& c : cases) {
        SparseSettings s;
        void* older = s.allocator.allocate(16, 8);
        void* newer = s.allocator.allocate(100, 64);
        int foreign = 0;
        void* pointers[] = {older, newer, &foreign};
        // The reference value for the rejected release. The two valid releases that follow succeed
        // only if the rejected one left the allocator's state alone.
        const size_t used = s.Used();
        {
            AssertionRecorder recorder;
            s.allocator.deallocate(pointers[c.releaseIndex], c.size, c.alignment);
            // Stops the test here on a mismatch, since the next line indexes the first message.
            ASSERT_EQ(recorder.Messages().size(), 1u) << c.name;
            EXPECT_NE(recorder.Messages()[0].find("out of stack order"), std::string::npos) << recorder.Messages()[0];
        }
        EXPECT_EQ(s.Used(), used) << c.name;
        s.allocator.deallocate(newer, 100, 64);
        s.allocator.deallocate(older, 16, 8);
        EXPECT_EQ(s.Used(), 0u) << c.name;
    }
}

TEST(FiloAllocator, MoreReleasesThanAllocationsAreReported) {
    SparseSettings s;
    void* p = s.allocator.allocate(3000, 8);
    s.allocator.deallocate(p, 3000, 8);
    AssertionRecorder recorder;
    // The current heap block is already empty and nothing is live below it, so there is no
    // allocation this could match. The next call tries the same on the start of the bottom block.
    s.allocator.deallocate(p, 3000, 8);
    s.allocator.deallocate(s.bottom.payload, 8, 8);
    EXPECT_EQ(recorder.Messages().size(), 2u);
    EXPECT_EQ(s.Used(), 0u);
}

TEST(FiloAllocator, ReleaseOutOfStackOrderTrapsByDefault) {
    // Runs in a child process because the trap ends the process that hits it; the parent then
    // inspects the signal and the captured output.
    const auto result = vokra::test::RunInChild([] {
        SparseSettings s;
        void* a = s.allocator.allocate(8, 8);
        // Its pointer is dropped on purpose: the allocation only has to lie on top of `a` so that
        // releasing `a` is out of order.
        s.allocator.allocate(8, 8);
        s.allocator.deallocate(a, 8, 8);
    });
    EXPECT_TRUE(result.signaled);
    EXPECT_EQ(result.signal, SIGILL);
    EXPECT_NE(result.out.find("out of stack order"), std::string::npos) << result.out;
}

TEST(FiloAllocator, UnsupportedRequestsThrowAndLeaveTheAllocatorUsable) {
    SparseSettings s;
    void* p = s.allocator.allocate(24, 8);
    // Rounding these two sizes up to 8 would wrap around to 0 and look like a tiny request. They
    // run without a recorder, so they must throw without raising an assertion.
    EXPECT_THROW(s.allocator.allocate(SIZE_MAX, 8), std::bad_alloc);
    EXPECT_THROW(s.allocator.allocate(SIZE_MAX - 4, 64), std::bad_alloc);
    {
        AssertionRecorder recorder;
        // 512 is a power of two but too large, and 48 is not a power of two. Unlike the oversized
        // requests, both also report an assertion before throwing.
        EXPECT_THROW(s.allocator.allocate(8, 512), std::bad_alloc);
        EXPECT_THROW(s.allocator.allocate(8, 48), std::bad_alloc);
        EXPECT_EQ(recorder.Messages().size(), 2u);
    }
    EXPECT_EQ(s.Used(), 24u);
    s.allocator.deallocate(p, 24, 8);
    EXPECT_EQ(s.Used(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// Beyond its bytes an allocation is poisoned up to the next one, in the bottom block as in heap
// blocks, so overruns within a block do not go unnoticed.
TEST(FiloAllocatorDeathTest, OverrunIntoTheFreePartIsReported) {
    struct Case { size_t first; size_t size; };
    // Size 5 puts the overrun inside the bytes rounded up to 8, size 16 right at the start of the
    // free part. Allocating 3000 first moves the 40 bytes into a heap block.
    const Case cases[] = {{0, 5}, {0, 16}, {3000, 40}};
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                SparseSettings s;
                if (c.first != 0) s.allocator.allocate(c.first, 8);
                auto* p = static_cast<volatile unsigned char*>(s.allocator.allocate(c.size, 8));
                p[c.size - 1] = 1;
                p[c.size] = 1;
            },
            "use-after-poison");
    }
}

TEST(FiloAllocatorDeathTest, ReleasedMemoryIsPoisoned) {
    // The pointer is volatile so that the compiler cannot drop the write after the release, which
    // nothing reads.
    EXPECT_DEATH(
        {
            SparseSettings s;
            auto* p = static_cast<volatile unsigned char*>(s.allocator.allocate(32, 8));
            s.allocator.deallocate(const_cast<unsigned char*>(p), 32, 8);
            p[0] = 1;
        },
        "use-after-poison");
}
#endif

}  // namespace

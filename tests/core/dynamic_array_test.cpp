/*
 * Pins down how DynamicArray grows, copies, moves, compares and releases its memory, with smaller
 * checks of the allocator, string, span and math types beside it. Counting allocators stand behind
 * the arrays where block requests matter, and the tests read their logs for exact byte counts.
 * Comparing data() before and after an operation shows whether a block was kept, handed over or
 * replaced. An allocator is declared before the arrays that use it, so it outlives them and can
 * take their blocks back.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "core/counting_allocator.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/dynamic_string.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/quaternion.h"
#include "vokra_core/utils/simd.h"
#include "vokra_core/utils/span.h"

namespace {

using vokra::DynamicArray;
using vokra::test::CountingAllocator;

// Equality is identity: two separate instances count as different even though both are
// DefaultAllocator.
TEST(DefaultAllocator, OneProcessWideInstanceEqualOnlyToItself) {
    EXPECT_EQ(vokra::GetDefaultAllocator(), vokra::GetDefaultAllocator());
    vokra::DefaultAllocator a;
    vokra::DefaultAllocator b;
    EXPECT_FALSE(a.is_equal(b));
    EXPECT_TRUE(a.is_equal(a));
    EXPECT_FALSE(vokra::GetDefaultAllocator()->is_equal(a));
}

TEST(DynamicArrayGrowth, AppendCapacitiesFollowOneAndAHalf) {
    CountingAllocator allocator;
    DynamicArray<int> array(&allocator);
    EXPECT_EQ(array.data(), nullptr);
    std::vector<size_t> capacities;
    for (int i = 0; i < 41; ++i) {
        array.push_back(i);
        // Notes a capacity only when it changed, so the list holds one entry per growth step.
        if (capacities.empty() || capacities.back() != array.capacity()) capacities.push_back(array.capacity());
    }
    // Halves are dropped: 27 * 3 / 2 gives 40. The 41st item no longer fits there, which forces
    // the sixth block of 60.
    EXPECT_EQ(capacities, (std::vector<size_t>{8, 12, 18, 27, 40, 60}));
    ASSERT_EQ(allocator.allocations.size(), 6u);
    EXPECT_EQ(allocator.allocations[0].bytes, 8 * sizeof(int));
    EXPECT_EQ(allocator.allocations[0].alignment, alignof(int));
    // Each old block goes back with its full capacity.
    ASSERT_EQ(allocator.deallocations.size(), 5u);
    EXPECT_EQ(allocator.deallocations[0].bytes, 8 * sizeof(int));
    EXPECT_EQ(allocator.deallocations[4].bytes, 40 * sizeof(int));
    for (int i = 0; i < 41; ++i) EXPECT_EQ(array[i], i);
}

TEST(DynamicArrayGrowth, ResizeCases) {
    struct Case { size_t initialCapacity; size_t resizeTo; size_t expectedCapacity; };
    const Case cases[] = {
        {0, 5, 5},    // never had a block: exactly the request
        {8, 9, 12},   // capacity * 3 / 2
        {8, 20, 20},  // the request when larger
        {2, 3, 8},    // never below 8 once a block existed
        {8, 4, 8},    // shrinking keeps the block
    };
    for (const Case& c : cases) {
        CountingAllocator allocator;
        DynamicArray<char> array(&allocator);
        // Skipped for 0 so that the first case really starts without a block; the minimum of 8
        // applies only after one existed.
        if (c.initialCapacity > 0) array.GrowCapacity(c.initialCapacity);
        array.resize(c.resizeTo);
        EXPECT_EQ(array.capacity(), c.expectedCapacity) << c.initialCapacity << " -> " << c.resizeTo;
        EXPECT_EQ(array.size(), c.resizeTo);
        for (char ch : array) EXPECT_EQ(ch, 0);
    }
}

TEST(DynamicArrayGrowth, GrowCapacityToSizeKeepsElementsAndNoSpare) {
    DynamicArray<std::string> array;
    for (int i = 0; i < 10; ++i) array.push_back(std::string(40, static_cast<char>('a' + i)));
    // Ten pushes went through capacities 8 and 12, so this call has to move the strings into a
    // smaller block of 10.
    array.GrowCapacity(array.size());
    EXPECT_EQ(array.capacity(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(array[i], std::string(40, static_cast<char>('a' + i)));
}

TEST(DynamicArrayGrowth, ResizeDownDestroysDroppedElements) {
    DynamicArray<std::string> array;
    array.resize(3);
    array[2] = std::string(100, 'x');
    array.resize(1);
    EXPECT_EQ(array.size(), 1u);
    array.resize(3);
    EXPECT_EQ(array[2], "");  // value-initialised again, not the old string
}

TEST(DynamicArrayGrowth, PushOfOwnElementWhileGrowing) {
    DynamicArray<std::string> array;
    for (int i = 0; i < 8; ++i) array.push_back(std::string(30, 'q'));
    // The eight items fill the first block, so this push must grow while its argument still refers
    // into the old block. The value has to be copied before the old items are destroyed.
    array.push_back(array[0]);
    EXPECT_EQ(array.back(), std::string(30, 'q'));
}

TEST(DynamicArrayFailure, AllocationFailureLeavesArrayUnchanged) {
    CountingAllocator allocator;
    DynamicArray<int> array(&allocator);
    // Fills the block of 8 exactly, so the next push cannot avoid asking for memory.
    for (int i = 0; i < 8; ++i) array.push_back(i);
    int* block = array.data();
    allocator.failNext = true;
    EXPECT_THROW(array.push_back(8), std::bad_alloc);
    EXPECT_EQ(array.data(), block);
    EXPECT_EQ(array.size(), 8u);
    EXPECT_EQ(array.capacity(), 8u);
    // Armed again because the refusal above used up the flag.
    allocator.failNext = true;
    EXPECT_THROW(array.resize(100), std::bad_alloc);
    EXPECT_EQ(array.size(), 8u);
    EXPECT_EQ(array[7], 7);
}

TEST(DynamicArrayCopy, ExactSizeBlockFromSourceAllocator) {
    CountingAllocator allocator;
    DynamicArray<int> source(&allocator);
    for (int i = 0; i < 9; ++i) source.push_back(i);
    DynamicArray<int> copy(source);
    EXPECT_EQ(copy.GetAllocator(), &allocator);
    // The source grew from 8 to 12 for its ninth item; the copy takes the size, 9, and not that
    // spare room.
    EXPECT_EQ(copy.capacity(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(copy[i], i);

    DynamicArray<int> empty(&allocator);
    const size_t before = allocator.allocations.size();
    DynamicArray<int> emptyCopy(empty);
    EXPECT_EQ(allocator.allocations.size(), before + 1);  // requested even for zero elements
    EXPECT_EQ(allocator.allocations.back().bytes, 0u);
}

// Assignment copies the items into the target's own block, from its own allocator: a block with
// room enough is kept, a smaller one is replaced by one of the source's size. Trivial items are
// copied as one block, others one by one; both come out equal.
TEST(DynamicArrayCopy, AssignmentKeepsTheTargetsAllocatorAndRoom) {
    CountingAllocator sourceAllocator;
    CountingAllocator targetAllocator;
    DynamicArray<int> ints(&sourceAllocator);
    DynamicArray<std::string> strings(&sourceAllocator);
    for (int i = 0; i < 20; ++i) {
        ints.push_back(i);
        strings.push_back(std::string(40, static_cast<char>('a' + i)));
    }
    DynamicArray<int> intTarget(&targetAllocator);
    DynamicArray<std::string> stringTarget(&targetAllocator);
    intTarget.push_back(-1);
    stringTarget.push_back("old");
    intTarget = ints;
    stringTarget = strings;
    EXPECT_EQ(intTarget.GetAllocator(), &targetAllocator);
    EXPECT_EQ(stringTarget.GetAllocator(), &targetAllocator);
    // The target's block of 8 was too small. The new one has the source's size of 20, not its
    // capacity of 27.
    EXPECT_EQ(intTarget.capacity(), 20u);
    EXPECT_TRUE(intTarget == ints);
    EXPECT_TRUE(stringTarget == strings);
    // One block per source array. The memory of the std::string items themselves does not come
    // from this allocator and is not counted.
    EXPECT_EQ(sourceAllocator.LiveBlocks(), 2u) << "the sources keep their blocks";

    const int* block = intTarget.data();
    // Taken after the growing assignment, so an unchanged count later proves that the smaller one
    // asked for nothing.
    const size_t allocations = targetAllocator.allocations.size();
    DynamicArray<int> fewer(&sourceAllocator);
    fewer.append(ints.data(), 5);
    intTarget = fewer;
    EXPECT_EQ(intTarget.data(), block) << "room enough: the block stays";
    EXPECT_EQ(intTarget.capacity(), 20u);
    EXPECT_EQ(targetAllocator.allocations.size(), allocations);
    EXPECT_TRUE(intTarget == fewer);
}

TEST(DynamicArrayMove, EqualAllocatorsTransferTheBlock) {
    CountingAllocator allocator;
    DynamicArray<std::string> source(&allocator);
    source.push_back("one");
    source.push_back("two");
    const std::string* block = source.data();
    DynamicArray<std::string> target(&allocator);
    target.push_back("old");
    target = std::move(source);
    EXPECT_EQ(target.data(), block);
    ASSERT_EQ(target.size(), 2u);
    EXPECT_EQ(target[1], "two");
    EXPECT_EQ(source.data(), nullptr);
    EXPECT_EQ(source.capacity(), 0u);
    // Two blocks existed before the move. The target's old one was given back and the source's
    // changed hands, which leaves one.
    EXPECT_EQ(allocator.LiveBlocks(), 1u);
}

TEST(DynamicArrayMove, UnequalAllocatorsCopyAndSourceKeepsItsBlock) {
    CountingAllocator sourceAllocator;
    CountingAllocator targetAllocator;
    DynamicArray<std::string> source(&sourceAllocator);
    for (int i = 0; i < 3; ++i) source.push_back(std::to_string(i));
    const std::string* sourceBlock = source.data();
    DynamicArray<std::string> target(&targetAllocator);
    // A block must go back to the allocator it came from, so with unequal allocators it cannot
    // change hands. The items go into a new block of exactly 3, and the source ends up empty but
    // still holds its block of 8.
    target = std::move(source);
    EXPECT_EQ(target.GetAllocator(), &targetAllocator);
    EXPECT_EQ(source.GetAllocator(), &sourceAllocator);
    ASSERT_EQ(target.size(), 3u);
    EXPECT_EQ(target[2], "2");
    EXPECT_EQ(target.capacity(), 3u);
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(source.data(), sourceBlock);
    EXPECT_EQ(source.capacity(), 8u);
}

TEST(DynamicArrayMove, SelfMoveAssignmentKeepsEverything) {
    DynamicArray<int> array{1, 2, 3};
    DynamicArray<int>& alias = array;
    // Both names denote one object, so an assignment that released the target's block before
    // looking at the source would lose the three items.
    array = std::move(alias);
    EXPECT_EQ(array.size(), 3u);
    EXPECT_EQ(array[2], 3);
}

TEST(DynamicArrayEquality, ElementsDecideWhateverTheBlocksAndAllocators) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { const char* label; DynamicArray<float> a; DynamicArray<float> b; bool equal; };
    // The last two rows rule out a bytewise comparison for floats: -0.0f and 0.0f differ in their
    // bits yet are equal, while a NaN with identical bits is not equal to itself.
    const Case cases[] = {
        {"both empty", {}, {}, true},
        {"same elements", {1, 2, 3}, {1, 2, 3}, true},
        {"one element differs", {1, 2, 3}, {1, 2, 4}, false},
        {"prefix", {1, 2}, {1, 2, 3}, false},
        {"empty and one", {}, {0}, false},
        {"minus zero equals zero", {-0.0f}, {0.0f}, true},
        {"NaN equals nothing", {nan}, {nan}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.label;
        // Asked in both directions, so that the shorter array of the prefix case stands once on
        // the left and once on the right.
        EXPECT_EQ(c.b == c.a, c.equal) << c.label;
        EXPECT_EQ(c.a != c.b, !c.equal) << c.label;
    }

    // An array that never had a block equals one with an empty block of another allocator, and
    // spare capacity plays no part.
    CountingAllocator allocator;
    DynamicArray<int> reserved(&allocator);
    reserved.reserve(16);
    EXPECT_EQ(reserved, DynamicArray<int>());
    reserved.push_back(5);
    EXPECT_EQ(reserved, DynamicArray<int>{5});
}

TEST(DynamicArrayLifetime, DestructionReleasesBlockWithCapacityAndAlignment) {
    CountingAllocator allocator;
    {
        DynamicArray<std::string_view> array(&allocator);
        array.push_back("x");
    }
    ASSERT_EQ(allocator.deallocations.size(), 1u);
    // One item is stored, but the release must name the full block of 8 items, because the
    // allocator is told the size it once handed out.
    EXPECT_EQ(allocator.deallocations[0].bytes, 8 * sizeof(std::string_view));
    EXPECT_EQ(allocator.deallocations[0].alignment, 8u);
}

TEST(DynamicString, UsesAndCopiesItsAllocator) {
    CountingAllocator allocator;
    vokra::DynamicString text{vokra::StlAllocator<char>(&allocator)};
    // 100 characters are beyond the buffer inside the string object, so this has to reach the
    // allocator.
    text.assign(100, 'z');
    EXPECT_GE(allocator.allocations.size(), 1u);
    vokra::DynamicString copy = text;
    // The copy stays with the source's allocator, unlike std::pmr strings, whose copies fall back
    // to the default resource.
    EXPECT_EQ(copy.get_allocator().GetAllocator(), &allocator);
    vokra::DynamicString plain;
    EXPECT_EQ(plain.get_allocator().GetAllocator(), vokra::GetDefaultAllocator());
    EXPECT_EQ(sizeof(vokra::DynamicString), 40u);
}

TEST(ValueTypes, LayoutsAreTheDocumentedOnes) {
    // The sizes assume 8-byte pointers. The alignment of 16 below is what aligned four-float SIMD
    // loads require.
    EXPECT_EQ(sizeof(DynamicArray<int>), 32u);
    EXPECT_EQ((sizeof(vokra::Span<const float>)), 16u);
    EXPECT_EQ((sizeof(vokra::NdArray<float, 3>)), 12u);
    EXPECT_EQ((sizeof(vokra::NdArray<float, 4, 4>)), 64u);
    EXPECT_EQ(sizeof(vokra::Quaternion), 16u);
    EXPECT_EQ(alignof(vokra::Quaternion), 16u);
    EXPECT_EQ(alignof(vokra::Simd4f), 16u);
    const vokra::Quaternion identity;
    EXPECT_EQ(identity, (vokra::Quaternion{0, 0, 0, 1}));
    vokra::NdArray<float, 3, 3> m{};
    m(1, 2) = 5.0f;
    // Row 1, column 2 of a matrix with 3 columns lies at 1 * 3 + 2 = 5.
    EXPECT_EQ(m[5], 5.0f);  // row after row
}

TEST(Span, ViewsContainersAndConvertsToConst) {
    DynamicArray<int> array{4, 5, 6};
    vokra::Span<int> writable(array);
    writable[0] = 7;
    // Both spans look at the same items, so the 7 written through the first one is seen here, and
    // the sum becomes 7 + 5 + 6 = 18.
    vokra::Span<const int> view = writable;
    EXPECT_EQ(view.size, 3u);
    EXPECT_EQ(view[0], 7);
    int sum = 0;
    for (int v : view) sum += v;
    EXPECT_EQ(sum, 18);
}

}  // namespace

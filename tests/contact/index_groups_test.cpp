/*
 * Checks how lists of indices are compressed into runs of consecutive values, first through
 * CreateIndexGroups and then through ContactJac::CompressIndices, which applies it to whole index
 * sets. A run maps positions from localStart on to indices from globalStart on, and results come
 * ordered by globalStart rather than by position. Results are turned into tuples so they can be
 * compared and sorted with standard tools. Fixed cases pin down the layout, while random data is
 * compared with a brute-force split or with CreateIndexGroups itself.
 */
#include "vokra_core/contact/index_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "vokra_core/contact/contact_jac.h"
#include "vokra_core/contact/filo_allocator.h"

namespace {

using vokra::IndexGroup;

using Triple = std::tuple<int, int, int>;  // localStart, globalStart, count

std::vector<Triple> Triples(const vokra::DynamicArray<IndexGroup>& groups) {
    std::vector<Triple> result;
    for (const IndexGroup& g : groups) result.emplace_back(g.localStart, g.globalStart, g.count);
    return result;
}

// Overload for a slice of a larger array, as needed for the slot of one index set.
std::vector<Triple> Triples(const IndexGroup* groups, int count) {
    std::vector<Triple> result;
    for (int i = 0; i < count; ++i) result.emplace_back(groups[i].localStart, groups[i].globalStart, groups[i].count);
    return result;
}

// Compares only globalStart and accepts equal neighbours, so repeated indices such as {4, 4} pass
// in either order.
bool SortedByGlobalStart(const std::vector<Triple>& triples) {
    return std::is_sorted(triples.begin(), triples.end(),
                          [](const Triple& a, const Triple& b) { return std::get<1>(a) < std::get<1>(b); });
}

TEST(CreateIndexGroups, Cases) {
    struct Case {
        std::vector<int> indices;
        bool limitToTriples;
        std::vector<Triple> groups;  // in result order; ties of globalStart compared as a set
    };
    // In the first list, 7 to 10 sit at position 0 and 3 to 4 at position 4, so the later run
    // comes first in the result. With the limit, 7 to 10 splits into 7, 8, 9 and a single 10 at
    // position 3.
    const Case cases[] = {
        {{7, 8, 9, 10, 3, 4}, false, {{4, 3, 2}, {0, 7, 4}}},
        {{7, 8, 9, 10, 3, 4}, true, {{4, 3, 2}, {0, 7, 3}, {3, 10, 1}}},
        {{5, 6, 7, 8, 9, 10, 11}, false, {{0, 5, 7}}},
        {{5, 6, 7, 8, 9, 10, 11}, true, {{0, 5, 3}, {3, 8, 3}, {6, 11, 1}}},
        {{4, 4}, false, {{0, 4, 1}, {1, 4, 1}}},
        {{5, 4}, false, {{1, 4, 1}, {0, 5, 1}}},
        {{0}, true, {{0, 0, 1}}},
        {{9, 10, 11, 0, 1, 2}, true, {{3, 0, 3}, {0, 9, 3}}},
        {{2, 3, 4, 6, 7}, false, {{0, 2, 3}, {3, 6, 2}}},
    };
    for (const Case& c : cases) {
        std::vector<Triple> groups =
            Triples(vokra::CreateIndexGroups(c.indices, c.limitToTriples, vokra::GetDefaultAllocator()).groups);
        EXPECT_TRUE(SortedByGlobalStart(groups));
        std::vector<Triple> expected = c.groups;
        // Sorting both sides makes the order of ties irrelevant. The order by globalStart has to
        // be checked before this, as sorting would hide a wrong one.
        std::sort(groups.begin(), groups.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(groups, expected) << c.indices.size() << " indices, limit " << c.limitToTriples;
    }
}

TEST(CreateIndexGroups, TakesOneBlockOfTheGivenAllocator) {
    vokra::FiloStackBlock<1024> bottom;
    vokra::FiloAllocator allocator(bottom, 1024);
    {
        // An empty input takes no memory, yet the array still remembers the allocator it was
        // given.
        vokra::IndexGroups none = vokra::CreateIndexGroups({}, false, &allocator);
        EXPECT_TRUE(none.groups.empty());
        EXPECT_EQ(none.groups.data(), nullptr);
        EXPECT_EQ(none.groups.GetAllocator(), &allocator);
        EXPECT_EQ(allocator.CurrentBlock().used, 0u);
    }
    const std::vector<int> indices = {1, 2, 3, 9, 4, 5, 6};
    vokra::IndexGroups groups = vokra::CreateIndexGroups(indices, true, &allocator);
    // The runs are 1 to 3, 9, and 4 to 6. Room is reserved for seven groups all the same, because
    // without consecutive neighbours each index would need its own.
    EXPECT_EQ(groups.groups.size(), 3u);
    EXPECT_EQ(groups.groups.capacity(), indices.size());  // the worst case, reserved once
    EXPECT_EQ(allocator.CurrentBlock().used, (indices.size() * sizeof(IndexGroup) + 7) / 8 * 8);
}

// Brute force: the groups cover every position once, map it to its index, and every run is as
// long as the indices allow.
TEST(CreateIndexGroups, RandomIndicesAgainstBruteForce) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = std::uniform_int_distribution<int>(1, 24)(random);
        std::vector<int> indices(static_cast<size_t>(n));
        int value = std::uniform_int_distribution<int>(0, 5)(random);
        for (int& index : indices) {
            // Mostly consecutive, with jumps and repeats.
            const int step = std::uniform_int_distribution<int>(0, 9)(random);
            // Seven draws in ten continue the run, one repeats the value and two jump to a value
            // from 0 to 40.
            value = step < 7 ? value + 1 : (step < 8 ? value : std::uniform_int_distribution<int>(0, 40)(random));
            index = value;
        }
        const bool limit = trial % 2 == 1;
        const vokra::IndexGroups result = vokra::CreateIndexGroups(indices, limit, vokra::GetDefaultAllocator());
        ASSERT_TRUE(SortedByGlobalStart(Triples(result.groups)));

        std::vector<int> covered(static_cast<size_t>(n), 0);
        std::vector<int> runStarts;
        for (const IndexGroup& g : result.groups) {
            ASSERT_GE(g.count, 1);
            if (limit) {
                EXPECT_LE(g.count, 3);
            }
            for (int k = 0; k < g.count; ++k) {
                ++covered[static_cast<size_t>(g.localStart + k)];
                EXPECT_EQ(indices[static_cast<size_t>(g.localStart + k)], g.globalStart + k);
            }
            runStarts.push_back(g.localStart);
        }
        // Exactly one per position: a 0 would be a gap and a 2 an overlap between groups.
        EXPECT_EQ(covered, std::vector<int>(static_cast<size_t>(n), 1));

        // A run ends exactly where the next index does not follow, or where a triple is full.
        std::vector<int> expectedStarts = {0};
        int length = 1;
        for (int j = 1; j < n; ++j) {
            const bool follows = indices[static_cast<size_t>(j)] == indices[static_cast<size_t>(j - 1)] + 1;
            // For 5, 6, 7, 8 with the limit, the run is full at 7, so position 3 starts a new one
            // although 8 follows.
            if (follows && !(limit && length == 3)) {
                ++length;
            } else {
                expectedStarts.push_back(j);
                length = 1;
            }
        }
        // Groups arrive by globalStart, while the expected starts were collected by position.
        std::sort(runStarts.begin(), runStarts.end());
        EXPECT_EQ(runStarts, expectedStarts);
    }
}

// Owns the index storage that the ContactJac under test only points to, so a fixture must outlive
// the use of its `jac`.
struct JacFixture {
    std::vector<int> indices;
    vokra::ContactJac jac;

    JacFixture(std::vector<int> data, int setSize, int setCount, bool shared) : indices(std::move(data)) {
        // Taken from the member, since `data` has already been moved from at this point.
        jac.indexData = indices.data();
        jac.indexSetSize = setSize;
        jac.numIndexSets = setCount;
        jac.sharedIndexSet = shared;
    }

    // Slots have equal width, so slot 2 with four groups per set starts at entry 8. Only the first
    // groupCounts[i] entries of a slot are read.
    std::vector<Triple> Slot(int i) const {
        return Triples(jac.groupData + static_cast<ptrdiff_t>(i) * jac.maxGroupsPerSet, jac.groupCounts[i]);
    }
};

TEST(ContactJacCompressIndices, SeparateSetsFillSlotsOfTheWidestSet) {
    // Three contacts of four nodes with three DOF each; runs limited to triples.
    JacFixture f({0, 1, 2, 3, 4, 5, 9, 10, 11, 6, 7, 8,  // nodes 0 1 3 2
                  30, 31, 32, 15, 16, 17, 3, 4, 5, 12, 13, 14,
                  6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
                 12, 3, false);
    f.jac.CompressIndices();
    EXPECT_TRUE(f.jac.isCompressed);
    EXPECT_EQ(f.jac.numGroupSets, 3);
    // Runs stop at three here: the first set starts with 0 to 5, which gives two groups instead of
    // one, and four in total.
    EXPECT_EQ(f.jac.maxGroupsPerSet, 4);
    EXPECT_EQ(f.jac.groupData, f.jac.groups.data());
    EXPECT_EQ(f.jac.groups.size(), 12u);
    EXPECT_EQ(f.Slot(0), (std::vector<Triple>{{0, 0, 3}, {3, 3, 3}, {9, 6, 3}, {6, 9, 3}}));
    EXPECT_EQ(f.Slot(1), (std::vector<Triple>{{6, 3, 3}, {9, 12, 3}, {3, 15, 3}, {0, 30, 3}}));
    EXPECT_EQ(f.Slot(2), (std::vector<Triple>{{0, 6, 3}, {3, 9, 3}, {6, 12, 3}, {9, 15, 3}}));

    // Compressing again follows the current index sets.
    f.indices.assign(f.indices.size(), 0);
    // The assign above does not grow the vector, so its buffer stays in place and `jac.indexData`
    // still points to these values.
    for (int i = 0; i < 12; ++i) f.indices[static_cast<size_t>(i)] = 20 + i;
    f.jac.numIndexSets = 1;
    f.jac.CompressIndices();
    // Results of the earlier three sets must not linger: the count follows the reduced
    // numIndexSets.
    EXPECT_EQ(f.jac.numGroupSets, 1);
    EXPECT_EQ(f.jac.maxGroupsPerSet, 4);
    EXPECT_EQ(f.Slot(0), (std::vector<Triple>{{0, 20, 3}, {3, 23, 3}, {6, 26, 3}, {9, 29, 3}}));
}

TEST(ContactJacCompressIndices, SharedSetIsCompressedOnceWithUnboundedRuns) {
    // Only the first set counts; what follows it is never read.
    JacFixture f({4, 5, 6, 7, 8, 9, 0, 1, 2, -1, -1, -1}, 9, 5, true);
    // Five sets of nine are declared but only twelve values exist, so going on to a second set
    // would read past the end. The run 4 to 9 stays whole at six entries, as the limit to triples
    // does not apply to a shared set.
    f.jac.CompressIndices();
    EXPECT_TRUE(f.jac.isCompressed);
    EXPECT_EQ(f.jac.numGroupSets, 1);
    EXPECT_EQ(f.jac.maxGroupsPerSet, 2);
    EXPECT_EQ(f.jac.groupCounts.size(), 1u);
    EXPECT_EQ(f.Slot(0), (std::vector<Triple>{{6, 0, 3}, {0, 4, 6}}));
}

TEST(ContactJacCompressIndices, NoSetsOnlyMarksCompressed) {
    JacFixture f({}, 3, 0, false);
    f.jac.CompressIndices();
    EXPECT_TRUE(f.jac.isCompressed);
    EXPECT_EQ(f.jac.numGroupSets, 0);
    EXPECT_TRUE(f.jac.groups.empty());
    // With no sets there is nothing to point to, so users have to look at numGroupSets first.
    EXPECT_EQ(f.jac.groupData, nullptr);
}

TEST(ContactJacCompressIndices, EmptySetsGiveSlotsWithoutGroups) {
    JacFixture f({}, 0, 4, false);
    f.jac.CompressIndices();
    EXPECT_TRUE(f.jac.isCompressed);
    EXPECT_EQ(f.jac.numGroupSets, 4);
    // The sets exist but hold no indices, so each slot has width zero while the counts still get
    // one entry per set.
    EXPECT_EQ(f.jac.maxGroupsPerSet, 0);
    EXPECT_TRUE(f.jac.groups.empty());
    EXPECT_EQ(f.jac.groupCounts.size(), 4u);
    for (const int count : f.jac.groupCounts) EXPECT_EQ(count, 0);
}

// More sets than the 16 KiB in the call's frame hold: the temporaries spill into heap blocks and
// still come back in stack order (an out-of-order release would trap).
TEST(ContactJacCompressIndices, ManySetsAgainstCreateIndexGroups) {
    constexpr int kSets = 3000;
    constexpr int kSetSize = 12;
    std::mt19937 random(11);
    std::vector<int> data;
    for (int i = 0; i < kSets * kSetSize / 3; ++i) {
        const int node = std::uniform_int_distribution<int>(0, 500)(random);
        // Each node adds three consecutive indices, so with the limit to triples a set of twelve
        // always gives four groups, even where neighbouring nodes happen to follow each other.
        for (int k = 0; k < 3; ++k) data.push_back(3 * node + k);
    }
    JacFixture f(data, kSetSize, kSets, false);
    f.jac.CompressIndices();
    int widest = 0;
    for (int i = 0; i < kSets; ++i) {
        const vokra::Span<const int> set(f.indices.data() + i * kSetSize, kSetSize);
        const std::vector<Triple> expected =
            Triples(vokra::CreateIndexGroups(set, true, vokra::GetDefaultAllocator()).groups);
        widest = std::max(widest, static_cast<int>(expected.size()));
        std::vector<Triple> slot = f.Slot(i);
        std::vector<Triple> sortedExpected = expected;
        // A node can occur twice in one set, which gives equal globalStart values, so both sides
        // are sorted before they are compared.
        std::sort(slot.begin(), slot.end());
        std::sort(sortedExpected.begin(), sortedExpected.end());
        ASSERT_EQ(slot, sortedExpected) << i;
    }
    EXPECT_EQ(f.jac.maxGroupsPerSet, widest);
}

}  // namespace

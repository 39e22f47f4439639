/*
 * Builds the grouped form of a ContactJac's index sets. All sets are split into groups in scratch
 * memory first, because the row width of the final table, maxGroupsPerSet, is known only once the
 * last set is done; the groups are then copied into rows of that width.
 */
#include "vokra_core/contact/contact_jac.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "vokra_core/contact/filo_allocator.h"

namespace vokra {

void ContactJac::CompressIndices() {
    if (numIndexSets == 0) {
        isCompressed = true;
        return;
    }
    const int setCount = sharedIndexSet ? 1 : numIndexSets;

    FiloStackBlock<16384> bottom;
    FiloAllocator allocator(bottom, 16384);
    // Full capacity first: each set's groups are allocated after it and released before it.
    DynamicArray<IndexGroups> sets(&allocator);
    sets.reserve(static_cast<size_t>(setCount));
    for (int i = 0; i < setCount; ++i) {
        const int* first = indexData + static_cast<ptrdiff_t>(sharedIndexSet ? 0 : i) * indexSetSize;
        sets.push_back(CreateIndexGroups(Span<const int>(first, static_cast<uint64_t>(indexSetSize)),
                                         !sharedIndexSet, &allocator));
    }

    maxGroupsPerSet = 0;
    for (const IndexGroups& set : sets) maxGroupsPerSet = std::max(maxGroupsPerSet, static_cast<int>(set.groups.size()));

    // Row i starts at i * maxGroupsPerSet. Two sets of 3 and 5 groups give width 5: set 1 starts
    // at slot 5, and slots 3 and 4 are not written here, so readers need groupCounts.
    groups.resize(static_cast<size_t>(setCount) * static_cast<size_t>(maxGroupsPerSet));
    groupCounts.resize(static_cast<size_t>(setCount));
    numGroupSets = setCount;
    groupData = groups.data();
    for (int i = 0; i < setCount; ++i) {
        const DynamicArray<IndexGroup>& setGroups = sets[static_cast<size_t>(i)].groups;
        groupCounts[static_cast<size_t>(i)] = static_cast<int>(setGroups.size());
        if (!setGroups.empty()) {
            std::memcpy(groupData + static_cast<ptrdiff_t>(i) * maxGroupsPerSet, setGroups.data(),
                        setGroups.size() * sizeof(IndexGroup));
        }
    }
    isCompressed = true;
}

}  // namespace vokra

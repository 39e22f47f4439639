#pragma once

#include "vokra_core/contact/index_groups.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra {

// The DOF index sets of a contact Jacobian and their compressed form as index groups.
struct ContactJac {
    // numGroupSets slots of maxGroupsPerSet groups; slot i holds set i's groups in its first
    // groupCounts[i] entries.
    DynamicArray<IndexGroup> groups;
    DynamicArray<int> groupCounts;
    int indexSetSize = 0;
    const int* indexData = nullptr;  // set i starts at indexData[i * indexSetSize]
    int numGroupSets = 0;
    int maxGroupsPerSet = 0;
    IndexGroup* groupData = nullptr;  // groups.data(), kept beside the array
    bool isCompressed = false;
    bool sharedIndexSet = false;  // every set is the first one
    int numIndexSets = 0;

    // Builds the compressed form from the current index sets; runs of a shared set are unbounded,
    // those of separate sets at most three long.
    void CompressIndices();
};

}  // namespace vokra

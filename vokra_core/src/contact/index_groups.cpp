#include "vokra_core/contact/index_groups.h"

#include <algorithm>

namespace vokra {

IndexGroups CreateIndexGroups(Span<const int> indices, bool limitToTriples, Allocator* allocator) {
    IndexGroups result{DynamicArray<IndexGroup>(allocator)};
    const auto n = static_cast<int32_t>(indices.size);
    if (n == 0) return result;
    // One block for the worst case: nothing below may grow the array, which on a stack-order
    // allocator would free the old block after allocating the new one.
    result.groups.reserve(static_cast<size_t>(n));

    IndexGroup run{0, indices[0], 1};
    for (int32_t j = 1; j < n; ++j) {
        const bool extends = indices[j] == indices[j - 1] + 1 && !(limitToTriples && run.count == 3);
        if (extends) {
            ++run.count;
        } else {
            result.groups.push_back(run);
            run = {j, indices[j], 1};
        }
    }
    result.groups.push_back(run);

    std::sort(result.groups.begin(), result.groups.end(),
              [](const IndexGroup& a, const IndexGroup& b) { return a.globalStart < b.globalStart; });
    return result;
}

}  // namespace vokra

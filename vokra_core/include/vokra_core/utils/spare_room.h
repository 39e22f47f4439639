#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include "vokra_core/utils/dynamic_array.h"

namespace vokra {

// Room that a container keeps for far more than it holds is let go: a scene of a hundred
// thousand actors that shrank to one must not keep, in every array and table it passed through,
// what only the large scene needed. Room within the factor stays, and so does a little room in
// any case, so that a container whose use swings up and down is not rebuilt every time.
inline constexpr size_t kSpareRoomFactor = 4;
inline constexpr size_t kSpareRoomSlack = 1024;

inline bool HasSpareRoom(size_t room, size_t needed) { return room > kSpareRoomFactor * needed + kSpareRoomSlack; }

// The array keeps its elements and room for at least needed of them.
template <typename T>
void ReleaseSpareRoom(DynamicArray<T>& array, size_t needed = 0) {
    const size_t keep = std::max(array.size(), needed);
    if (!HasSpareRoom(array.capacity(), keep)) return;
    DynamicArray<T> smaller(array.GetAllocator());
    smaller.reserve(keep);
    for (T& item : array) smaller.push_back(std::move(item));
    array = std::move(smaller);
}

// A hash table's buckets, which erasing never gives back, for the elements it holds.
template <typename Table>
void ReleaseSpareBuckets(Table& table) {
    if (HasSpareRoom(table.bucket_count(), table.size())) table.rehash(0);
}

}  // namespace vokra

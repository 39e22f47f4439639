#pragma once

// The key of an undirected edge: its two node indices, the smaller first.

#include <cstddef>
#include <cstdint>

#include "vokra_core/utils/nd_array.h"

namespace vokra {

inline NdArray<int, 2> MakeEdgeKey(int a, int b) { return a < b ? NdArray<int, 2>{a, b} : NdArray<int, 2>{b, a}; }

// Lexicographic order of edge keys, key[0] first, as signed integers.
struct Int2Less {
    bool operator()(const NdArray<int, 2>& a, const NdArray<int, 2>& b) const {
        return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]);
    }
};

// key[0] sign-extended in the low half, key[1] in the high half.
struct Int2Hash {
    size_t operator()(const NdArray<int, 2>& key) const {
        const auto low = static_cast<uint64_t>(static_cast<int64_t>(key[0]));
        const auto high = static_cast<uint64_t>(static_cast<uint32_t>(key[1])) << 32;
        return static_cast<size_t>(low | high);
    }
};

}  // namespace vokra

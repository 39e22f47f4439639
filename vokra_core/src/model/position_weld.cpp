#include "vokra_core/model/position_weld.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

namespace vokra::model {

namespace {

// A position's three coordinates as bits, with its node.
struct NodeKey {
    uint32_t bits[3];
    uint32_t node;
};

uint32_t BitsOf(float value) { return std::bit_cast<uint32_t>(value == 0.0f ? 0.0f : value); }

bool SamePosition(const NodeKey& a, const NodeKey& b) {
    return a.bits[0] == b.bits[0] && a.bits[1] == b.bits[1] && a.bits[2] == b.bits[2];
}

// Below this many nodes a comparison sort is quicker than the radix sort's passes.
constexpr size_t kRadixNodes = size_t{1} << 14;
constexpr uint32_t kDigitValues = uint32_t{1} << 16;

// Least significant digit first, 16 bits at a time, each pass stable: equal positions end up
// together in node order. A pass whose digit is the same in every key is skipped (flat meshes,
// coordinates that share their low bits).
void RadixSort(std::vector<NodeKey>& keys) {
    std::vector<NodeKey> other(keys.size());
    std::vector<size_t> start(kDigitValues + 1);
    for (int pass = 0; pass < 6; ++pass) {
        const int word = 2 - pass / 2;
        const int shift = 16 * (pass % 2);
        const auto digit = [&](const NodeKey& k) { return (k.bits[word] >> shift) & (kDigitValues - 1); };
        std::fill(start.begin(), start.end(), 0);
        for (const NodeKey& k : keys) ++start[digit(k) + 1];
        if (start[digit(keys[0]) + 1] == keys.size()) continue;
        for (size_t d = 1; d <= kDigitValues; ++d) start[d] += start[d - 1];
        for (const NodeKey& k : keys) other[start[digit(k)]++] = k;
        keys.swap(other);
    }
}

void SortByPosition(std::vector<NodeKey>& keys) {
    if (keys.size() >= kRadixNodes) {
        RadixSort(keys);
        return;
    }
    std::sort(keys.begin(), keys.end(), [](const NodeKey& a, const NodeKey& b) {
        return std::tie(a.bits[0], a.bits[1], a.bits[2], a.node) < std::tie(b.bits[0], b.bits[1], b.bits[2], b.node);
    });
}

}  // namespace

size_t detail::WeldPositionsBySorting(const float* positions, size_t count, int32_t* vertexOfNode,
                                      int32_t* firstNodeOf) {
    std::vector<NodeKey> keys(count);
    for (size_t node = 0; node < count; ++node) {
        const float* p = positions + 3 * node;
        keys[node] = {{BitsOf(p[0]), BitsOf(p[1]), BitsOf(p[2])}, static_cast<uint32_t>(node)};
    }
    SortByPosition(keys);
    // Each node first learns the first node at its position, which comes no later than itself...
    for (size_t i = 0, first = 0; i < count; ++i) {
        if (!SamePosition(keys[i], keys[first])) first = i;
        vertexOfNode[keys[i].node] = static_cast<int32_t>(keys[first].node);
    }
    // ...so one pass in node order numbers the first ones and hands their numbers on.
    size_t vertexCount = 0;
    for (size_t node = 0; node < count; ++node) {
        const size_t first = static_cast<size_t>(vertexOfNode[node]);
        if (first == node) {
            firstNodeOf[vertexCount] = static_cast<int32_t>(node);
            vertexOfNode[node] = static_cast<int32_t>(vertexCount++);
        } else {
            vertexOfNode[node] = vertexOfNode[first];
        }
    }
    return vertexCount;
}

namespace {

// The quick way for the meshes files hold: a table of the positions seen, open addressing under
// a hash seeded once per process, so that no file can choose positions that collide in it. Each
// position may look at kMaxProbes slots; a file that still needs more is welded by sorting.
struct Slot {
    uint32_t bits[3];
    int32_t vertex;  // -1: free
};

constexpr int kMaxProbes = 128;

uint64_t Mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

uint64_t ProcessSeed() {
    static const uint64_t s_seed = [] {
        std::random_device device;
        return (uint64_t{device()} << 32) ^ device();
    }();
    return s_seed;
}

// Finds the position's vertex, or enters it with the given one; false past the probe bound.
bool FindOrAdd(std::vector<Slot>& table, const uint32_t (&bits)[3], uint64_t seed, int32_t& vertex) {
    const size_t mask = table.size() - 1;
    size_t at = Mix(Mix(seed ^ (uint64_t{bits[0]} << 32 | bits[1])) ^ bits[2]) & mask;
    for (int probe = 0; probe < kMaxProbes; ++probe, at = (at + 1) & mask) {
        Slot& slot = table[at];
        if (slot.vertex < 0) {
            slot = Slot{{bits[0], bits[1], bits[2]}, vertex};
            return true;
        }
        if (slot.bits[0] == bits[0] && slot.bits[1] == bits[1] && slot.bits[2] == bits[2]) {
            vertex = slot.vertex;
            return true;
        }
    }
    return false;
}

// The table starts at a quarter of the nodes (a closed mesh has about a sixth as many vertices
// as corners) and doubles at half full.
bool WeldByHashing(const float* positions, size_t count, int32_t* vertexOfNode, int32_t* firstNodeOf,
                   size_t& vertexCount) {
    const uint64_t seed = ProcessSeed();
    std::vector<Slot> table(std::bit_ceil(std::max<size_t>(64, count / 4)), Slot{{0, 0, 0}, -1});
    vertexCount = 0;
    for (size_t node = 0; node < count; ++node) {
        if (2 * vertexCount >= table.size()) {
            std::vector<Slot> larger(2 * table.size(), Slot{{0, 0, 0}, -1});
            for (const Slot& slot : table) {
                int32_t vertex = slot.vertex;
                if (vertex >= 0 && !FindOrAdd(larger, slot.bits, seed, vertex)) return false;
            }
            table.swap(larger);
        }
        const float* p = positions + 3 * node;
        const uint32_t bits[3] = {BitsOf(p[0]), BitsOf(p[1]), BitsOf(p[2])};
        int32_t vertex = static_cast<int32_t>(vertexCount);
        if (!FindOrAdd(table, bits, seed, vertex)) return false;
        if (vertex == static_cast<int32_t>(vertexCount)) firstNodeOf[vertexCount++] = static_cast<int32_t>(node);
        vertexOfNode[node] = vertex;
    }
    return true;
}

}  // namespace

size_t WeldPositions(const float* positions, size_t count, int32_t* vertexOfNode, int32_t* firstNodeOf) {
    size_t vertexCount = 0;
    if (WeldByHashing(positions, count, vertexOfNode, firstNodeOf, vertexCount)) return vertexCount;
    return detail::WeldPositionsBySorting(positions, count, vertexOfNode, firstNodeOf);
}

bool AllFinite(const float* values, size_t count) {
    return std::all_of(values, values + count, [](float value) { return std::isfinite(value); });
}

}  // namespace vokra::model

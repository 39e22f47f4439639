#pragma once

// Welding of mesh nodes that sit at exactly the same position, for every reader that merges them
// (STL and PLY import, the renderer's STL reader). Positions go into a table under a hash seeded
// once per process, with a bound on the slots each may look at; past it they are sorted instead,
// so the time is n log n at worst whatever positions a file holds.

#include <cstddef>
#include <cstdint>

namespace vokra::model {

// Numbers the distinct positions among `count` nodes of three floats each, in order of first
// appearance: vertexOfNode[i] is node i's number, firstNodeOf[v] the first node numbered v (both
// arrays hold `count` entries); returns how many numbers were given. Positions compare as values,
// so +0 and -0 are one position; callers refuse NaN before welding.
size_t WeldPositions(const float* positions, size_t count, int32_t* vertexOfNode, int32_t* firstNodeOf);

namespace detail {
// The same numbering by sorting the positions (linear time, radix sort): the way taken when the
// table's probe bound is passed, declared here for its test.
size_t WeldPositionsBySorting(const float* positions, size_t count, int32_t* vertexOfNode, int32_t* firstNodeOf);
}  // namespace detail

// True when every one of the `count` values is finite.
bool AllFinite(const float* values, size_t count);

}  // namespace vokra::model

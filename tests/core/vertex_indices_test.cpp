#include "vokra_core/utils/vertex_indices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// A long run of good indices with one bad index near its end: past the widths a vectorised
// pass takes at a time, so a lane that drops the bad one shows.
std::vector<int32_t> LongRunWith(int32_t bad) {
    std::vector<int32_t> indices(1000);
    std::iota(indices.begin(), indices.end(), 0);
    indices[997] = bad;
    return indices;
}

TEST(VertexIndices, Cases) {
    struct Case {
        const char* label;
        std::vector<int32_t> indices;
        size_t vertexCount;
        size_t firstOutside;  // indices.size() when all are inside
    };
    const Case cases[] = {
        {"no indices, no vertices", {}, 0, 0},
        {"a triangle", {0, 1, 2}, 3, 3},
        {"index at the vertex count", {0, 1, 3}, 3, 2},
        {"negative index", {-1, 0, 1}, 3, 0},
        {"smallest int", {0, kMin, 1}, 3, 1},
        {"any index without vertices", {0}, 0, 0},
        {"largest int below a count past it", {kMax, 0}, size_t{1} << 33, 2},
        {"negative index below a count past every int", {0, -1}, size_t{1} << 33, 1},
        {"long run, index past the vertices", LongRunWith(1000), 1000, 997},
        {"long run, negative index", LongRunWith(-5), 1000, 997},
        {"long run inside", LongRunWith(3), 1000, 1000},
    };
    for (const Case& c : cases) {
        const vokra::Span<const int32_t> indices(c.indices.data(), c.indices.size());
        const bool inside = c.firstOutside == c.indices.size();
        EXPECT_EQ(vokra::IndicesInside(indices, c.vertexCount), inside) << c.label;
        EXPECT_EQ(vokra::FindIndexOutside(indices, c.vertexCount), c.firstOutside) << c.label;
        std::vector<int32_t> copy(c.indices.size(), 77);
        EXPECT_EQ(vokra::CopyIndicesInside(indices, c.vertexCount, copy.data()), inside) << c.label;
        EXPECT_EQ(copy, c.indices) << c.label << ": copied whole, refused or not";
    }
}

}  // namespace

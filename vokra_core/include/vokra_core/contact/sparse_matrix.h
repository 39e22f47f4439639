#pragma once

#include <cstdint>

namespace vokra {

// Compressed sparse rows over caller-owned arrays: row r's entries are at positions
// rowOffsets[r] .. rowOffsets[r + 1] - 1, with ascending column indices.
template <typename T, typename Index>
struct SparseMatrix {
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t nonZeros = 0;     // length of columnIndices and values
    Index* rowOffsets = nullptr;  // rows + 1 entries
    Index* columnIndices = nullptr;
    T* values = nullptr;
};

// Block sparse rows of B x B blocks over caller-owned arrays. Block row k holds the blocks at
// positions D = rowOffsets[k] .. rowOffsets[k + 1] - 1 (n of them) with ascending block-column
// indices; its values are one row-major B x (B n) panel from values[B*B*D], so that the scalar
// rows of a block row run contiguously across all of its blocks.
template <typename T, int B, typename Index>
struct BlockSparseMatrix {
    static constexpr int kBlockSize = B;

    int32_t blockRows = 0;
    int32_t blockColumns = 0;
    int32_t numBlocks = 0;        // length of columnIndices; values holds B*B times as many
    Index* rowOffsets = nullptr;  // blockRows + 1 entries
    Index* columnIndices = nullptr;
    T* values = nullptr;
};

}  // namespace vokra

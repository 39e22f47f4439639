#include "vokra_core/contact/mat_add_sub_blocks.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "vokra_core/contact/filo_allocator.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra {
namespace {

// destination[k] += source[k] for k < count.
inline void AddRun(float* destination, const float* source, int count) {
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        _mm256_storeu_ps(destination + k, _mm256_add_ps(_mm256_loadu_ps(destination + k), _mm256_loadu_ps(source + k)));
    }
    for (; k + 4 <= count; k += 4) {
        _mm_storeu_ps(destination + k, _mm_add_ps(_mm_loadu_ps(destination + k), _mm_loadu_ps(source + k)));
    }
    for (; k < count; ++k) destination[k] += source[k];
}

// For the current row of a sparse target, the position of each column group's first column among
// the row's stored columns (B = 1) or block columns. Rows of a mesh's matrix mostly share one
// pattern, so the positions found for one row are tried first on the next of the same length.
template <int B>
class ColumnPositions {
public:
    explicit ColumnPositions(Span<const IndexGroup> columnGroups) : _columnGroups(columnGroups) {
        _positions.resize(columnGroups.size);
    }

    void StartRow(const int* keys, int count) {
        _keys = keys;
        _count = count;
        if (count != _previousCount) Find();
        _previousCount = count;
    }

    // Calls add(group, position) for every column group with entries.
    template <typename Add>
    void ForEachGroup(Add&& add) {
        for (uint64_t g = 0; g < _columnGroups.size; ++g) {
            if (_columnGroups[g].count <= 0) continue;
            if (_keys[_positions[g]] != Key(g)) Find();
            add(_columnGroups[g], _positions[g]);
        }
    }

private:
    // Lower bounds over a range that moves forward with the sorted groups.
    void Find() {
        int start = 0;
        for (uint64_t g = 0; g < _columnGroups.size; ++g) {
            if (_columnGroups[g].count <= 0) continue;
            start = static_cast<int>(std::lower_bound(_keys + start, _keys + _count, Key(g)) - _keys);
            _positions[g] = start;
        }
    }

    int Key(uint64_t g) const { return _columnGroups[g].globalStart / B; }

    Span<const IndexGroup> _columnGroups;
    const int* _keys = nullptr;
    int _count = 0;
    int _previousCount = -1;  // the first row always searches
    FiloStackBlock<2048> _bottom;
    FiloAllocator _allocator{_bottom, 4096 - sizeof(FiloBlock)};
    DynamicArray<int> _positions{&_allocator};
};

const float* BlockRow(const DenseBlockView& block, int row, int column) { return &block(row, column); }

template <int B>
void MatAddSubBlocksImpl(const BsrMatrixView<B>& target, Span<const IndexGroup> rowGroups,
                         Span<const IndexGroup> columnGroups, const DenseBlockView& block) {
    if (rowGroups.empty() || columnGroups.empty()) return;
    ColumnPositions<B> positions(columnGroups);
    for (const IndexGroup& rows : rowGroups) {
        // Chunks of the run that stay within one block row.
        for (int done = 0; done < rows.count;) {
            const int globalRow = rows.globalStart + done;
            const int blockRow = globalRow / B;
            const int inBlockRow = globalRow % B;
            const int chunk = std::min(B - inBlockRow, rows.count - done);
            const int first = target.rowOffsets[blockRow];
            const int blockCount = target.rowOffsets[blockRow + 1] - first;
            const int* keys = target.columnIndices + first;
            positions.StartRow(keys, blockCount);
            const int64_t stride = int64_t{B} * blockCount;
            float* panel = target.values + int64_t{B} * B * first + inBlockRow * stride;
            positions.ForEachGroup([&](const IndexGroup& columns, int position) {
                // A run past the end of its block goes on into the next block of the panel row.
                float* destination = panel + B * position + (columns.globalStart - B * keys[position]);
                for (int l = 0; l < chunk; ++l) {
                    AddRun(destination + l * stride, BlockRow(block, rows.localStart + done + l, columns.localStart),
                           columns.count);
                }
            });
            done += chunk;
        }
    }
}

}  // namespace

void MatAddSubBlocks(const CsrMatrixView& target, Span<const IndexGroup> rowGroups,
                     Span<const IndexGroup> columnGroups, const DenseBlockView& block) {
    if (rowGroups.empty() || columnGroups.empty()) return;
    ColumnPositions<1> positions(columnGroups);
    for (const IndexGroup& rows : rowGroups) {
        for (int i = 0; i < rows.count; ++i) {
            const int row = rows.globalStart + i;
            const int first = target.rowOffsets[row];
            positions.StartRow(target.columnIndices + first, target.rowOffsets[row + 1] - first);
            float* values = target.values + first;
            positions.ForEachGroup([&](const IndexGroup& columns, int position) {
                AddRun(values + position, BlockRow(block, rows.localStart + i, columns.localStart), columns.count);
            });
        }
    }
}

void MatAddSubBlocks(const BsrMatrixView<3>& target, Span<const IndexGroup> rowGroups,
                     Span<const IndexGroup> columnGroups, const DenseBlockView& block) {
    MatAddSubBlocksImpl<3>(target, rowGroups, columnGroups, block);
}

void MatAddSubBlocks(const BsrMatrixView<4>& target, Span<const IndexGroup> rowGroups,
                     Span<const IndexGroup> columnGroups, const DenseBlockView& block) {
    MatAddSubBlocksImpl<4>(target, rowGroups, columnGroups, block);
}

void MatAddSubBlocks(const DenseMatrixView& target, Span<const IndexGroup> rowGroups,
                     Span<const IndexGroup> columnGroups, const DenseBlockView& block) {
    for (const IndexGroup& rows : rowGroups) {
        for (const IndexGroup& columns : columnGroups) {
            if (columns.count <= 0) continue;
            for (int i = 0; i < rows.count; ++i) {
                const float* source = BlockRow(block, rows.localStart + i, columns.localStart);
                if (target.rows == 1) {
                    // Column-major with one row: the row's columns are contiguous.
                    AddRun(&target(0, columns.globalStart), source, columns.count);
                    continue;
                }
                for (int j = 0; j < columns.count; ++j) target(rows.globalStart + i, columns.globalStart + j) += source[j];
            }
        }
    }
}

void MatAddSubBlocks(const AssemblyTarget& target, Span<const IndexGroup> rowGroups,
                     Span<const IndexGroup> columnGroups, const DenseBlockView& block) {
    std::visit([&](const auto& matrix) { MatAddSubBlocks(matrix, rowGroups, columnGroups, block); }, target);
}

}  // namespace vokra

#pragma once

#include <variant>

#include "vokra_core/contact/index_groups.h"
#include "vokra_core/contact/sparse_matrix.h"
#include "vokra_core/utils/matrix.h"
#include "vokra_core/utils/span.h"

namespace vokra {

using CsrMatrixView = SparseMatrix<float, const int>;
template <int B>
using BsrMatrixView = BlockSparseMatrix<float, B, const int>;

// Any of the system matrices a block adds into.
using AssemblyTarget = std::variant<BsrMatrixView<3>, BsrMatrixView<4>, CsrMatrixView, DenseMatrixView>;

// For every row group R, column group C, i < R.count and j < C.count:
//   target(R.globalStart + i, C.globalStart + j) += block(R.localStart + i, C.localStart + j).
// Groups with a count of 0 or less are skipped. Column groups must be sorted by globalStart, as
// CreateIndexGroups leaves them; row groups may come in any order. Every entry a run touches
// must be in the target's pattern, with the columns of a run stored side by side in each row
// (for block targets: the blocks a run crosses stored side by side); none of this is checked.
void MatAddSubBlocks(const CsrMatrixView& target, Span<const IndexGroup> rowGroups,
                     Span<const IndexGroup> columnGroups, const DenseBlockView& block);
void MatAddSubBlocks(const BsrMatrixView<3>& target, Span<const IndexGroup> rowGroups,
                     Span<const IndexGroup> columnGroups, const DenseBlockView& block);
void MatAddSubBlocks(const BsrMatrixView<4>& target, Span<const IndexGroup> rowGroups,
                     Span<const IndexGroup> columnGroups, const DenseBlockView& block);
void MatAddSubBlocks(const DenseMatrixView& target, Span<const IndexGroup> rowGroups,
                     Span<const IndexGroup> columnGroups, const DenseBlockView& block);
// Dispatches on the alternative held; a valueless target throws std::bad_variant_access.
void MatAddSubBlocks(const AssemblyTarget& target, Span<const IndexGroup> rowGroups,
                     Span<const IndexGroup> columnGroups, const DenseBlockView& block);

}  // namespace vokra

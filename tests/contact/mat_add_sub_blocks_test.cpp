#include "vokra_core/contact/mat_add_sub_blocks.h"

#include <gtest/gtest.h>

#include <Eigen/SparseCore>
#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using vokra::IndexGroup;

// A dense block over row and column DOF indices, with its row-major values.
struct Contribution {
    std::vector<int> rows;
    std::vector<int> columns;
    std::vector<float> values;

    vokra::DenseBlockView View() const {
        return {static_cast<int32_t>(rows.size()), static_cast<int32_t>(columns.size()), values.data()};
    }
};

// The reference: a row-major dense matrix, added into entry by entry.
struct Dense {
    int rows;
    int columns;
    std::vector<float> values;

    float& operator()(int r, int c) { return values[static_cast<size_t>(r * columns + c)]; }
    void Add(const Contribution& block) {
        for (size_t i = 0; i < block.rows.size(); ++i) {
            for (size_t j = 0; j < block.columns.size(); ++j) {
                (*this)(block.rows[i], block.columns[j]) += block.values[i * block.columns.size() + j];
            }
        }
    }
};

std::vector<IndexGroup> Groups(const std::vector<int>& indices, bool limitToTriples) {
    const vokra::IndexGroups groups = vokra::CreateIndexGroups(indices, limitToTriples, vokra::GetDefaultAllocator());
    return {groups.groups.begin(), groups.groups.end()};
}

// Compressed rows with `pattern` as their entries, valued from `dense`.
struct Csr {
    std::vector<int> offsets;
    std::vector<int> columns;
    std::vector<float> values;
    int columnCount = 0;

    Csr(const std::set<std::pair<int, int>>& pattern, Dense& dense) : offsets(1, 0), columnCount(dense.columns) {
        for (int r = 0; r < dense.rows; ++r) {
            for (auto it = pattern.lower_bound({r, 0}); it != pattern.end() && it->first == r; ++it) {
                columns.push_back(it->second);
                values.push_back(dense(r, it->second));
            }
            offsets.push_back(static_cast<int>(columns.size()));
        }
    }
    vokra::CsrMatrixView View() {
        return {static_cast<int32_t>(offsets.size() - 1), columnCount, static_cast<int32_t>(columns.size()),
                offsets.data(), columns.data(), values.data()};
    }
    Dense ToDense(int rows) const {
        Dense dense{rows, columnCount, std::vector<float>(static_cast<size_t>(rows * columnCount), 0.0f)};
        for (int r = 0; r < rows; ++r) {
            for (int k = offsets[r]; k < offsets[r + 1]; ++k) dense(r, columns[k]) = values[k];
        }
        return dense;
    }
};

// Block sparse rows with the blocks of `blockPattern`, valued from `dense`.
template <int B>
struct Bsr {
    std::vector<int> offsets;
    std::vector<int> columns;
    std::vector<float> values;
    int blockColumns = 0;

    Bsr(const std::set<std::pair<int, int>>& blockPattern, Dense& dense)
        : offsets(1, 0), blockColumns(dense.columns / B) {
        for (int k = 0; k < dense.rows / B; ++k) {
            std::vector<int> row;
            for (auto it = blockPattern.lower_bound({k, 0}); it != blockPattern.end() && it->first == k; ++it) {
                row.push_back(it->second);
            }
            const int n = static_cast<int>(row.size());
            for (int c = 0; c < B; ++c) {
                for (int j = 0; j < n; ++j) {
                    for (int m = 0; m < B; ++m) values.push_back(dense(B * k + c, B * row[j] + m));
                }
            }
            columns.insert(columns.end(), row.begin(), row.end());
            offsets.push_back(static_cast<int>(columns.size()));
        }
    }
    vokra::BsrMatrixView<B> View() {
        return {static_cast<int32_t>(offsets.size() - 1), blockColumns, static_cast<int32_t>(columns.size()),
                offsets.data(), columns.data(), values.data()};
    }
    Dense ToDense() const {
        const int blockRows = static_cast<int>(offsets.size() - 1);
        Dense dense{B * blockRows, B * blockColumns,
                    std::vector<float>(static_cast<size_t>(B * blockRows * B * blockColumns), 0.0f)};
        for (int k = 0; k < blockRows; ++k) {
            const int first = offsets[k];
            const int n = offsets[k + 1] - first;
            for (int c = 0; c < B; ++c) {
                for (int j = 0; j < n; ++j) {
                    for (int m = 0; m < B; ++m) {
                        dense(B * k + c, B * columns[first + j] + m) = values[B * B * first + c * B * n + B * j + m];
                    }
                }
            }
        }
        return dense;
    }
};

// Column-major storage of the dense target.
struct ColumnMajor {
    int rows;
    int columns;
    std::vector<float> values;

    explicit ColumnMajor(Dense& dense) : rows(dense.rows), columns(dense.columns) {
        for (int c = 0; c < columns; ++c) {
            for (int r = 0; r < rows; ++r) values.push_back(dense(r, c));
        }
    }
    vokra::DenseMatrixView View() { return {rows, columns, values.data()}; }
    Dense ToDense() const {
        Dense dense{rows, columns, std::vector<float>(values.size())};
        for (int c = 0; c < columns; ++c) {
            for (int r = 0; r < rows; ++r) dense(r, c) = values[static_cast<size_t>(r + c * rows)];
        }
        return dense;
    }
};

enum class Kind { Dense, Csr, Bsr3, Bsr4 };

// Adds one block into a target of the given kind whose pattern holds every touched entry and
// `extra`, through the typed overload or the variant; returns the result as dense.
Dense AddInto(Kind kind, Dense start, const Contribution& block, const std::vector<IndexGroup>& rowGroups,
              const std::vector<IndexGroup>& columnGroups, const std::set<std::pair<int, int>>& extra,
              bool throughVariant) {
    const vokra::Span<const IndexGroup> rows(rowGroups.data(), rowGroups.size());
    const vokra::Span<const IndexGroup> columns(columnGroups.data(), columnGroups.size());
    const auto add = [&](auto view) {
        if (throughVariant) {
            const vokra::AssemblyTarget target = view;
            vokra::MatAddSubBlocks(target, rows, columns, block.View());
        } else {
            vokra::MatAddSubBlocks(view, rows, columns, block.View());
        }
    };
    const auto blockPattern = [&](int b) {
        std::set<std::pair<int, int>> pattern;
        for (const int r : block.rows) {
            for (const int c : block.columns) pattern.insert({r / b, c / b});
        }
        for (const auto& [r, c] : extra) pattern.insert({r / b, c / b});
        return pattern;
    };
    switch (kind) {
        case Kind::Dense: {
            ColumnMajor target(start);
            add(target.View());
            return target.ToDense();
        }
        case Kind::Csr: {
            std::set<std::pair<int, int>> pattern = extra;
            for (const int r : block.rows) {
                for (const int c : block.columns) pattern.insert({r, c});
            }
            Csr target(pattern, start);
            add(target.View());
            return target.ToDense(start.rows);
        }
        case Kind::Bsr3: {
            Bsr<3> target(blockPattern(3), start);
            add(target.View());
            return target.ToDense();
        }
        case Kind::Bsr4: {
            Bsr<4> target(blockPattern(4), start);
            add(target.View());
            return target.ToDense();
        }
    }
    return start;
}

// The target's start values with entries outside its pattern zeroed, as the reference sees it.
Dense Stored(Kind kind, Dense start, const Contribution& block, const std::set<std::pair<int, int>>& extra) {
    Contribution none{block.rows, block.columns, std::vector<float>(block.values.size(), 0.0f)};
    const std::vector<IndexGroup> rows = Groups(block.rows, false);
    const std::vector<IndexGroup> columns = Groups(block.columns, false);
    return AddInto(kind, std::move(start), none, rows, columns, extra, false);
}

std::vector<int> RandomIndices(std::mt19937& random, int dimension) {
    std::vector<int> indices;
    const int segments = std::uniform_int_distribution<int>(1, 4)(random);
    for (int s = 0; s < segments; ++s) {
        const int start = std::uniform_int_distribution<int>(0, dimension - 1)(random);
        const int length = std::uniform_int_distribution<int>(1, std::min(11, dimension - start))(random);
        for (int k = 0; k < length; ++k) indices.push_back(start + k);
    }
    return indices;
}

float RandomValue(std::mt19937& random) {
    // Small integers add exactly in any order.
    return static_cast<float>(std::uniform_int_distribution<int>(-50, 50)(random));
}

TEST(MatAddSubBlocks, RandomBlocksMatchTheDenseReference) {
    std::mt19937 random(3);
    const Kind kinds[] = {Kind::Dense, Kind::Csr, Kind::Bsr3, Kind::Bsr4};
    for (int trial = 0; trial < 400; ++trial) {
        const Kind kind = kinds[trial % 4];
        const int rows = 12 * std::uniform_int_distribution<int>(1, 2)(random);
        const int columns = 12 * std::uniform_int_distribution<int>(1, 3)(random);
        Contribution block{RandomIndices(random, rows), RandomIndices(random, columns), {}};
        for (size_t k = 0; k < block.rows.size() * block.columns.size(); ++k) block.values.push_back(RandomValue(random));
        Dense start{rows, columns, {}};
        for (int k = 0; k < rows * columns; ++k) start.values.push_back(RandomValue(random));
        std::set<std::pair<int, int>> extra;
        for (int k = 0; k < rows * columns / 8; ++k) {
            extra.insert({std::uniform_int_distribution<int>(0, rows - 1)(random),
                          std::uniform_int_distribution<int>(0, columns - 1)(random)});
        }

        const bool limit = (trial / 4) % 2 == 1;
        std::vector<IndexGroup> rowGroups = Groups(block.rows, limit);
        const std::vector<IndexGroup> columnGroups = Groups(block.columns, limit);
        std::shuffle(rowGroups.begin(), rowGroups.end(), random);  // any order for rows

        Dense expected = Stored(kind, start, block, extra);
        expected.Add(block);
        const Dense result = AddInto(kind, start, block, rowGroups, columnGroups, extra, (trial / 8) % 2 == 1);
        ASSERT_EQ(result.values, expected.values) << "trial " << trial;
    }
}

// Every kind, with runs at the first and last rows and columns and runs that cross block rows
// and block columns of both block sizes.
TEST(MatAddSubBlocks, RunsAtTheEdgesOfTheMatrix) {
    struct Case { std::vector<int> rows; std::vector<int> columns; };
    const Case cases[] = {
        {{23, 0}, {0, 1, 22, 23}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {23}},
        {{2, 3, 4}, {2, 3, 4}},
        {{3, 4, 5, 6, 7, 8}, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
        {{22, 23}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    const Kind kinds[] = {Kind::Dense, Kind::Csr, Kind::Bsr3, Kind::Bsr4};
    for (const Case& c : cases) {
        Contribution block{c.rows, c.columns, {}};
        for (size_t k = 0; k < c.rows.size() * c.columns.size(); ++k) block.values.push_back(static_cast<float>(k + 1));
        Dense start{24, 24, std::vector<float>(24 * 24, 0.5f)};
        for (const Kind kind : kinds) {
            for (const bool limit : {false, true}) {
                Dense expected = Stored(kind, start, block, {});
                expected.Add(block);
                const Dense result = AddInto(kind, start, block, Groups(c.rows, limit), Groups(c.columns, limit), {}, false);
                EXPECT_EQ(result.values, expected.values) << static_cast<int>(kind) << " rows " << c.rows.front();
            }
        }
    }
}

// Rows 2, 3, 4 and columns 2, 3, 4 of a 3-block target: one row in block row 0 and two in block
// row 1, each run starting at in-block column 2 of block column 0 and going on into block column 1.
TEST(MatAddSubBlocks, Bsr3PanelPositionsByHand) {
    std::vector<int> offsets = {0, 2, 4};
    std::vector<int> blockColumns = {0, 1, 0, 1};
    std::vector<float> values(36, 0.0f);
    const vokra::BsrMatrixView<3> target{2, 2, 4, offsets.data(), blockColumns.data(), values.data()};
    const Contribution block{{2, 3, 4}, {2, 3, 4}, {1, 2, 3, 11, 12, 13, 21, 22, 23}};
    const std::vector<IndexGroup> groups = Groups(block.rows, false);
    vokra::MatAddSubBlocks(target, groups, groups, block.View());

    std::vector<float> expected(36, 0.0f);
    // Block row 0, panel row 2: floats 12..17, block 0 columns 0..2 then block 1 columns 0..2.
    expected[14] = 1, expected[15] = 2, expected[16] = 3;
    // Block row 1 starts at float 18; panel rows 0 and 1.
    expected[20] = 11, expected[21] = 12, expected[22] = 13;
    expected[26] = 21, expected[27] = 22, expected[28] = 23;
    EXPECT_EQ(values, expected);
}

// Rows 0 and 1 have three entries each but different columns: the positions found for row 0 are
// wrong for row 1 and must be searched again.
TEST(MatAddSubBlocks, CsrRowsOfEqualLengthWithOtherColumns) {
    std::vector<int> offsets = {0, 3, 6, 8};
    std::vector<int> columns = {1, 3, 5, 0, 1, 5, 1, 5};
    std::vector<float> values(8, 0.0f);
    const vokra::CsrMatrixView target{3, 6, 8, offsets.data(), columns.data(), values.data()};
    const Contribution block{{0, 1, 2}, {1, 5}, {1, 2, 3, 4, 5, 6}};
    const std::vector<IndexGroup> rowGroups = Groups(block.rows, false);
    const std::vector<IndexGroup> columnGroups = Groups(block.columns, false);
    vokra::MatAddSubBlocks(target, rowGroups, columnGroups, block.View());
    EXPECT_EQ(values, (std::vector<float>{1, 0, 2, 0, 3, 4, 5, 6}));
}

TEST(MatAddSubBlocks, EmptyGroupsAreSkipped) {
    std::vector<int> offsets = {0, 1, 2};
    std::vector<int> columns = {0, 1};
    std::vector<float> values = {1, 1};
    const vokra::CsrMatrixView csr{2, 2, 2, offsets.data(), columns.data(), values.data()};
    std::vector<float> dense = {1, 1, 1, 1};
    const vokra::DenseMatrixView denseView{2, 2, dense.data()};
    const float blockValues[] = {5, 6};
    const vokra::DenseBlockView block{1, 2, blockValues};
    // Zero and negative counts, pointing at entries that are not stored.
    const IndexGroup rows[] = {{0, 1, 1}, {0, 7, 0}, {0, 9, -2}};
    const IndexGroup cols[] = {{0, -5, 0}, {1, 1, 1}, {0, 40, -1}};
    vokra::MatAddSubBlocks(csr, rows, cols, block);
    vokra::MatAddSubBlocks(denseView, rows, cols, block);
    EXPECT_EQ(values, (std::vector<float>{1, 7}));
    EXPECT_EQ(dense, (std::vector<float>{1, 1, 1, 7}));
    vokra::MatAddSubBlocks(csr, {}, cols, block);
    vokra::MatAddSubBlocks(csr, rows, {}, block);
    EXPECT_EQ(values, (std::vector<float>{1, 7}));
}

// A single-row dense target is added along its contiguous columns: runs of 8, 4 and single
// floats.
TEST(MatAddSubBlocks, SingleRowDenseTarget) {
    std::vector<float> row(40, 1.0f);
    const vokra::DenseMatrixView target{1, 40, row.data()};
    std::vector<int> columns;
    for (int c = 3; c < 18; ++c) columns.push_back(c);  // 15 columns: 8 + 4 + 3
    for (int c = 38; c < 40; ++c) columns.push_back(c);
    Contribution block{{0}, columns, {}};
    for (size_t k = 0; k < columns.size(); ++k) block.values.push_back(static_cast<float>(k + 1));
    const std::vector<IndexGroup> rowGroups = Groups(block.rows, false);
    const std::vector<IndexGroup> columnGroups = Groups(columns, false);
    vokra::MatAddSubBlocks(target, rowGroups, columnGroups, block.View());
    std::vector<float> expected(40, 1.0f);
    for (size_t k = 0; k < columns.size(); ++k) expected[static_cast<size_t>(columns[k])] += static_cast<float>(k + 1);
    EXPECT_EQ(row, expected);
}

// Eigen builds the compressed pattern and adds entry by entry through coeffRef.
TEST(MatAddSubBlocks, CsrAgainstEigenCoeffRef) {
    using EigenCsr = Eigen::SparseMatrix<float, Eigen::RowMajor, int>;
    std::mt19937 random(5);
    constexpr int kSize = 60;
    std::vector<Eigen::Triplet<float>> triplets;
    std::vector<Contribution> blocks;
    for (int b = 0; b < 40; ++b) {
        // Blocks over three-DOF nodes, as a contact over four nodes gives them.
        Contribution block;
        for (int n = 0; n < 4; ++n) {
            const int node = std::uniform_int_distribution<int>(0, kSize / 3 - 1)(random);
            for (int k = 0; k < 3; ++k) block.rows.push_back(3 * node + k);
        }
        block.columns = block.rows;
        for (size_t k = 0; k < block.rows.size() * block.columns.size(); ++k) block.values.push_back(RandomValue(random));
        for (const int r : block.rows) {
            for (const int c : block.columns) triplets.emplace_back(r, c, 0.0f);
        }
        blocks.push_back(std::move(block));
    }
    EigenCsr ours(kSize, kSize);
    ours.setFromTriplets(triplets.begin(), triplets.end());
    ours.makeCompressed();
    EigenCsr theirs = ours;

    const vokra::CsrMatrixView view{kSize, kSize, static_cast<int32_t>(ours.nonZeros()), ours.outerIndexPtr(),
                                    ours.innerIndexPtr(), ours.valuePtr()};
    for (const Contribution& block : blocks) {
        const std::vector<IndexGroup> groups = Groups(block.rows, true);
        vokra::MatAddSubBlocks(view, groups, groups, block.View());
        for (size_t i = 0; i < block.rows.size(); ++i) {
            for (size_t j = 0; j < block.columns.size(); ++j) {
                theirs.coeffRef(block.rows[i], block.columns[j]) += block.values[i * block.columns.size() + j];
            }
        }
    }
    ASSERT_EQ(theirs.nonZeros(), ours.nonZeros());
    for (int k = 0; k < ours.nonZeros(); ++k) EXPECT_EQ(ours.valuePtr()[k], theirs.valuePtr()[k]) << k;
}

}  // namespace

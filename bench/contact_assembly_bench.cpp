// Assembly of dense element blocks into system matrices over a tetrahedral grid: our additions
// into compressed rows beside Eigen's coeffRef on the same pattern, and into 3- and 4-block
// sparse rows; and the stack-order scratch allocator beside std::pmr::monotonic_buffer_resource.

#include <benchmark/benchmark.h>

#include <Eigen/SparseCore>
#include <algorithm>
#include <array>
#include <memory_resource>
#include <random>
#include <set>
#include <vector>

#include "vokra_core/contact/filo_allocator.h"
#include "vokra_core/contact/mat_add_sub_blocks.h"

namespace {

using vokra::IndexGroup;

// 16 nodes per axis leave 15 cubes per axis, and 15 * 15 * 15 * 6 gives the 20250 tetrahedra. The
// element lists and both patterns derive from GetMesh, so changing this resizes them together.
constexpr int kGridNodes = 16;  // per axis: 4096 nodes, 20250 tetrahedra

struct Mesh {
    int nodeCount = 0;
    std::vector<std::array<int, 4>> tets;
    // neighbours[i] lists the nodes that share a tetrahedron with node i. Both patterns copy these
    // lists as they stand, so the ascending order here is what keeps their column indices
    // ascending.
    std::vector<std::vector<int>> neighbours;  // sorted, the node itself included
};

// Built on the first call and then shared by the benchmarks. That call comes from the set-up ahead
// of a timed loop, so building the grid is not measured.
const Mesh& GetMesh() {
    static const Mesh s_mesh = [] {
        Mesh mesh;
        const int n = kGridNodes;
        mesh.nodeCount = n * n * n;
        // x runs fastest, then y, then z: with n = 16, node (1, 2, 3) is 1 + 16 * (2 + 16 * 3) =
        // 801.
        const auto node = [n](int x, int y, int z) { return x + n * (y + n * z); };
        // Six tetrahedra around each cube's main diagonal.
        constexpr int kTets[6][4] = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 2, 3, 7}, {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 6, 7}};
        // Each axis stops one short of n because a cube also reads the node at +1.
        for (int z = 0; z + 1 < n; ++z) {
            for (int y = 0; y + 1 < n; ++y) {
                for (int x = 0; x + 1 < n; ++x) {
                    int corner[8];
                    // The bits of c are the corner's offsets: bit 0 for x, bit 1 for y, bit 2 for
                    // z. Corner 5 is thus (x + 1, y, z + 1), and corners 0 and 7 end the main
                    // diagonal.
                    for (int c = 0; c < 8; ++c) corner[c] = node(x + (c & 1), y + ((c >> 1) & 1), z + (c >> 2));
                    for (const auto& t : kTets) mesh.tets.push_back({corner[t[0]], corner[t[1]], corner[t[2]], corner[t[3]]});
                }
            }
        }
        std::vector<std::set<int>> adjacency(static_cast<size_t>(mesh.nodeCount));
        // A tetrahedron couples each of its nodes with all four, itself included. Neighbouring
        // tetrahedra repeat the same pairs, and the set keeps one copy of each in ascending order.
        for (const auto& tet : mesh.tets) {
            for (const int a : tet) adjacency[a].insert(tet.begin(), tet.end());
        }
        for (const auto& set : adjacency) mesh.neighbours.emplace_back(set.begin(), set.end());
        return mesh;
    }();
    return s_mesh;
}

// One element contribution: the DOF indices of its rows (= columns) and their groups.
struct Element {
    std::vector<int> rowDofs;
    std::vector<int> columnDofs;
    std::vector<IndexGroup> rowGroups;
    std::vector<IndexGroup> columnGroups;
};

// Blocks over whole tetrahedra (12 x 12), or over each ordered node pair of a tetrahedron
// (3 x 3); `stride` DOF slots per node, of which the first three are used.
std::vector<Element> MakeElements(int blockSize, int stride) {
    std::vector<Element> elements;
    // Expands nodes to scalar indices: node 5 gives 15, 16, 17 at stride 3 and 20, 21, 22 at
    // stride 4, where slot 23 is left out.
    const auto dofs = [stride](std::initializer_list<int> nodes) {
        std::vector<int> result;
        for (const int node : nodes) {
            for (int k = 0; k < 3; ++k) result.push_back(stride * node + k);
        }
        return result;
    };
    const auto add = [&elements](std::vector<int> rows, std::vector<int> columns) {
        Element e{std::move(rows), std::move(columns), {}, {}};
        const auto groups = [](const std::vector<int>& indices) {
            // The groups are found here, ahead of the timed loop, so RunOurs measures the
            // additions without the grouping. They are copied into a vector that the element owns,
            // since g ends with this lambda.
            const vokra::IndexGroups g = vokra::CreateIndexGroups(indices, true, vokra::GetDefaultAllocator());
            return std::vector<IndexGroup>(g.groups.begin(), g.groups.end());
        };
        e.rowGroups = groups(e.rowDofs);
        e.columnGroups = groups(e.columnDofs);
        elements.push_back(std::move(e));
    };
    for (const auto& tet : GetMesh().tets) {
        // The size must be 12 or 3: any value other than 12 takes the pair branch, whose elements
        // are always 3 x 3. A tetrahedron gives one block of 144 scalars or 16 blocks of 9, so
        // both sizes add the same number of scalars.
        if (blockSize == 12) {
            add(dofs({tet[0], tet[1], tet[2], tet[3]}), dofs({tet[0], tet[1], tet[2], tet[3]}));
            continue;
        }
        for (const int a : tet) {
            for (const int b : tet) add(dofs({a}), dofs({b}));
        }
    }
    return elements;
}

// The fixed seed gives our kernels and Eigen the same block. Entry (i, j) sits at i * blockSize +
// j.
std::vector<float> BlockValues(int blockSize) {
    std::vector<float> values(static_cast<size_t>(blockSize * blockSize));
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (float& v : values) v = value(random);
    return values;
}

// Block pattern of the node adjacency, expanded to scalars for compressed rows.
struct CsrPattern {
    // Starts with 0 so that row r spans offsets[r] to offsets[r + 1], the first row included.
    std::vector<int> offsets{0};
    std::vector<int> columns;
    std::vector<float> values;

    CsrPattern() {
        for (const auto& row : GetMesh().neighbours) {
            // A node's neighbour list is written out three times, once per scalar row. A node with
            // 4 neighbours, itself among them, gives 3 rows of 12 columns.
            for (int k = 0; k < 3; ++k) {
                for (const int b : row) {
                    for (int m = 0; m < 3; ++m) columns.push_back(3 * b + m);
                }
                offsets.push_back(static_cast<int>(columns.size()));
            }
        }
        values.assign(columns.size(), 0.0f);
    }
    // The view points into this object's vectors, so the pattern must outlive it and the vectors
    // must not be resized while it is in use.
    vokra::CsrMatrixView View() {
        const int n = 3 * GetMesh().nodeCount;
        return {n, n, static_cast<int32_t>(columns.size()), offsets.data(), columns.data(), values.data()};
    }
};

// Offsets and columns count blocks here, while values counts scalars: a row of 4 blocks with B = 3
// has 4 columns and 36 floats. With B = 4 the elements address only the first three rows and
// columns of a block.
template <int B>
struct BsrPattern {
    std::vector<int> offsets{0};
    std::vector<int> columns;
    std::vector<float> values;

    BsrPattern() {
        for (const auto& row : GetMesh().neighbours) {
            columns.insert(columns.end(), row.begin(), row.end());
            offsets.push_back(static_cast<int>(columns.size()));
        }
        values.assign(columns.size() * B * B, 0.0f);
    }
    vokra::BsrMatrixView<B> View() {
        const int n = GetMesh().nodeCount;
        return {n, n, static_cast<int32_t>(columns.size()), offsets.data(), columns.data(), values.data()};
    }
};

// An item is one scalar addition: 20250 * 144 = 2916000 per iteration for 12 x 12 blocks, and
// 324000 * 9, the same number, for 3 x 3 blocks. The rates of the two sizes can therefore be
// compared directly.
void SetItems(benchmark::State& state, const std::vector<Element>& elements, int blockSize) {
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(elements.size()) * blockSize * blockSize);
}

// The stride must match the pattern's slots per node, 3 for CsrPattern and B for BsrPattern<B>,
// because the element indices are stride * node + k. Another stride would address other nodes'
// entries.
template <typename Pattern>
void RunOurs(benchmark::State& state, int stride) {
    const int blockSize = static_cast<int>(state.range(0));
    const std::vector<Element> elements = MakeElements(blockSize, stride);
    const std::vector<float> values = BlockValues(blockSize);
    const vokra::DenseBlockView block{blockSize, blockSize, values.data()};
    Pattern pattern;
    const auto view = pattern.View();
    // The matrix is not cleared between iterations, so its sums keep growing; only the cost of
    // adding is of interest.
    for (auto _ : state) {
        for (const Element& e : elements) {
            vokra::MatAddSubBlocks(view, {e.rowGroups.data(), e.rowGroups.size()},
                                   {e.columnGroups.data(), e.columnGroups.size()}, block);
        }
        // Makes the compiler treat the matrix memory as read here, so the stores of an iteration
        // cannot be dropped or merged with the next.
        benchmark::ClobberMemory();
    }
    SetItems(state, elements, blockSize);
}

void BM_Csr(benchmark::State& state) { RunOurs<CsrPattern>(state, 3); }
void BM_Bsr3(benchmark::State& state) { RunOurs<BsrPattern<3>>(state, 3); }
void BM_Bsr4(benchmark::State& state) { RunOurs<BsrPattern<4>>(state, 4); }

void BM_EigenCoeffRef(benchmark::State& state) {
    const int blockSize = static_cast<int>(state.range(0));
    const std::vector<Element> elements = MakeElements(blockSize, 3);
    const std::vector<float> values = BlockValues(blockSize);
    const CsrPattern pattern;
    const int n = 3 * GetMesh().nodeCount;
    std::vector<Eigen::Triplet<float>> triplets;
    for (int r = 0; r < n; ++r) {
        // Zero-valued triplets still create stored entries, so the matrix starts with the full
        // pattern. Without them coeffRef would insert entries during the timed loop and shift the
        // ones behind them.
        for (int k = pattern.offsets[r]; k < pattern.offsets[r + 1]; ++k) triplets.emplace_back(r, pattern.columns[k], 0.0f);
    }
    Eigen::SparseMatrix<float, Eigen::RowMajor, int> matrix(n, n);
    matrix.setFromTriplets(triplets.begin(), triplets.end());
    matrix.makeCompressed();
    for (auto _ : state) {
        for (const Element& e : elements) {
            for (int i = 0; i < blockSize; ++i) {
                for (int j = 0; j < blockSize; ++j) {
                    // Each scalar costs a search for its column within the row, whereas our path
                    // is handed runs of indices.
                    matrix.coeffRef(e.rowDofs[i], e.columnDofs[j]) += values[static_cast<size_t>(i * blockSize + j)];
                }
            }
        }
        benchmark::ClobberMemory();
    }
    SetItems(state, elements, blockSize);
}

BENCHMARK(BM_Csr)->Arg(3)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenCoeffRef)->Arg(3)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bsr3)->Arg(3)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bsr4)->Arg(3)->Arg(12)->Unit(benchmark::kMillisecond);

// Both resources are used through their interfaces, as containers use them: a pointer whose
// dynamic type the compiler cannot see.
template <typename Interface>
Interface* Opaque(Interface* resource) {
    benchmark::DoNotOptimize(resource);
    return resource;
}

// One temporary per computation, as a block addition takes it: the resource lives for one
// array of range(0) floats, first within the caller's 2 KiB, then beyond it.
void BM_FiloScope(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(state.range(0)) * sizeof(float);
    for (auto _ : state) {
        // Buffer and allocator are made inside the loop, so their set-up and teardown are part of
        // the measured time. The block is declared first and so outlives the allocator that uses
        // it.
        vokra::FiloStackBlock<2048> bottom;
        vokra::FiloAllocator allocator(bottom, 4072);
        vokra::Allocator* resource = Opaque<vokra::Allocator>(&allocator);
        void* p = resource->allocate(bytes, alignof(float));
        benchmark::DoNotOptimize(p);
        resource->deallocate(p, bytes, alignof(float));
    }
}

void BM_MonotonicScope(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(state.range(0)) * sizeof(float);
    for (auto _ : state) {
        alignas(16) std::byte buffer[2048];
        // A request that does not fit the 2048 bytes goes to new and delete, and the destructor
        // returns that memory at the end of each iteration.
        std::pmr::monotonic_buffer_resource monotonic(buffer, sizeof(buffer), std::pmr::new_delete_resource());
        std::pmr::memory_resource* resource = Opaque<std::pmr::memory_resource>(&monotonic);
        void* p = resource->allocate(bytes, alignof(float));
        benchmark::DoNotOptimize(p);
        resource->deallocate(p, bytes, alignof(float));
    }
}

// Many short-lived nested temporaries within one resource: three arrays taken and given back
// in reverse, 1000 times. The monotonic resource cannot reuse what was given back.
constexpr std::array<size_t, 3> kNested = {400, 800, 200};
// One round holds 400 + 800 + 200 = 1400 bytes at once, less than the 2048-byte buffer. Without
// reuse, 1000 rounds take 1.4 million bytes, so the monotonic resource has to go to the heap
// repeatedly.
constexpr int kRounds = 1000;

template <typename Resource>
void RunNested(Resource* resource) {
    for (int round = 0; round < kRounds; ++round) {
        void* p[kNested.size()];
        for (size_t i = 0; i < kNested.size(); ++i) {
            p[i] = resource->allocate(kNested[i], 8);
            benchmark::DoNotOptimize(p[i]);
        }
        // Counts down 2, 1, 0 without wrapping the unsigned index. The last array taken must be
        // given back first, as a stack-order allocator expects.
        for (size_t i = kNested.size(); i-- > 0;) resource->deallocate(p[i], kNested[i], 8);
    }
}

void BM_FiloNested(benchmark::State& state) {
    for (auto _ : state) {
        vokra::FiloStackBlock<2048> bottom;
        vokra::FiloAllocator allocator(bottom, 4072);
        RunNested(Opaque<vokra::Allocator>(&allocator));
    }
    // An item is one allocate and deallocate pair, 3000 per iteration.
    state.SetItemsProcessed(state.iterations() * kRounds * static_cast<int64_t>(kNested.size()));
}

void BM_MonotonicNested(benchmark::State& state) {
    for (auto _ : state) {
        alignas(16) std::byte buffer[2048];
        std::pmr::monotonic_buffer_resource monotonic(buffer, sizeof(buffer), std::pmr::new_delete_resource());
        RunNested(Opaque<std::pmr::memory_resource>(&monotonic));
    }
    state.SetItemsProcessed(state.iterations() * kRounds * static_cast<int64_t>(kNested.size()));
}

// 64 floats are 256 bytes and fit the 2048-byte buffer; 4096 floats are 16384 bytes and do not.
BENCHMARK(BM_FiloScope)->Arg(64)->Arg(4096);
BENCHMARK(BM_MonotonicScope)->Arg(64)->Arg(4096);
BENCHMARK(BM_FiloNested);
BENCHMARK(BM_MonotonicNested);

}  // namespace

BENCHMARK_MAIN();

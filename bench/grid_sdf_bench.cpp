// Signed-distance grids of a 10^5-triangle torus: our dense bake beside OpenVDB's
// meshToSignedDistanceField with a band covering the whole grid, both on one thread and on every
// hardware thread (ours on a task scheduler of that many threads, the caller included; OpenVDB's
// TBB limited to the same count), trilinear sampling beside OpenVDB's BoxSampler, and the
// model-file bake and visual-mesh embedding, serial and on the task scheduler. The counter
// max_difference is the largest gap between our samples and OpenVDB's field read at the same
// points.

#include <benchmark/benchmark.h>

#if VOKRA_PEER_OPENVDB
#include <openvdb/openvdb.h>
#include <tbb/global_control.h>
#include <openvdb/tools/Interpolation.h>
#include <openvdb/tools/MeshToVolume.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench_meshes.h"
#include "vokra_core/geometry/grid_sdf.h"
#include "vokra_core/geometry/tetrahedral_mesh.h"
#include "vokra_core/geometry/triangular_mesh.h"
#include "vokra_core/model/model_utils.h"
#include "vokra_core/utils/task_scheduler.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;

constexpr int kTriangles = 100000;
constexpr int kSchedulerThreads = 3;

const vokra::bench::BenchMesh& Torus() {
    static const vokra::bench::BenchMesh mesh = vokra::bench::Torus(kTriangles);
    return mesh;
}

std::shared_ptr<const vokra::TriangularMesh> OurMesh() {
    const auto& m = Torus();
    return std::make_shared<const vokra::TriangularMesh>(
        vokra::Span<const Vec3>(m.coordinates.data(), m.coordinates.size()),
        vokra::Span<const vokra::NdArray<int, 3>>(m.triangles.data(), m.triangles.size()));
}

// Cubic cells of the longest side over n, as OpenVDB's voxels are cubes.
float CellSize(const vokra::TriangularMesh& mesh, int n) {
    const Vec3& lo = mesh._aabb.min;
    const Vec3& hi = mesh._aabb.max;
    return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}) / static_cast<float>(n);
}

vokra::GridSdfParams ParamsFor(float cell) {
    vokra::GridSdfParams params;
    params.resolutionMode = vokra::GridSdfResolutionMode::Absolute;
    params.resolutionDelta = {cell, cell, cell};
    return params;
}

#if VOKRA_PEER_OPENVDB
openvdb::FloatGrid::Ptr VdbBake(float cell, int n) {
    const auto& m = Torus();
    std::vector<openvdb::Vec3s> points;
    points.reserve(m.coordinates.size());
    for (const Vec3& p : m.coordinates) points.emplace_back(p[0], p[1], p[2]);
    std::vector<openvdb::Vec3I> triangles;
    triangles.reserve(m.triangles.size());
    for (const auto& t : m.triangles) triangles.emplace_back(t[0], t[1], t[2]);
    const std::vector<openvdb::Vec4I> quads;
    const openvdb::math::Transform::Ptr transform = openvdb::math::Transform::createLinearTransform(cell);
    // A band of n voxels on each side covers the whole grid: the field is dense like ours.
    const float band = static_cast<float>(n);
    return openvdb::tools::meshToSignedDistanceField<openvdb::FloatGrid>(*transform, points, triangles, quads, band,
                                                                         band);
}
#endif

// Runs the body with a task scheduler current when `threads` is not zero.
template <typename Body>
void WithScheduler(int threads, const Body& body) {
    if (threads == 0) {
        body();
        return;
    }
    vokra::TaskScheduler scheduler(threads);
    body();
}

// The bakes' thread counts: 1, or every hardware thread.
int BakeThreads(const benchmark::State& state) {
    return state.range(1) == 0 ? 1 : vokra::TaskScheduler::GetNumSupportedLogicalProcessors();
}

void BM_BakeDenseGrid(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = BakeThreads(state);
    const auto mesh = OurMesh();
    const float cell = CellSize(*mesh, n);
    std::unique_ptr<vokra::GridSdf> sdf;
    // The caller is one of the threads: the scheduler adds the others.
    WithScheduler(threads - 1, [&] {
        for (auto _ : state) {
            sdf.reset();
            vokra::Error error;
            sdf = std::make_unique<vokra::GridSdf>(mesh, ParamsFor(cell), error);
            benchmark::DoNotOptimize(sdf.get());
        }
    });
    state.counters["threads"] = threads;
    const vokra::DenseGrid3D<float>& grid = *sdf->GetDistanceGrid();
    state.counters["samples"] = static_cast<double>(grid.GetValues().size());

#if VOKRA_PEER_OPENVDB
    // The largest difference from OpenVDB's field at our sample points (its voxel centres are
    // offset from ours, so it is read trilinearly).
    const openvdb::FloatGrid::Ptr vdb = VdbBake(cell, n);
    const openvdb::tools::GridSampler<openvdb::FloatGrid, openvdb::tools::BoxSampler> sampler(*vdb);
    const auto& dims = grid.GetDims();
    double largest = 0;
    for (int i = 0; i < dims[0]; ++i)
        for (int j = 0; j < dims[1]; ++j)
            for (int k = 0; k < dims[2]; ++k) {
                const openvdb::Vec3d p(grid.GetBounds().min[0] + i * grid.GetSpacing()[0],
                                       grid.GetBounds().min[1] + j * grid.GetSpacing()[1],
                                       grid.GetBounds().min[2] + k * grid.GetSpacing()[2]);
                const float ours = grid.GetValues()[size_t((i * dims[1] + j) * dims[2] + k)];
                largest = std::max(largest, std::fabs(double(ours) - sampler.wsSample(p)));
            }
    state.counters["max_difference"] = largest;
#endif
}

#if VOKRA_PEER_OPENVDB
void BM_BakeOpenVdb(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = BakeThreads(state);
    const float cell = CellSize(*OurMesh(), n);
    openvdb::initialize();
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
    for (auto _ : state) {
        openvdb::FloatGrid::Ptr grid = VdbBake(cell, n);
        benchmark::DoNotOptimize(grid.get());
    }
    state.counters["threads"] = threads;
}
#endif

// (cells along the longest side, all threads); wall-clock time, as the threads share the work.
void BakeSizes(benchmark::internal::Benchmark* b) {
    for (int64_t n : {64, 128})
        for (int64_t all : {0, 1}) b->Args({n, all});
    b->ArgNames({"cells", "all_threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_BakeDenseGrid)->Apply(BakeSizes);
#if VOKRA_PEER_OPENVDB
BENCHMARK(BM_BakeOpenVdb)->Apply(BakeSizes);
#endif

// One grid of 128 cells along the longest side, shared by both sampling benchmarks.
struct SamplingFixture {
    std::unique_ptr<vokra::GridSdf> sdf;
#if VOKRA_PEER_OPENVDB
    openvdb::FloatGrid::Ptr vdb;
#endif
    std::vector<Vec3> points;

    SamplingFixture() {
        const auto mesh = OurMesh();
        const float cell = CellSize(*mesh, 128);
        vokra::Error error;
        sdf = std::make_unique<vokra::GridSdf>(mesh, ParamsFor(cell), error);
#if VOKRA_PEER_OPENVDB
        openvdb::initialize();
        vdb = VdbBake(cell, 128);
#endif
        const vokra::Aabb& box = sdf->GetDistanceGrid()->GetBounds();
        std::mt19937 random(1);
        points.resize(1 << 20);
        for (Vec3& p : points) {
            for (int a = 0; a < 3; ++a) p[a] = std::uniform_real_distribution<float>(box.min[a], box.max[a])(random);
        }
    }
};

const SamplingFixture& Sampling() {
    static const SamplingFixture fixture;
    return fixture;
}

void BM_TrilinearSampleDense(benchmark::State& state) {
    const SamplingFixture& f = Sampling();
    std::vector<float> out(f.points.size());
    for (auto _ : state) {
        f.sdf->GetDistanceGrid()->TrilinearSample<vokra::GridExtrapolation::Interior>(
            vokra::Span<const Vec3>(f.points), vokra::Span<float>(out), {});
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.points.size()));
}
BENCHMARK(BM_TrilinearSampleDense)->Unit(benchmark::kMillisecond);

#if VOKRA_PEER_OPENVDB
void BM_TrilinearSampleOpenVdbBoxSampler(benchmark::State& state) {
    const SamplingFixture& f = Sampling();
    std::vector<float> out(f.points.size());
    // The accessor-based sampler: OpenVDB's fast path for many lookups from one thread.
    const openvdb::FloatGrid::ConstAccessor accessor = f.vdb->getConstAccessor();
    const openvdb::tools::GridSampler<openvdb::FloatGrid::ConstAccessor, openvdb::tools::BoxSampler> sampler(
        accessor, f.vdb->transform());
    for (auto _ : state) {
        for (size_t k = 0; k < f.points.size(); ++k) {
            const Vec3& p = f.points[k];
            out[k] = sampler.wsSample(openvdb::Vec3d(p[0], p[1], p[2]));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.points.size()));
}
BENCHMARK(BM_TrilinearSampleOpenVdbBoxSampler)->Unit(benchmark::kMillisecond);
#endif

void BM_ModelBakeSdf(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const auto& m = Torus();
    vokra::ModelData model;
    model.mesh.emplace();
    model.mesh->nodesPerElement = 3;
    for (const Vec3& p : m.coordinates)
        for (float v : p) model.mesh->coordinates.push_back(v);
    for (const auto& t : m.triangles)
        for (int n : t) model.mesh->connectivity.push_back(n);
    const vokra::GridSdfParams params = ParamsFor(CellSize(*OurMesh(), 64));
    WithScheduler(threads, [&] {
        for (auto _ : state) {
            vokra::Error error;
            vokra::model::BakeSdf(model, params, error);
            benchmark::DoNotOptimize(model.sdf->values.data());
        }
    });
}
BENCHMARK(BM_ModelBakeSdf)->ArgName("scheduler_threads")->Arg(0)->Arg(kSchedulerThreads)->Unit(benchmark::kMillisecond);

void BM_VisualMeshEmbedding(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const auto [nodes, tetrahedra] = vokra::UniformCubeTetMeshData({20, 20, 20}, {1, 1, 1});
    vokra::ModelData model;
    model.mesh.emplace();
    model.mesh->nodesPerElement = 4;
    for (const Vec3& p : nodes)
        for (float v : p) model.mesh->coordinates.push_back(v);
    for (const auto& t : tetrahedra)
        for (int n : t) model.mesh->connectivity.push_back(n);
    model.visualMesh.emplace();
    model.visualMesh->nodesPerElement = 3;
    std::mt19937 random(2);
    std::uniform_real_distribution<float> coordinate(0.0f, 1.0f);
    constexpr int kVisualNodes = 99999;  // whole triangles
    for (int k = 0; k < 3 * kVisualNodes; ++k) model.visualMesh->coordinates.push_back(coordinate(random));
    for (int k = 0; k < kVisualNodes; ++k) model.visualMesh->connectivity.push_back(k);
    WithScheduler(threads, [&] {
        for (auto _ : state) {
            model.visualMesh->skinning.reset();
            vokra::Error error;
            vokra::model::GenerateVisualMeshEmbedding(model, error);
            benchmark::DoNotOptimize(model.visualMesh->skinning->weights.data());
        }
    });
    state.SetItemsProcessed(state.iterations() * kVisualNodes);
}
BENCHMARK(BM_VisualMeshEmbedding)->ArgName("scheduler_threads")->Arg(0)->Arg(kSchedulerThreads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

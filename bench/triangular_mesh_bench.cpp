// Derived structure of triangle meshes on a closed torus: the edge-to-elements map, the
// half-edge structure and the angle-weighted node normals at 10^4 to 10^6 triangles, and the
// quadratic orientation repair at 10^3 to 2 x 10^4, each beside a plain loop that reads every
// triangle's corners once, so that the ratio to one pass over the mesh is visible.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench_meshes.h"
#include "vokra_core/geometry/edge_maps.h"
#include "vokra_core/geometry/half_edge_structure.h"
#include "vokra_core/geometry/triangular_mesh.h"

namespace {

using vokra::bench::BenchMesh;

void Finish(benchmark::State& state, const BenchMesh& mesh) {
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(mesh.triangles.size()));
    state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
}

void PlainLoop(benchmark::State& state) {
    const BenchMesh mesh = vokra::bench::Torus(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        float sum = 0.0f;
        for (const auto& t : mesh.triangles) {
            for (int k = 0; k < 3; ++k) sum += mesh.coordinates[t[k]][0] + mesh.coordinates[t[k]][1] + mesh.coordinates[t[k]][2];
        }
        benchmark::DoNotOptimize(sum);
    }
    Finish(state, mesh);
}

void EdgeToElementsMap(benchmark::State& state) {
    const BenchMesh mesh = vokra::bench::Torus(static_cast<int>(state.range(0)));
    const vokra::Span<const vokra::NdArray<int, 3>> triangles(mesh.triangles.data(), mesh.triangles.size());
    for (auto _ : state) {
        vokra::EdgeToElementsMap map = vokra::GenerateEdgeToElementsMap(triangles);
        benchmark::DoNotOptimize(map.size());
    }
    Finish(state, mesh);
}

void HalfEdgeStructure(benchmark::State& state) {
    const BenchMesh mesh = vokra::bench::Torus(static_cast<int>(state.range(0)));
    const vokra::TriangularMesh triangular(mesh.coordinates, mesh.triangles);
    for (auto _ : state) {
        vokra::HalfEdgeStructure structure = triangular.GenerateHalfEdgeStructure();
        benchmark::DoNotOptimize(structure.halfEdges.data());
    }
    Finish(state, mesh);
}

void NodeNormals(benchmark::State& state) {
    const BenchMesh mesh = vokra::bench::Torus(static_cast<int>(state.range(0)));
    const vokra::TriangularMesh triangular(mesh.coordinates, mesh.triangles);
    std::vector<vokra::NdArray<float, 3>> normals(mesh.coordinates.size());
    for (auto _ : state) {
        triangular.ComputeNodeNormals(normals);
        benchmark::DoNotOptimize(normals.data());
    }
    Finish(state, mesh);
}

void EnsureOutwardNormals(benchmark::State& state) {
    const BenchMesh mesh = vokra::bench::Torus(static_cast<int>(state.range(0)));
    const vokra::TriangularMesh original(mesh.coordinates, mesh.triangles);
    for (auto _ : state) {
        state.PauseTiming();
        vokra::TriangularMesh triangular(original);
        state.ResumeTiming();
        triangular.EnsureOutwardNormals();
        benchmark::DoNotOptimize(triangular._connectivity.data());
    }
    Finish(state, mesh);
}

void LargeSizes(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

void RepairSizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(PlainLoop)->Apply(LargeSizes);
BENCHMARK(EdgeToElementsMap)->Apply(LargeSizes);
BENCHMARK(HalfEdgeStructure)->Apply(LargeSizes);
BENCHMARK(NodeNormals)->Apply(LargeSizes);
BENCHMARK(PlainLoop)->Apply(RepairSizes);
BENCHMARK(EnsureOutwardNormals)->Apply(RepairSizes);

}  // namespace

BENCHMARK_MAIN();

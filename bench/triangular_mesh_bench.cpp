// Derived structure of triangle meshes on a closed torus: the edge-to-elements map, the
// half-edge structure and the angle-weighted node normals at 10^4 to 10^6 triangles, each beside
// a plain loop that reads every triangle's corners once, so that the ratio to one pass over the
// mesh is visible; and the orientation repair of the torus with one triangle in seven turned
// inward at 10^3 to 10^6 triangles, beside the same ray parity counted with Embree 3 (every
// triangle's ray from its barycenter along its normal, each crossing counted by an intersection
// filter that lets the ray go on; one thread, scene build included). The counter wrong is the
// number of triangles left facing in.

#include <benchmark/benchmark.h>

#include <limits>
#include <map>
#include <random>
#include <vector>

#include "bench_meshes.h"
#if VOKRA_PEER_EMBREE
#include "embree_scene.h"
#endif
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

// The torus with one triangle in seven turned inward, and the torus as generated.
struct TurnedTorus {
    BenchMesh outward;
    BenchMesh turned;
};

const TurnedTorus& GetTurnedTorus(int triangles) {
    static std::map<int, TurnedTorus> s_meshes;
    auto known = s_meshes.find(triangles);
    if (known != s_meshes.end()) return known->second;
    TurnedTorus& t = s_meshes[triangles];
    t.outward = vokra::bench::Torus(triangles);
    t.turned = t.outward;
    std::mt19937 random(7);
    std::bernoulli_distribution turn(1.0 / 7.0);
    for (auto& triangle : t.turned.triangles) {
        if (turn(random)) std::swap(triangle[1], triangle[2]);
    }
    return t;
}

void EnsureOutwardNormals(benchmark::State& state) {
    const TurnedTorus& torus = GetTurnedTorus(static_cast<int>(state.range(0)));
    const vokra::TriangularMesh original(torus.turned.coordinates, torus.turned.triangles);
    size_t wrong = 0;
    for (auto _ : state) {
        state.PauseTiming();
        vokra::TriangularMesh triangular(original);
        state.ResumeTiming();
        triangular.EnsureOutwardNormals();
        benchmark::DoNotOptimize(triangular._connectivity.data());
        state.PauseTiming();
        wrong = 0;
        for (size_t t = 0; t < torus.outward.triangles.size(); ++t) {
            wrong += triangular._connectivity[3 * t + 1] != torus.outward.triangles[t][1] ? 1 : 0;
        }
        state.ResumeTiming();
    }
    Finish(state, torus.turned);
    state.counters["wrong"] = static_cast<double>(wrong);
}

#if VOKRA_PEER_EMBREE
// Every crossing of one ray: the filter counts the hit and rejects it, so the ray goes on.
struct ParityContext {
    RTCIntersectContext context;  // first, so that Embree's context pointer is this record's
    unsigned self;
    int crossings;
};

void CountCrossing(const RTCFilterFunctionNArguments* args) {
    auto* parity = reinterpret_cast<ParityContext*>(args->context);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] == 0) continue;
        if (RTCHitN_primID(args->hit, args->N, i) != parity->self) ++parity->crossings;
        args->valid[i] = 0;
    }
}

void EmbreeRayParity(benchmark::State& state) {
    const TurnedTorus& torus = GetTurnedTorus(static_cast<int>(state.range(0)));
    const BenchMesh& mesh = torus.turned;
    const vokra::TriangularMesh triangular(mesh.coordinates, mesh.triangles);
    RTCDevice device = rtcNewDevice("threads=1");
    size_t wrong = 0;
    for (auto _ : state) {
        RTCScene scene = rtcNewScene(device);
        RTCGeometry geometry = vokra::bench::NewTriangleGeometry(device, mesh);
        rtcSetGeometryIntersectFilterFunction(geometry, &CountCrossing);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene);
        wrong = 0;
        for (size_t t = 0; t < mesh.triangles.size(); ++t) {
            ParityContext parity;
            rtcInitIntersectContext(&parity.context);
            parity.self = static_cast<unsigned>(t);
            parity.crossings = 0;
            const auto& c = triangular._elementBarycenters[t];
            const auto& n = triangular._elementNormals[t];
            RTCRayHit ray{};
            ray.ray.org_x = c[0];
            ray.ray.org_y = c[1];
            ray.ray.org_z = c[2];
            ray.ray.dir_x = n[0];
            ray.ray.dir_y = n[1];
            ray.ray.dir_z = n[2];
            ray.ray.tnear = 0.0f;
            ray.ray.tfar = std::numeric_limits<float>::infinity();
            ray.ray.mask = ~0u;
            ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &parity.context, &ray);
            const bool turned = parity.crossings % 2 == 1;
            wrong += turned != (mesh.triangles[t][1] != torus.outward.triangles[t][1]) ? 1 : 0;
        }
        rtcReleaseScene(scene);
    }
    rtcReleaseDevice(device);
    Finish(state, mesh);
    state.counters["wrong"] = static_cast<double>(wrong);
}
#endif

void LargeSizes(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

void RepairSizes(benchmark::internal::Benchmark* b) {
    for (int64_t n : {1000, 5000, 20000, 50000, 100000, 1000000}) b->Arg(n);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(PlainLoop)->Apply(LargeSizes);
BENCHMARK(EdgeToElementsMap)->Apply(LargeSizes);
BENCHMARK(HalfEdgeStructure)->Apply(LargeSizes);
BENCHMARK(NodeNormals)->Apply(LargeSizes);
BENCHMARK(PlainLoop)->Apply(RepairSizes);
BENCHMARK(EnsureOutwardNormals)->Apply(RepairSizes);
#if VOKRA_PEER_EMBREE
BENCHMARK(EmbreeRayParity)->Apply(RepairSizes);
#endif

}  // namespace

BENCHMARK_MAIN();

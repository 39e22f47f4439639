// Closest-point BVH over triangle meshes of 10^4 to 10^6 triangles, a random soup and a closed
// torus: build time and closest-point queries per second of our tree beside Embree 3.13
// (rtcPointQuery) and CGAL's AABB tree, on the same meshes and query points in the same run.
// Before timing, every mesh's sample queries are checked against brute force: all three must
// return the same squared distances.
//
// Embree runs on one thread ("threads=1"), as our build and every query here do.

#include <benchmark/benchmark.h>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_meshes.h"
#include "embree_scene.h"
#include "vokra_core/geometry/bvh_tree.h"
#include "vokra_core/geometry/geometry_utils.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
using vokra::bench::BenchMesh;

using Kernel = CGAL::Simple_cartesian<double>;
using CgalTriangles = std::vector<Kernel::Triangle_3>;
using CgalPrimitive = CGAL::AABB_triangle_primitive<Kernel, CgalTriangles::const_iterator>;
using CgalTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, CgalPrimitive>>;

constexpr int kQueriesPerIteration = 1000;
constexpr int kCheckedQueries = 20;

enum class MeshKind { RandomSoup = 0, Torus = 1 };

// One mesh with everything the three peers need, made once per (kind, size).
struct Fixture {
    BenchMesh mesh;
    std::shared_ptr<const vokra::TriangularMesh> triangular;
    std::unique_ptr<vokra::TriangularMeshBvhObject> object;
    CgalTriangles cgalTriangles;
    std::vector<Vec3> queries;
};

const Fixture& GetFixture(MeshKind kind, int triangles) {
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> s_fixtures;
    auto& slot = s_fixtures[{static_cast<int>(kind), triangles}];
    if (slot) return *slot;
    slot = std::make_unique<Fixture>();
    Fixture& f = *slot;
    f.mesh = kind == MeshKind::Torus ? vokra::bench::Torus(triangles) : vokra::bench::RandomSoup(triangles);
    f.triangular = std::make_shared<const vokra::TriangularMesh>(f.mesh.coordinates, f.mesh.triangles);
    f.object = std::make_unique<vokra::TriangularMeshBvhObject>(f.triangular, vokra::Span<const Vec3>());
    for (const auto& t : f.mesh.triangles) {
        auto point = [&](int n) {
            const Vec3& p = f.mesh.coordinates[static_cast<size_t>(n)];
            return Kernel::Point_3(p[0], p[1], p[2]);
        };
        f.cgalTriangles.emplace_back(point(t[0]), point(t[1]), point(t[2]));
    }
    // Query points in the mesh's box grown by a fifth on every side.
    const vokra::Aabb box = vokra::CalcAabb(f.mesh.coordinates);
    std::mt19937 random(99);
    std::uniform_real_distribution<float> unit(-0.2f, 1.2f);
    for (int q = 0; q < kQueriesPerIteration; ++q) {
        Vec3 p;
        for (int k = 0; k < 3; ++k) p[k] = box.min[k] + unit(random) * (box.max[k] - box.min[k]);
        f.queries.push_back(p);
    }
    return f;
}

std::unique_ptr<CgalTree> BuildCgal(const Fixture& f) {
    auto tree = std::make_unique<CgalTree>(f.cgalTriangles.begin(), f.cgalTriangles.end());
    tree->accelerate_distance_queries();
    return tree;
}

vokra::BvhTree<vokra::Aabb> BuildOurs(const Fixture& f) { return vokra::BvhTree<vokra::Aabb>(f.object.get(), {}); }

float BruteForceDistanceSqr(const Fixture& f, const Vec3& p) {
    float best = std::numeric_limits<float>::infinity();
    for (int t = 0; t < f.object->GetNumElements(); ++t) best = std::min(best, f.object->GetDistanceSqr(p, t));
    return best;
}

bool Agree(double a, double b) { return std::fabs(a - b) <= 1e-4 * (1e-6 + std::max(std::fabs(a), std::fabs(b))); }

// All three peers against brute force on the first queries; the benchmark reports an error
// instead of a timing when any differs.
std::string CheckPeers(const Fixture& f) {
    static std::map<const Fixture*, std::string> s_results;
    const auto known = s_results.find(&f);
    if (known != s_results.end()) return known->second;
    const vokra::BvhTree<vokra::Aabb> ours = BuildOurs(f);
    const vokra::bench::EmbreeScene embree(f.mesh, f.object.get());
    const std::unique_ptr<CgalTree> cgal = BuildCgal(f);
    std::string problem;
    for (int q = 0; q < kCheckedQueries && problem.empty(); ++q) {
        const Vec3& p = f.queries[static_cast<size_t>(q)];
        const float expected = BruteForceDistanceSqr(f, p);
        float mine = 0.0f;
        ours.FindClosest(p, &mine);
        const float theirs = embree.ClosestDistanceSqr(p);
        const double cgalDistance = cgal->squared_distance(Kernel::Point_3(p[0], p[1], p[2]));
        if (!Agree(mine, expected) || !Agree(theirs, expected) || !Agree(cgalDistance, expected)) {
            problem = "distances differ at query " + std::to_string(q) + ": brute " + std::to_string(expected) +
                      ", ours " + std::to_string(mine) + ", embree " + std::to_string(theirs) + ", cgal " +
                      std::to_string(cgalDistance);
        }
    }
    return s_results[&f] = problem;
}

const Fixture* Prepare(benchmark::State& state) {
    const Fixture& f = GetFixture(static_cast<MeshKind>(state.range(0)), static_cast<int>(state.range(1)));
    const std::string problem = CheckPeers(f);
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        return nullptr;
    }
    state.counters["triangles"] = static_cast<double>(f.mesh.triangles.size());
    return &f;
}

void BuildOurBvh(benchmark::State& state) {
    const Fixture* f = Prepare(state);
    if (f == nullptr) return;
    for (auto _ : state) {
        vokra::BvhTree<vokra::Aabb> tree = BuildOurs(*f);
        benchmark::DoNotOptimize(tree.GetNodeCount());
    }
}

void BuildEmbree(benchmark::State& state) {
    const Fixture* f = Prepare(state);
    if (f == nullptr) return;
    for (auto _ : state) {
        vokra::bench::EmbreeScene scene(f->mesh, f->object.get());
        benchmark::ClobberMemory();
    }
}

void BuildCgalTree(benchmark::State& state) {
    const Fixture* f = Prepare(state);
    if (f == nullptr) return;
    for (auto _ : state) {
        std::unique_ptr<CgalTree> tree = BuildCgal(*f);
        benchmark::DoNotOptimize(tree.get());
    }
}

template <typename Closest>
void RunQueries(benchmark::State& state, const Fixture& f, const Closest& closest) {
    for (auto _ : state) {
        double sum = 0.0;
        for (const Vec3& q : f.queries) sum += closest(q);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueriesPerIteration);
}

void QueryOurBvh(benchmark::State& state) {
    const Fixture* f = Prepare(state);
    if (f == nullptr) return;
    const vokra::BvhTree<vokra::Aabb> tree = BuildOurs(*f);
    RunQueries(state, *f, [&](const Vec3& q) {
        float d = 0.0f;
        tree.FindClosest(q, &d);
        return d;
    });
}

void QueryEmbree(benchmark::State& state) {
    const Fixture* f = Prepare(state);
    if (f == nullptr) return;
    const vokra::bench::EmbreeScene scene(f->mesh, f->object.get());
    RunQueries(state, *f, [&](const Vec3& q) { return scene.ClosestDistanceSqr(q); });
}

void QueryCgal(benchmark::State& state) {
    const Fixture* f = Prepare(state);
    if (f == nullptr) return;
    const std::unique_ptr<CgalTree> tree = BuildCgal(*f);
    RunQueries(state, *f, [&](const Vec3& q) { return tree->squared_distance(Kernel::Point_3(q[0], q[1], q[2])); });
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int kind : {0, 1})
        for (int triangles : {10000, 100000, 1000000}) b->Args({kind, triangles});
    b->ArgNames({"torus", "triangles"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BuildOurBvh)->Apply(Sizes);
BENCHMARK(BuildEmbree)->Apply(Sizes);
BENCHMARK(BuildCgalTree)->Apply(Sizes);
BENCHMARK(QueryOurBvh)->Apply(Sizes);
BENCHMARK(QueryEmbree)->Apply(Sizes);
BENCHMARK(QueryCgal)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();

// Closest-point BVH over triangle meshes of 10^4 to 10^6 triangles, a random soup and a closed
// torus: build time and closest-point queries per second of our tree beside Embree 3.13
// (rtcPointQuery) and CGAL's AABB tree, on the same meshes and query points in the same run.
// The closest tetrahedron of the visual-mesh embedding's query (a cube of 20^3 cells, 40,000
// tetrahedra, points inside it) beside Embree's point query over a user geometry of the same
// tetrahedra. Before timing, every mesh's sample queries are checked against brute force: all
// peers must return the same squared distances. The counter evaluations is the number of
// element distances a query measures, ours and Embree's, on the same sample queries.
//
// Embree runs on one thread ("threads=1"), as our build and every query here do.

#include <benchmark/benchmark.h>

#if VOKRA_PEER_CGAL
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#endif
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_meshes.h"
#if VOKRA_PEER_EMBREE
#include "embree_scene.h"
#endif
#include "vokra_core/geometry/bvh_tree.h"
#include "vokra_core/geometry/geometry_utils.h"
#include "vokra_core/geometry/tetrahedral_mesh.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
using vokra::bench::BenchMesh;

#if VOKRA_PEER_CGAL
using Kernel = CGAL::Simple_cartesian<double>;
using CgalTriangles = std::vector<Kernel::Triangle_3>;
using CgalPrimitive = CGAL::AABB_triangle_primitive<Kernel, CgalTriangles::const_iterator>;
using CgalTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, CgalPrimitive>>;
#endif

constexpr int kQueriesPerIteration = 1000;
constexpr int kCheckedQueries = 20;

enum class MeshKind { RandomSoup = 0, Torus = 1, Tetrahedra = 2 };

// One mesh with everything the peers need, made once per (kind, size).
struct Fixture {
    MeshKind kind = MeshKind::RandomSoup;
    BenchMesh mesh;
    std::shared_ptr<const vokra::TriangularMesh> triangular;
    std::shared_ptr<const vokra::TetrahedralMesh> tetrahedral;
    std::unique_ptr<vokra::BvhObject<vokra::Aabb>> object;
#if VOKRA_PEER_CGAL
    CgalTriangles cgalTriangles;
#endif
    std::vector<Vec3> queries;
};

// The visual-mesh embedding's mesh: a cube of 20^3 cells, five tetrahedra each; the queries
// lie inside it, as visual nodes do.
void MakeTetrahedra(Fixture& f) {
    const auto [nodes, tetrahedra] = vokra::UniformCubeTetMeshData({20, 20, 20}, {1, 1, 1});
    f.tetrahedral = std::make_shared<const vokra::TetrahedralMesh>(
        vokra::Span<const Vec3>(nodes.data(), nodes.size()),
        vokra::Span<const vokra::NdArray<int, 4>>(tetrahedra.data(), tetrahedra.size()));
    f.object = std::make_unique<vokra::TetrahedralMeshBvhObject>(f.tetrahedral, vokra::Span<const Vec3>());
    std::mt19937 random(2);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int q = 0; q < kQueriesPerIteration; ++q) f.queries.push_back({unit(random), unit(random), unit(random)});
}

const Fixture& GetFixture(MeshKind kind, int triangles) {
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> s_fixtures;
    auto& slot = s_fixtures[{static_cast<int>(kind), triangles}];
    if (slot) return *slot;
    slot = std::make_unique<Fixture>();
    Fixture& f = *slot;
    f.kind = kind;
    if (kind == MeshKind::Tetrahedra) {
        MakeTetrahedra(f);
        return f;
    }
    f.mesh = kind == MeshKind::Torus ? vokra::bench::Torus(triangles) : vokra::bench::RandomSoup(triangles);
    f.triangular = std::make_shared<const vokra::TriangularMesh>(f.mesh.coordinates, f.mesh.triangles);
    f.object = std::make_unique<vokra::TriangularMeshBvhObject>(f.triangular, vokra::Span<const Vec3>());
#if VOKRA_PEER_CGAL
    for (const auto& t : f.mesh.triangles) {
        auto point = [&](int n) {
            const Vec3& p = f.mesh.coordinates[static_cast<size_t>(n)];
            return Kernel::Point_3(p[0], p[1], p[2]);
        };
        f.cgalTriangles.emplace_back(point(t[0]), point(t[1]), point(t[2]));
    }
#endif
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

#if VOKRA_PEER_CGAL
std::unique_ptr<CgalTree> BuildCgal(const Fixture& f) {
    auto tree = std::make_unique<CgalTree>(f.cgalTriangles.begin(), f.cgalTriangles.end());
    tree->accelerate_distance_queries();
    return tree;
}
#endif

vokra::BvhTree<vokra::Aabb> BuildOurs(const Fixture& f) { return vokra::BvhTree<vokra::Aabb>(f.object.get(), {}); }

#if VOKRA_PEER_EMBREE
// Embree's scene of the fixture's elements, measured by the given object.
std::unique_ptr<vokra::bench::EmbreeScene> MakeEmbree(const Fixture& f, const vokra::BvhObject<vokra::Aabb>* distances) {
    if (f.kind == MeshKind::Tetrahedra) {
        return std::make_unique<vokra::bench::EmbreeScene>(distances, vokra::bench::EmbreeScene::UserGeometry{});
    }
    return std::make_unique<vokra::bench::EmbreeScene>(f.mesh, distances);
}
#endif

// The fixture's object, counting the distances measured through it. A tree over it has the
// same nodes as one over the object itself, and searches it the same way.
class CountingObject : public vokra::BvhObject<vokra::Aabb> {
public:
    explicit CountingObject(const vokra::BvhObject<vokra::Aabb>* object) : _object(object) {}
    int GetNumElements() const override { return _object->GetNumElements(); }
    vokra::Aabb GetBv(int element) const override { return _object->GetBv(element); }
    float GetDistanceSqr(const Vec3& point, int element) const override {
        ++evaluations;
        return _object->GetDistanceSqr(point, element);
    }
    vokra::Simd4f VGetDistanceSqr(vokra::Simd4f point, int element) const override {
        ++evaluations;
        return _object->VGetDistanceSqr(point, element);
    }
    mutable int64_t evaluations = 0;

private:
    const vokra::BvhObject<vokra::Aabb>* _object;
};

// Element distances per query over the sample queries: (ours, Embree's; 0 without Embree).
std::pair<double, double> CountEvaluations(const Fixture& f) {
    const CountingObject counting(f.object.get());
    const vokra::BvhTree<vokra::Aabb> ours(&counting, {});
    int64_t mine = 0;
    for (int q = 0; q < kCheckedQueries; ++q) {
        counting.evaluations = 0;
        ours.FindClosest(f.queries[static_cast<size_t>(q)], nullptr);
        mine += counting.evaluations;
    }
    counting.evaluations = 0;
#if VOKRA_PEER_EMBREE
    const std::unique_ptr<vokra::bench::EmbreeScene> embree = MakeEmbree(f, &counting);
    for (int q = 0; q < kCheckedQueries; ++q) embree->ClosestDistanceSqr(f.queries[static_cast<size_t>(q)]);
#endif
    return {double(mine) / kCheckedQueries, double(counting.evaluations) / kCheckedQueries};
}

float BruteForceDistanceSqr(const Fixture& f, const Vec3& p) {
    float best = std::numeric_limits<float>::infinity();
    for (int t = 0; t < f.object->GetNumElements(); ++t) best = std::min(best, f.object->GetDistanceSqr(p, t));
    return best;
}

bool Agree(double a, double b) { return std::fabs(a - b) <= 1e-4 * (1e-6 + std::max(std::fabs(a), std::fabs(b))); }

// Our tree and the peers built in against brute force on the first queries; the benchmark
// reports an error instead of a timing when any differs.
std::string CheckPeers(const Fixture& f) {
    static std::map<const Fixture*, std::string> s_results;
    const auto known = s_results.find(&f);
    if (known != s_results.end()) return known->second;
    const vokra::BvhTree<vokra::Aabb> ours = BuildOurs(f);
#if VOKRA_PEER_EMBREE
    const std::unique_ptr<vokra::bench::EmbreeScene> embree = MakeEmbree(f, f.object.get());
#endif
#if VOKRA_PEER_CGAL
    const bool withCgal = f.kind != MeshKind::Tetrahedra;
    const std::unique_ptr<CgalTree> cgal = withCgal ? BuildCgal(f) : nullptr;
#endif
    std::string problem;
    for (int q = 0; q < kCheckedQueries && problem.empty(); ++q) {
        const Vec3& p = f.queries[static_cast<size_t>(q)];
        const float expected = BruteForceDistanceSqr(f, p);
        float mine = 0.0f;
        ours.FindClosest(p, &mine);
        std::vector<std::pair<const char*, double>> answers = {{"ours", mine}};
#if VOKRA_PEER_EMBREE
        answers.emplace_back("embree", embree->ClosestDistanceSqr(p));
#endif
#if VOKRA_PEER_CGAL
        if (withCgal) answers.emplace_back("cgal", cgal->squared_distance(Kernel::Point_3(p[0], p[1], p[2])));
#endif
        bool agree = true;
        for (const auto& answer : answers) agree = agree && Agree(answer.second, expected);
        if (!agree) {
            problem = "distances differ at query " + std::to_string(q) + ": brute " + std::to_string(expected);
            for (const auto& [name, distance] : answers) problem += std::string(", ") + name + " " + std::to_string(distance);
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
    state.counters["elements"] = static_cast<double>(f.object->GetNumElements());
    return &f;
}

void CountersOfEvaluations(benchmark::State& state, const Fixture& f, bool ours) {
    static std::map<const Fixture*, std::pair<double, double>> s_counts;
    auto known = s_counts.find(&f);
    if (known == s_counts.end()) known = s_counts.emplace(&f, CountEvaluations(f)).first;
    state.counters["evaluations"] = ours ? known->second.first : known->second.second;
}

void BuildOurBvh(benchmark::State& state) {
    const Fixture* f = Prepare(state);
    if (f == nullptr) return;
    for (auto _ : state) {
        vokra::BvhTree<vokra::Aabb> tree = BuildOurs(*f);
        benchmark::DoNotOptimize(tree.GetNodeCount());
    }
}

#if VOKRA_PEER_EMBREE
void BuildEmbree(benchmark::State& state) {
    const Fixture* f = Prepare(state);
    if (f == nullptr) return;
    for (auto _ : state) {
        std::unique_ptr<vokra::bench::EmbreeScene> scene = MakeEmbree(*f, f->object.get());
        benchmark::ClobberMemory();
    }
}
#endif

#if VOKRA_PEER_CGAL
void BuildCgalTree(benchmark::State& state) {
    const Fixture* f = Prepare(state);
    if (f == nullptr) return;
    for (auto _ : state) {
        std::unique_ptr<CgalTree> tree = BuildCgal(*f);
        benchmark::DoNotOptimize(tree.get());
    }
}
#endif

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
    CountersOfEvaluations(state, *f, true);
}

#if VOKRA_PEER_EMBREE
void QueryEmbree(benchmark::State& state) {
    const Fixture* f = Prepare(state);
    if (f == nullptr) return;
    const std::unique_ptr<vokra::bench::EmbreeScene> scene = MakeEmbree(*f, f->object.get());
    RunQueries(state, *f, [&](const Vec3& q) { return scene->ClosestDistanceSqr(q); });
    CountersOfEvaluations(state, *f, false);
}
#endif

#if VOKRA_PEER_CGAL
void QueryCgal(benchmark::State& state) {
    const Fixture* f = Prepare(state);
    if (f == nullptr) return;
    const std::unique_ptr<CgalTree> tree = BuildCgal(*f);
    RunQueries(state, *f, [&](const Vec3& q) { return tree->squared_distance(Kernel::Point_3(q[0], q[1], q[2])); });
}
#endif

// (kind, elements): kind 0 the soup, 1 the torus, 2 the tetrahedra (whose count is fixed).
void TriangleSizes(benchmark::internal::Benchmark* b) {
    for (int kind : {0, 1})
        for (int triangles : {10000, 100000, 1000000}) b->Args({kind, triangles});
    b->ArgNames({"kind", "elements"})->Unit(benchmark::kMillisecond);
}
void Sizes(benchmark::internal::Benchmark* b) {
    TriangleSizes(b);
    b->Args({static_cast<int>(MeshKind::Tetrahedra), 40000});
}

BENCHMARK(BuildOurBvh)->Apply(Sizes);
#if VOKRA_PEER_EMBREE
BENCHMARK(BuildEmbree)->Apply(Sizes);
#endif
#if VOKRA_PEER_CGAL
BENCHMARK(BuildCgalTree)->Apply(TriangleSizes);
#endif
BENCHMARK(QueryOurBvh)->Apply(Sizes);
#if VOKRA_PEER_EMBREE
BENCHMARK(QueryEmbree)->Apply(Sizes);
#endif
#if VOKRA_PEER_CGAL
BENCHMARK(QueryCgal)->Apply(TriangleSizes);
#endif

}  // namespace

BENCHMARK_MAIN();

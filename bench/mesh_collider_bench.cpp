// Point contacts against a closed torus mesh of 10^3 to 10^5 triangles for 10^4 to 10^6 query
// points: points per second of the collider's BVH search and of its brute-force search, serial
// (FindPointContactsT) and chunked on a task scheduler of every hardware thread
// (FindPointContactsParallel), beside Embree 3's rtcPointQuery finding the closest point of the
// same points on the same mesh. Embree gives only the closest distance, without the sign,
// normal and contact filtering; it is the floor of the closest-triangle part of the work.
//
// The brute-force search costs points x triangles triangle tests; pairs above 10^9 tests (minutes
// per run) are left out.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench_meshes.h"
#if VOKRA_PEER_EMBREE
#include "embree_scene.h"
#endif
#include "vokra_core/geometry/mesh_collider_bvh.h"
#include "vokra_core/utils/parallel_for.h"
#include "vokra_core/utils/task_scheduler.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
using Collider = vokra::MeshColliderBvh<vokra::Aabb>;

// Times contact queries of a point cloud against a torus. Each benchmark row carries three
// arguments, which the shared bodies Contacts and EmbreeClosest read back by position; the small
// serial and parallel functions only fix the flag that decides whether a task scheduler is
// created. Meshes, search structures and points come from caches filled before the timed loop, so
// rows of equal size query the same data and building it is not measured.
constexpr float kContactMargin = 0.05f;
// Passed to both the collider's parallel search and the Embree loop, so the two split their points
// under the same setting.
constexpr int kMinChunk = 5000;

// Members are destroyed in reverse order, so the Embree scene goes before the distance object
// whose raw pointer it was given. Keep that order when adding members.
struct Fixture {
    vokra::bench::BenchMesh mesh;
    std::shared_ptr<const vokra::TriangularMesh> triangular;
    std::unique_ptr<Collider> collider;
    std::unique_ptr<vokra::TriangularMeshBvhObject> distances;
#if VOKRA_PEER_EMBREE
    std::unique_ptr<vokra::bench::EmbreeScene> embree;
#endif
};

// Builds the fixture for a triangle count on first use and keeps it until the process exits. The
// returned reference stays valid as other sizes are added, because each fixture sits behind its
// own pointer. There is no lock, so call it from the benchmark's thread only.
const Fixture& GetFixture(int triangles) {
    static std::map<int, std::unique_ptr<Fixture>> s_fixtures;
    // Looking up a new count inserts a null pointer, which is what marks the fixture as not yet
    // built.
    auto& slot = s_fixtures[triangles];
    if (slot) return *slot;
    slot = std::make_unique<Fixture>();
    Fixture& f = *slot;
    f.mesh = vokra::bench::Torus(triangles);
    f.triangular = std::make_shared<const vokra::TriangularMesh>(f.mesh.coordinates, f.mesh.triangles);
    f.collider = std::make_unique<Collider>(f.triangular);
    f.collider->Initialize(false);
    f.distances = std::make_unique<vokra::TriangularMeshBvhObject>(f.triangular, vokra::Span<const Vec3>());
#if VOKRA_PEER_EMBREE
    f.embree = std::make_unique<vokra::bench::EmbreeScene>(f.mesh, f.distances.get());
#endif
    return f;
}

// Points in the torus's bounding box grown by 10 %.
const std::vector<Vec3>& GetPoints(int count) {
    // An empty vector means the count has not been generated yet. Adding another count does not
    // move the vectors already in the map, so references handed out earlier remain good.
    static std::map<int, std::vector<Vec3>> s_points;
    auto& points = s_points[count];
    if (!points.empty()) return points;
    // The generator restarts from the same seed for each count, so runs are repeatable and the
    // 10^4 points are the first 10^4 of the larger sets.
    std::mt19937 random(17);
    // Half extents of 1.4 and 0.4 times 1.1 give 1.54 and 0.44.
    std::uniform_real_distribution<float> xy(-1.54f, 1.54f), z(-0.44f, 0.44f);
    points.resize(static_cast<size_t>(count));
    for (Vec3& p : points) p = {xy(random), xy(random), z(random)};
    return points;
}

// The values double as the first benchmark argument, so changing them changes the row names.
enum Path { kBvh = 0, kBruteForce = 1 };

void Contacts(benchmark::State& state, bool parallel) {
    const auto path = static_cast<Path>(state.range(0));
    const Fixture& f = GetFixture(static_cast<int>(state.range(1)));
    const std::vector<Vec3>& points = GetPoints(static_cast<int>(state.range(2)));
    std::unique_ptr<vokra::TaskScheduler> scheduler;
    // No query receives the scheduler as an argument; it is held here so that it outlives the
    // whole timed loop.
    if (parallel) scheduler = std::make_unique<vokra::TaskScheduler>(vokra::TaskScheduler::GetNumSupportedLogicalProcessors());
    const vokra::ContactDetectionParams params{kContactMargin, path == kBvh};
    size_t contacts = 0;
    for (auto _ : state) {
        // The outputs are created anew in each iteration, so growing them from empty is part of
        // the measured time.
        vokra::DynamicArray<int> indices;
        vokra::DynamicArray<Vec3> positions;
        vokra::SdfInfo sdf;
        bool unit = false;
        if (parallel) {
            vokra::FindPointContactsParallel(points, f.collider.get(), params, {}, indices, positions, sdf, unit,
                                             kMinChunk);
        } else {
            vokra::FindPointContactsT(vokra::Span<const Vec3>(points), f.collider.get(), params, {}, indices,
                                      positions, sdf, unit);
        }
        // Kept outside the loop for the counter below, which lets rows of the same sizes be
        // checked for finding equally many contacts.
        contacts = indices.size();
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(points.size()));
    state.counters["contacts"] = static_cast<double>(contacts);
}

#if VOKRA_PEER_EMBREE
// Ignores the first argument, as there is no search path to choose here. The serial row uses the
// same ParallelForRange call but creates no scheduler.
void EmbreeClosest(benchmark::State& state, bool parallel) {
    const Fixture& f = GetFixture(static_cast<int>(state.range(1)));
    const std::vector<Vec3>& points = GetPoints(static_cast<int>(state.range(2)));
    std::unique_ptr<vokra::TaskScheduler> scheduler;
    if (parallel) scheduler = std::make_unique<vokra::TaskScheduler>(vokra::TaskScheduler::GetNumSupportedLogicalProcessors());
    // Sized once, before timing. Each index is written by the one range that contains it, so the
    // ranges need no lock.
    std::vector<float> distances(points.size());
    for (auto _ : state) {
        vokra::ParallelForRange("EmbreeClosest", 0, static_cast<int>(points.size()), kMinChunk, vokra::kMaxParallelBatch,
                                [&](int first, int last) {
                                    for (int i = first; i < last; ++i) {
                                        distances[static_cast<size_t>(i)] =
                                            f.embree->ClosestDistanceSqr(points[static_cast<size_t>(i)]);
                                    }
                                });
        benchmark::DoNotOptimize(distances.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(points.size()));
}
#endif

void SerialContacts(benchmark::State& state) { Contacts(state, false); }
void ParallelContacts(benchmark::State& state) { Contacts(state, true); }
#if VOKRA_PEER_EMBREE
void SerialEmbree(benchmark::State& state) { EmbreeClosest(state, false); }
void ParallelEmbree(benchmark::State& state) { EmbreeClosest(state, true); }
#endif

// (path, triangles, points); Embree rows carry path 0.
void Sizes(benchmark::internal::Benchmark* b, bool withBruteForce) {
    for (int64_t triangles : {1000, 10000, 100000}) {
        for (int64_t points : {10000, 100000, 1000000}) {
            b->Args({kBvh, triangles, points});
            // The limit is inclusive: 1000 x 10^6 is exactly 10^9 and runs, while 10000 x 10^6 is
            // 10^10 and does not. Six of the nine size pairs keep a brute-force row.
            if (withBruteForce && triangles * points <= 1000000000LL) b->Args({kBruteForce, triangles, points});
        }
    }
    // Wall time is needed because the calling thread's CPU time would miss the work done on the
    // scheduler's threads.
    b->ArgNames({"brute", "triangles", "points"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(SerialContacts)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, true); });
BENCHMARK(ParallelContacts)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, true); });
#if VOKRA_PEER_EMBREE
BENCHMARK(SerialEmbree)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); });
BENCHMARK(ParallelEmbree)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); });
#endif

}  // namespace

BENCHMARK_MAIN();

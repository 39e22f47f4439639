// The contact kernels: points per second of the point-contact query for every collider kind
// (plane, sphere, box, mesh collider, grid SDF) at 0, 50 and 100 % hits, and contacts per second
// of the collision response for each flag combination. The eight-lane paths run beside a scalar
// reference written here from the same definitions, one point or contact at a time, in the same
// run; each runs serial and on a task scheduler of every hardware thread (points and contacts
// split into chunks of their own).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "bench_meshes.h"
#include "vokra_core/contact/contact_utils.h"
#include "vokra_core/geometry/grid_sdf.h"
#include "vokra_core/geometry/mesh_collider_bvh.h"
#include "vokra_core/geometry/rigid_transform.h"
#include "vokra_core/utils/parallel_for.h"
#include "vokra_core/utils/task_scheduler.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
constexpr int kPoints = 200000;
// The point benchmark cuts its input into slices of this size, each with its own outputs; the
// response benchmark passes it as the batch size of its parallel loop.
constexpr int kChunk = 8192;

const std::vector<Vec3>& Points() {
    static const std::vector<Vec3> s_points = [] {
        std::mt19937 random(9);
        std::uniform_real_distribution<float> c(-1.5f, 1.5f);
        std::vector<Vec3> points(kPoints);
        // x and y span -1.5 to 1.5 and z only -0.45 to 0.45, a flat slab around the colliders. The
        // braces fix the order of the three draws, so the fixed seed assigns them to the same
        // coordinates.
        for (Vec3& p : points) p = {c(random), c(random), 0.3f * c(random)};
        return points;
    }();
    return s_points;
}

vokra::TransformRT Pose() {
    vokra::TransformRT pose;
    // Half-angle form: 0.2 in the sine and cosine is a turn of 0.4 radians about z, and the
    // quaternion has unit length.
    pose.rotation = {0, 0, std::sin(0.2f), std::cos(0.2f)};
    pose.translation = {0.05f, -0.02f, 0.0f};
    return pose;
}

// The order matters: ContactArgs runs from kPlane to kBox for the kinds that ReferenceQuery
// handles, and MarginFor uses the value as an index into arrays of five. A new analytic kind
// belongs before kMesh.
enum Kind { kPlane, kSphere, kBox, kMesh, kGrid };

struct Colliders {
    vokra::Plane plane{{0, 0, 1}, 0};
    vokra::Sphere sphere{{0, 0, 0}, 1.2f};
    vokra::Obb box;
    std::shared_ptr<const vokra::TriangularMesh> torus;
    std::unique_ptr<vokra::MeshColliderBvh<vokra::Aabb>> mesh;
    std::unique_ptr<vokra::GridSdf> grid;
};

// The torus's signed distances sampled on a grid through the mesh collider itself.
std::unique_ptr<vokra::GridSdf> SampledGrid(const vokra::MeshColliderBvh<vokra::Aabb>& mesh) {
    const vokra::NdArray<int, 3> dims{64, 64, 24};
    const vokra::Aabb bounds({-1.7f, -1.7f, -0.7f}, {1.7f, 1.7f, 0.7f});
    std::vector<Vec3> samples;
    // z runs fastest, then y, then x. The distances go to the grid in this same order without
    // being rearranged, so the loops must keep the nesting that DenseGrid3D reads.
    for (int i = 0; i < dims[0]; ++i)
        for (int j = 0; j < dims[1]; ++j)
            for (int k = 0; k < dims[2]; ++k) {
                // Dividing by dims - 1 puts the first and last samples exactly on the bounds: on
                // axis 2, n = 0 gives -0.7 and n = 23 gives 0.7.
                auto at = [&](int a, int n) { return bounds.min[a] + (bounds.max[a] - bounds.min[a]) * float(n) / float(dims[a] - 1); };
                samples.push_back({at(0, i), at(1, j), at(2, k)});
            }
    vokra::DynamicArray<int> indices;
    vokra::DynamicArray<Vec3> positions;
    vokra::SdfInfo sdf;
    bool unit = false;
    // The infinite margin is there so that no sample is rejected: the grid needs one distance per
    // sample, and a missing one would shift those after it. The default pose keeps the samples in
    // the mesh's own frame.
    vokra::FindPointContactsParallel(samples, &mesh, {std::numeric_limits<float>::infinity(), true}, {}, indices,
                                     positions, sdf, unit, 5000);
    auto grid = std::make_shared<const vokra::DenseGrid3D<float>>(dims, bounds, bounds, std::move(sdf.distances));
    const vokra::GridSdf::Matrix4 identity = {vokra::Simd4f{{1, 0, 0, 0}}, vokra::Simd4f{{0, 1, 0, 0}},
                                              vokra::Simd4f{{0, 0, 1, 0}}, vokra::Simd4f{{0, 0, 0, 1}}};
    return std::make_unique<vokra::GridSdf>(grid, identity);
}

const Colliders& GetColliders() {
    static const std::unique_ptr<Colliders> s_colliders = [] {
        auto c = std::make_unique<Colliders>();
        // The box keeps its default placement, which ReferenceQuery relies on when it compares
        // collider coordinates directly with the half extents. The fourth lane is unused.
        c->box.halfExtents = vokra::Simd4f{{1.2f, 1.2f, 0.225f, 0}};
        const vokra::bench::BenchMesh torus = vokra::bench::Torus(20000);
        c->torus = std::make_shared<const vokra::TriangularMesh>(torus.coordinates, torus.triangles);
        c->mesh = std::make_unique<vokra::MeshColliderBvh<vokra::Aabb>>(c->torus);
        // Must come before SampledGrid, which already queries the mesh collider to fill the grid.
        c->mesh->Initialize(false);
        c->grid = SampledGrid(*c->mesh);
        return c;
    }();
    return *s_colliders;
}

struct Outputs {
    vokra::DynamicArray<int> indices;
    vokra::DynamicArray<Vec3> positions;
    vokra::SdfInfo sdf;
    bool unit = false;

    // ReferenceQuery appends to these arrays, and RunContacts reuses them in each iteration.
    // Without clearing, the hit count would grow from one iteration to the next.
    void Clear() {
        indices.clear();
        positions.clear();
        sdf.distances.clear();
        sdf.normals.clear();
    }
};

void Query(Kind kind, vokra::Span<const Vec3> points, float margin, Outputs& out) {
    const Colliders& c = GetColliders();
    const vokra::ContactDetectionParams params{margin, true};
    out.Clear();
    switch (kind) {
        case kPlane: vokra::FindPointContactsT(points, &c.plane, params, Pose(), out.indices, out.positions, out.sdf, out.unit); break;
        case kSphere: vokra::FindPointContactsT(points, &c.sphere, params, Pose(), out.indices, out.positions, out.sdf, out.unit); break;
        case kBox: vokra::FindPointContactsT(points, &c.box, params, Pose(), out.indices, out.positions, out.sdf, out.unit); break;
        case kMesh: vokra::FindPointContactsT(points, c.mesh.get(), params, Pose(), out.indices, out.positions, out.sdf, out.unit); break;
        case kGrid: vokra::FindPointContactsT(points, c.grid.get(), params, Pose(), out.indices, out.positions, out.sdf, out.unit); break;
    }
}

// The scalar reference of the analytic kinds: one point at a time, appending.
void ReferenceQuery(Kind kind, vokra::Span<const Vec3> points, float margin, Outputs& out) {
    const Colliders& c = GetColliders();
    const vokra::TransformRT pose = Pose();
    out.Clear();
    for (uint64_t i = 0; i < points.size; ++i) {
        // The test runs in the collider's frame, and the position and normal recorded below stay
        // in that frame rather than going back to world space.
        const Vec3 y = vokra::InverseTransformPoint(pose, points[i]);
        float distance = 0;
        Vec3 normal{};
        if (kind == kPlane) {
            distance = y[0] * c.plane.normal[0] + y[1] * c.plane.normal[1] + y[2] * c.plane.normal[2] - c.plane.distance;
            normal = c.plane.normal;
        } else if (kind == kSphere) {
            const Vec3 d{y[0] - c.sphere.center[0], y[1] - c.sphere.center[1], y[2] - c.sphere.center[2]};
            const float rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            distance = rho - c.sphere.radius;
            // At the centre the direction is undefined, so a fixed x normal stands in and the
            // division by a vanishing rho is avoided.
            normal = rho < 1.1920929e-6f ? Vec3{1, 0, 0} : Vec3{d[0] / rho, d[1] / rho, d[2] / rho};
        } else {
            // The identity box: box coordinates are the collider coordinates.
            float g[3];
            bool inGrownBox = true;
            for (int k = 0; k < 3; ++k) {
                // g is the depth below the nearer face of each axis, negative outside it. With
                // margin minus infinity the test on the next line fails for every finite point,
                // and with plus infinity it always holds.
                g[k] = c.box.halfExtents[k] - std::fabs(y[k]);
                inGrownBox = inGrownBox && std::fabs(y[k]) <= c.box.halfExtents[k] + margin;
            }
            if (!inGrownBox) continue;
            // The smallest depth picks the face, the lower axis winning ties. For y = (1.1, 0,
            // 0.1), g is (0.1, 1.2, 0.125), so axis 0 is chosen, p becomes (1.2, 0, 0.1) and the
            // distance is -0.1.
            const int axis = g[0] <= g[1] && g[0] <= g[2] ? 0 : (g[1] <= g[2] ? 1 : 2);
            Vec3 p = y;
            // If the smallest depth is not negative, none is, and the point is inside: it moves to
            // the chosen face only. Outside, clamping all axes gives the closest point of the box,
            // which may lie on an edge or corner.
            if (g[axis] >= 0) {
                p[axis] = (y[axis] >= 0 ? 1.0f : -1.0f) * c.box.halfExtents[axis];
            } else {
                for (int k = 0; k < 3; ++k) p[k] = std::clamp(y[k], -c.box.halfExtents[k], c.box.halfExtents[k]);
            }
            const Vec3 off{y[0] - p[0], y[1] - p[1], y[2] - p[2]};
            const float length = std::sqrt(off[0] * off[0] + off[1] * off[1] + off[2] * off[2]);
            distance = g[axis] >= 0 ? -length : length;
            // Only points clearly outside divide by the distance. Inside or on the surface the
            // distance is below the threshold, so the vector stays zero and the next line sets the
            // signed face axis as normal.
            normal = distance < 1.1920929e-6f ? Vec3{} : Vec3{off[0] / distance, off[1] / distance, off[2] / distance};
            if (distance < 1.1920929e-6f) normal[axis] = y[axis] >= 0 ? 1.0f : -1.0f;
            // Near edges the grown box reaches further than the margin: with margin 0.1, a point
            // 0.1 beyond two faces is about 0.141 away. It is kept, with its distance cut to 0.1.
            distance = distance > margin ? margin : distance;  // every grown-box point is a contact
        }
        // The box was already decided by the grown-box test. Written as a negated comparison, this
        // also drops a distance that is not a number.
        if (kind != kBox && !(distance <= margin)) continue;
        if (kind == kSphere && c.sphere.radius + margin < 0) continue;
        // The index counts from the start of the given span, so in RunContacts it restarts at 0 in
        // each chunk.
        out.indices.push_back(static_cast<int>(i));
        out.positions.push_back(y);
        out.sdf.distances.push_back(distance);
        out.sdf.normals.push_back(normal);
    }
}

// The contact margin that makes about the given share of the points contacts.
float MarginFor(Kind kind, int hitPercent) {
    if (hitPercent <= 0) return -std::numeric_limits<float>::infinity();
    if (hitPercent >= 100) return std::numeric_limits<float>::infinity();
    // Any share strictly between 0 and 100 gets the median distance, so about half the points hit.
    // It is computed once per kind and kept; the caches have no lock, so calls must not overlap.
    static float s_median[5] = {};
    static bool s_known[5] = {};
    if (!s_known[kind]) {
        Outputs all;
        // The infinite margin collects the distances of all points, not just the near ones. The
        // scalar reference takes its margin from here too, so both benchmarks run with the same
        // value.
        Query(kind, vokra::Span<const Vec3>(Points().data(), Points().size()), std::numeric_limits<float>::infinity(), all);
        std::vector<float> d(all.sdf.distances.begin(), all.sdf.distances.end());
        std::nth_element(d.begin(), d.begin() + static_cast<long>(d.size() / 2), d.end());
        s_median[kind] = d[d.size() / 2];
        s_known[kind] = true;
    }
    return s_median[kind];
}

// Runs one query function over all points, chunk by chunk. Colliders, margin, scheduler and output
// slots are prepared before the timed loop, since their first use is far more costly than a query.
template <typename Function>
void RunContacts(benchmark::State& state, const Function& query) {
    const auto kind = static_cast<Kind>(state.range(0));
    GetColliders();  // built once, outside the timing
    const float margin = MarginFor(kind, static_cast<int>(state.range(1)));
    const bool parallel = state.range(2) != 0;
    std::unique_ptr<vokra::TaskScheduler> scheduler;
    // ParallelForRange is not handed the scheduler; whether one exists while the loop runs is all
    // that separates the parallel case from the serial one. It must therefore live until the loop
    // has ended.
    if (parallel) scheduler = std::make_unique<vokra::TaskScheduler>(vokra::TaskScheduler::GetNumSupportedLogicalProcessors());
    const std::vector<Vec3>& points = Points();
    // Rounds up: (200000 + 8191) / 8192 = 25 chunks. The last begins at 24 * 8192 = 196608 and
    // holds the remaining 3392 points.
    const int chunks = (kPoints + kChunk - 1) / kChunk;
    // One slot per chunk lets tasks write their results without locks, since no two of them share
    // a k.
    std::vector<Outputs> outputs(static_cast<size_t>(chunks));
    size_t contacts = 0;
    for (auto _ : state) {
        vokra::ParallelForRange("ContactsBench", 0, chunks, 1, vokra::kMaxParallelBatch, [&](int first, int last) {
            for (int k = first; k < last; ++k) {
                const int begin = k * kChunk, end = std::min(kPoints, begin + kChunk);
                query(kind, vokra::Span<const Vec3>(points.data() + begin, static_cast<uint64_t>(end - begin)), margin,
                      outputs[static_cast<size_t>(k)]);
            }
        });
        // Reset in each iteration, so the counter below reports the share of hits in a single
        // pass.
        contacts = 0;
        for (const Outputs& o : outputs) contacts += o.indices.size();
    }
    // Items are points tested, whether they hit or not, so rates at 0, 50 and 100 percent have the
    // same base.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
    state.counters["hits"] = static_cast<double>(contacts) / kPoints;
}

void PointContacts(benchmark::State& state) { RunContacts(state, Query); }
void PointContactsScalarReference(benchmark::State& state) { RunContacts(state, ReferenceQuery); }

// Gives 5 * 3 * 2 = 30 cases for all kinds and 3 * 3 * 2 = 18 for the analytic ones.
void ContactArgs(benchmark::internal::Benchmark* b, bool analyticOnly) {
    for (int64_t kind = kPlane; kind <= (analyticOnly ? kBox : kGrid); ++kind)
        for (int64_t hits : {0, 50, 100})
            for (int64_t parallel : {0, 1}) b->Args({kind, hits, parallel});
    // Wall-clock time is needed because the main thread's CPU time would miss the work done on the
    // scheduler's threads and overstate the parallel rate.
    b->ArgNames({"kind", "hits", "parallel"})->UseRealTime();
}

BENCHMARK(PointContacts)->Apply([](benchmark::internal::Benchmark* b) { ContactArgs(b, false); });
BENCHMARK(PointContactsScalarReference)->Apply([](benchmark::internal::Benchmark* b) { ContactArgs(b, true); });

// ---------------------------------------------------------------------------------------------
// Collision response

constexpr int kContacts = 100000;

struct ResponseRow {
    vokra::ContactParams params;
    vokra::ContactEvalConfig config;
};

ResponseRow Row(int row) {
    ResponseRow r;
    r.params.stiffness = 300;
    r.params.smoothingWidth = 0.02f;
    r.params.margin = 0.05f;
    r.params.maxNormalDot = 0.2f;
    r.params.stictionVelocity = 0.5f;
    r.config.frictionFromCurrentForce = row == 2;
    // Rows 1 to 4 all have friction, so row 4 measures the dampings on top of it. Settings not
    // named in this function keep their defaults.
    if (row >= 1) r.params.frictionCoefficient = 0.4f;
    if (row == 3) r.config.frictionModel = 1;
    if (row == 4) {
        r.params.tangentialDamping = 0.2f;
        r.params.normalDamping = 0.1f;
        r.config.usePreviousSdfInfo = true;
    }
    return r;
}

const vokra::ContactDetectionResult& Contacts() {
    static const std::unique_ptr<vokra::ContactDetectionResult> s_query = [] {
        auto q = std::make_unique<vokra::ContactDetectionResult>();
        std::mt19937 random(4);
        std::uniform_real_distribution<float> u(-1, 1);
        for (int j = 0; j < kContacts; ++j) {
            const Vec3 x{u(random), u(random), 0.05f * u(random)};
            q->sampleIndices.push_back(j);
            q->positions.push_back(x);
            // Only x and y change, by up to 0.01 each, so the motion is purely tangential. The
            // sticking limit is 0.5 * 0.01 = 0.005, so some contacts stick and others slide, and
            // both branches of the friction law are used.
            q->previousPositions.push_back({x[0] - 0.01f * u(random), x[1] - 0.01f * u(random), x[2]});
            // The height serves as distance because the normal is +z. Over -0.05 to 0.05, with
            // margin 0.05 and width 0.02, distances above 0.01 fall in the smoothed part of the
            // ramp and those below it in the linear part.
            q->sdfInfo.distances.push_back(x[2]);
            q->sdfInfo.normals.push_back({0, 0, 1});
            q->previousSdfInfo.distances.push_back(x[2]);
            q->previousSdfInfo.normals.push_back({0, 0, 1});
        }
        // Holds because all normals above are (0, 0, 1); it must change if they do.
        q->normalsAreUnit = true;
        return q;
    }();
    return *s_query;
}

// The scalar reference of the current-position response, one contact at a time, in float
// with the energy in double, written from the same definitions.
struct ScalarRamp {
    // The smoothed max(0, x) with its first and second derivatives.
    float phi, d1, d2;
};

// Within w of zero a quartic joins the flat and linear parts: at x = w it gives phi = w, slope 1
// and curvature 0, and at x = -w all three are 0. At x = 0 with w = 0.02, phi is 0.00375, the
// slope 0.5 and the curvature 37.5. A width of 0 leaves the plain ramp.
ScalarRamp Ramp(float x, float w) {
    ScalarRamp r{x, x >= 0 ? 1.0f : 0.0f, 0.0f};
    if (w > 0 && !(std::fabs(x) > w)) {
        const float u = x / w;
        r = {w * (3.0f / 16 + u / 2 + 3 * u * u / 8 - u * u * u * u / 16), 0.5f + 0.75f * u - 0.25f * u * u * u,
             3 * (1 - u * u) / (4 * w)};
    }
    // Turns the negative x of the flat side into 0 and removes small rounding slips at the ends of
    // the quartic.
    return {std::max(0.0f, r.phi), std::clamp(r.d1, 0.0f, 1.0f), std::max(0.0f, r.d2)};
}

void ReferenceResponse(vokra::Interval<int> range, const vokra::ContactDetectionResult& q, const ResponseRow& row,
                       float dt, vokra::CollisionResponseResult& out) {
    const vokra::ContactParams& p = row.params;
    const float m = p.margin, w = p.smoothingWidth, k = p.stiffness, mu = p.frictionCoefficient;
    // The sticking velocity times the step is a displacement, which is what the slip below is
    // measured in. dt must be positive, since the dampings divide by it.
    const float cT = p.tangentialDamping, cN = p.normalDamping, eps = p.stictionVelocity * dt;
    for (int j = range.begin; j < range.end; ++j) {
        const auto i = static_cast<size_t>(j);
        const Vec3& n = q.sdfInfo.normals[i];
        // Shifting by w makes the force start exactly at the margin. With margin 0.05 and width
        // 0.02, distance 0.05 gives x = -0.02 and no force, while 0.01 gives x = 0.02, phi = 0.02
        // and a force of 300 * 0.02 = 6.
        const ScalarRamp r = Ramp(m - w - q.sdfInfo.distances[i], w);
        double energy = 0.5 * k * double(r.phi) * double(r.phi);
        const float f = k * r.phi * r.d1;
        Vec3 force{f * n[0], f * n[1], f * n[2]};
        float D[3][3];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) D[a][b] = -k * (r.d1 * r.d1 + r.phi * r.d2) * n[a] * n[b];
        if (mu > 0 || cT > 0 || cN > 0) {
            Vec3 delta{};
            for (int a = 0; a < 3; ++a) delta[a] = q.positions[i][a] - q.previousPositions[i][a];
            // lambda is the normal force that scales friction and damping. In the lagged case it
            // comes from the previous distance, either stored or found by taking this step's
            // motion along the normal back off the current one. The derivative D holds it
            // constant.
            float lambda = f;
            if (!row.config.frictionFromCurrentForce) {
                const float lagged = row.config.usePreviousSdfInfo
                                         ? q.previousSdfInfo.distances[i]
                                         : q.sdfInfo.distances[i] - (delta[0] * n[0] + delta[1] * n[1] + delta[2] * n[2]);
                const ScalarRamp l = Ramp(m - w - lagged, w);
                lambda = k * l.phi * l.d1;
            }
            const Vec3& N = row.config.usePreviousSdfInfo ? q.previousSdfInfo.normals[i] : n;
            const float dn = delta[0] * N[0] + delta[1] * N[1] + delta[2] * N[2];
            // What remains of the motion after its part along N is removed; its length rr is the
            // slip.
            Vec3 t{delta[0] - dn * N[0], delta[1] - dn * N[1], delta[2] - dn * N[2]};
            const float rr = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
            // f0 is the smoothed slip length, f1 its first derivative divided by rr, and f2 its
            // second derivative. With f1 defined this way, the force is f1 * t and needs no
            // normalised direction.
            float f0 = 0, f1 = 0, f2 = 0;
            if (row.config.frictionModel == 0) {
                if (rr >= eps) {
                    // Sliding and sticking meet without a jump: at rr = eps both give f0 = 2 * eps
                    // / 3, f1 = 1 / eps and f2 = 0. In the sticking part, eps = 0.005 and rr =
                    // 0.0025 give f1 = 300, so friction is at 300 * 0.0025 = 0.75 of its limit.
                    f0 = rr - eps / 3;
                    // With eps = 0 a contact at rest lands in this branch, and the test avoids
                    // dividing by zero.
                    f1 = rr == 0 ? 0 : 1 / rr;
                } else {
                    f0 = rr * rr / eps - rr * rr * rr / (3 * eps * eps);
                    f1 = (2 - rr / eps) / eps;
                    f2 = 2 * (1 - rr / eps) / eps;
                }
            } else {
                // The lower bound on e keeps s above zero, so 1 / s stays finite for a contact at
                // rest.
                const float e = std::max(eps, 1.1920929e-7f), s = std::sqrt(rr * rr + e * e / 4);
                f0 = s - e / 2;
                f1 = 1 / s;
                f2 = e * e / 4 / (s * s * s);
            }
            double ef = 0;
            // Weights of the three parts of the derivative: a across the tangent plane, b along N,
            // c2 along the slip direction.
            float a = 0, b = 0, c2 = 0;
            if (mu > 0) {
                ef += double(mu) * f0;
                for (int c = 0; c < 3; ++c) force[c] -= mu * lambda * f1 * t[c];
                a = -mu * lambda * f1;
                // Along the slip the stiffness is f2 rather than f1, and c2 makes up the
                // difference. For a vanishing slip there is no direction, so the term is dropped.
                c2 = rr > 1e-11f ? mu * lambda * (f1 - f2) : 0;
            }
            if (cT > 0) {
                ef += 0.5 * (cT / dt) * double(rr) * double(rr);
                for (int c = 0; c < 3; ++c) force[c] -= cT / dt * lambda * t[c];
                // Damping is linear in the slip, so it adds to a alone and needs no part in c2.
                a -= cT / dt * lambda;
            }
            if (cN > 0) {
                ef += 0.5 * (cN / dt) * double(dn) * double(dn);
                for (int c = 0; c < 3; ++c) force[c] -= cN / dt * lambda * dn * N[c];
                b = -cN / dt * lambda;
            }
            // The smallest normal float keeps this finite at rr = 0, where t is zero as well and
            // the product below is then 0.
            const float invR = 1 / (rr + 1.17549435e-38f);
            for (int x = 0; x < 3; ++x)
                for (int y = 0; y < 3; ++y)
                    D[x][y] += a * ((x == y ? 1 : 0) - N[x] * N[y]) + b * N[x] * N[y] + c2 * t[x] * invR * t[y] * invR;
            energy += double(lambda) * ef;
        }
        // Results are written at the contact's own index and replace what was there, so tasks on
        // separate ranges do not interfere and repeated iterations do not add up.
        out.energy[i] = energy;
        out.force[i] = force;
        for (int x = 0; x < 3; ++x) out.dforce[i][x] = vokra::Simd4f{{D[x][0], D[x][1], D[x][2], 0}};
    }
}

template <typename Function>
void RunResponse(benchmark::State& state, const Function& compute) {
    const ResponseRow row = Row(static_cast<int>(state.range(0)));
    const bool parallel = state.range(1) != 0;
    std::unique_ptr<vokra::TaskScheduler> scheduler;
    if (parallel) scheduler = std::make_unique<vokra::TaskScheduler>(vokra::TaskScheduler::GetNumSupportedLogicalProcessors());
    const vokra::ContactDetectionResult& q = Contacts();
    vokra::CollisionResponseResult out;
    // Sized before the loop because the tasks write by index and must not grow the arrays while
    // others use them.
    out.energy.resize(kContacts);
    out.force.resize(kContacts);
    out.dforce.resize(kContacts);
    for (auto _ : state) {
        vokra::ParallelForRange("ResponseBench", 0, kContacts, kChunk, vokra::kMaxParallelBatch,
                                [&](int first, int last) { compute(vokra::Interval<int>{first, last}, q, row, out); });
        benchmark::DoNotOptimize(out.energy.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kContacts);
}

void Response(benchmark::State& state) {
    RunResponse(state, [](vokra::Interval<int> range, const vokra::ContactDetectionResult& q, const ResponseRow& row,
                          vokra::CollisionResponseResult& out) {
        // The step of 0.01 is the same in all three response benchmarks; the reference must use it
        // too, or its sticking limit and damping would differ.
        vokra::ComputeCollisionResponseRange<vokra::GradTarget::Positions>(range, q, row.params, row.config, 0.01f,
                                                                           true, true, true, out);
    });
}

void ResponsePreviousPositions(benchmark::State& state) {
    RunResponse(state, [](vokra::Interval<int> range, const vokra::ContactDetectionResult& q, const ResponseRow& row,
                          vokra::CollisionResponseResult& out) {
        vokra::ComputeCollisionResponseRange<vokra::GradTarget::PreviousPositions>(range, q, row.params, row.config,
                                                                                   0.01f, true, true, true, out);
    });
}

void ResponseScalarReference(benchmark::State& state) {
    RunResponse(state, [](vokra::Interval<int> range, const vokra::ContactDetectionResult& q, const ResponseRow& row,
                          vokra::CollisionResponseResult& out) { ReferenceResponse(range, q, row, 0.01f, out); });
}

// Rows: 0 penalty only, 1 cubic friction (lagged), 2 cubic friction (current force), 3 hyperbolic
// friction, 4 friction with both dampings and the previous SDF.
void ResponseArgs(benchmark::internal::Benchmark* b) {
    // Five rows, each serial and parallel, make ten cases per benchmark.
    for (int64_t row = 0; row <= 4; ++row)
        for (int64_t parallel : {0, 1}) b->Args({row, parallel});
    b->ArgNames({"flags", "parallel"})->UseRealTime();
}

BENCHMARK(Response)->Apply(ResponseArgs);
BENCHMARK(ResponsePreviousPositions)->Apply(ResponseArgs);
BENCHMARK(ResponseScalarReference)->Apply(ResponseArgs);

}  // namespace

BENCHMARK_MAIN();

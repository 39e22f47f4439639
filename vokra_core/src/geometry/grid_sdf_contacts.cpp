/*
 * Finds which of a set of points lie within a contact distance of a surface stored as signed
 * distances on a dense grid. A call picks a sampler by comparing that distance with the room
 * around the box of negative values, then sends the points through two box tests, one in world
 * space and one in grid space. Survivors gather in a batch and are sampled together; those close
 * enough move to a second batch, whose gradients become normals. Full batches are emptied on the
 * way and partial ones after the loop, candidates first, since emptying them can add contacts.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "affine_columns.h"
#include "vokra_core/geometry/grid_sdf.h"

namespace vokra {

namespace {

using details::Columns4;
using details::Vector3;
using details::Xyz;

// Capacity of both batches. Each is emptied the moment it fills, so the next write always finds a
// free slot.
constexpr size_t kBatchSize = 512;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

bool InBox(const Vector3& p, const Vector3& lo, const Vector3& hi) {
    // Written so that a NaN coordinate fails.
    return lo[0] <= p[0] && p[0] <= hi[0] && lo[1] <= p[1] && p[1] <= hi[1] && lo[2] <= p[2] && p[2] <= hi[2];
}

// Box of the eight corners of [lo, hi] mapped by m.
void MappedBox(const Columns4& m, const Vector3& lo, const Vector3& hi, Vector3& outLo, Vector3& outHi) {
    // Bits 0, 1 and 2 of the counter choose hi over lo on x, y and z: corner 5 is binary 101 and
    // takes hi x, lo y, hi z. Corner 0 seeds both outputs, so they need no initial value.
    for (int corner = 0; corner < 8; ++corner) {
        const Vector3 p{(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1], (corner & 4) ? hi[2] : lo[2]};
        const Vector3 q = details::TransformPoint(m, p);
        for (int a = 0; a < 3; ++a) {
            outLo[a] = corner == 0 ? q[a] : std::min(outLo[a], q[a]);
            outHi[a] = corner == 0 ? q[a] : std::max(outHi[a], q[a]);
        }
    }
}

// The smallest distance between the negative-value box and the grid box, in grid units: a
// contact distance within it keeps every candidate point inside the grid.
float GridMargin(const DenseGrid3D<float>& grid) {
    // With grid bounds 0 to 10 and negative values within 3 to 8 on each axis, the gaps are 3 and
    // 2, so the margin is 2: a distance of 1.5 stays inside the grid, one of 2.5 does not.
    const Aabb& bounds = grid.GetBounds();
    const Aabb& inner = grid.GetNegativeValueBounds();
    float margin = kInfinity;
    for (int a = 0; a < 3; ++a) {
        margin = std::min({margin, inner.min[a] - bounds.min[a], bounds.max[a] - inner.max[a]});
    }
    return margin;
}

// Two batches in storage of the call: candidates waiting for their value, then contacts waiting
// for their gradient. Both keep the order of arrival, so contacts come out in point order.
struct ContactBatches {
    // In grid space, like contactPositions. candidateIndices holds the matching places in the
    // input span.
    NdArray<float, 3> candidatePositions[kBatchSize];
    int candidateIndices[kBatchSize];
    size_t candidateCount = 0;
    float candidateValues[kBatchSize];

    NdArray<float, 3> contactPositions[kBatchSize];
    int contactIndices[kBatchSize];
    float contactValues[kBatchSize];
    size_t contactCount = 0;
    NdArray<float, 3> contactGradients[kBatchSize];
    // Set by the first flush of contacts, so a call that finds none reserves no output memory.
    bool reserved = false;
};

}  // namespace

void GridSdf::FindPointContacts(Span<const NdArray<float, 3>> points, const TransformRT& pose,
                                const ContactDetectionParams& params, DynamicArray<int>& indices,
                                DynamicArray<NdArray<float, 3>>& contacts, SdfInfo& sdfInfo,
                                bool& normalsAreUnit) const {
    // The normals are interpolated gradients, rotated but not brought to length one.
    normalsAreUnit = false;
    // The grid holds distances in its own units, so the margin is divided by the scale here and
    // the values are multiplied back on output: margin 0.1 at scale 0.5 becomes 0.2, and a sampled
    // 0.2 is reported as 0.1.
    const float d = params.contactMargin / _scale;
    // No value lies at or below minus infinity, and with no finite distance the box filter is
    // off: such points may lie anywhere, which only the clamping sampler can take.
    if (d == -kInfinity) return;
    // A NaN or plus infinite distance takes the other branch, as does a finite one above the
    // margin.
    if (std::isfinite(d) && GridMargin(*_distanceGrid) >= d) {
        FindPointContactsImpl<TrilinearSdfGridInteriorSampler>(points, pose, params, indices, contacts, sdfInfo);
    } else {
        FindPointContactsImpl<TrilinearSdfGridUpperBoundSampler>(points, pose, params, indices, contacts, sdfInfo);
    }
}

// Appends contacts in ascending point order. Positions come out in the actor's frame, not in the
// world frame of the input.
template <typename Sampler>
void GridSdf::FindPointContactsImpl(Span<const NdArray<float, 3>> points, const TransformRT& pose,
                                    const ContactDetectionParams& params, DynamicArray<int>& indices,
                                    DynamicArray<NdArray<float, 3>>& contacts, SdfInfo& sdfInfo) const {
    constexpr GridExtrapolation kMode = Sampler::kMode;
    const DenseGrid3D<float>& grid = *_distanceGrid;
    const float d = params.contactMargin / _scale;
    // Read right to left: the inverse pose takes world to actor, then _gridFromActor takes actor
    // to grid.
    const Columns4 gridFromWorld =
        details::Compose(_gridFromActor, details::InversePose(pose.rotation, pose.translation));

    const bool filtered = std::isfinite(d);
    // Infinite boxes reject only NaN coordinates, which leaves an unfiltered call with all its
    // other points.
    Vector3 gridLo{-kInfinity, -kInfinity, -kInfinity}, gridHi{kInfinity, kInfinity, kInfinity};
    Vector3 worldLo = gridLo, worldHi = gridHi;
    if (filtered) {
        // Relies on the stored values behaving as distances: a point farther than d from the box
        // of negative values is farther than d from the surface too. Limits 3 to 8 with d = 1
        // become 2 to 9. A negative d shrinks the box, and once lo passes hi no point meets the
        // grid test.
        const Aabb& inner = grid.GetNegativeValueBounds();
        for (int a = 0; a < 3; ++a) {
            gridLo[a] = inner.min[a] - d;
            gridHi[a] = inner.max[a] + d;
            if constexpr (kMode == GridExtrapolation::Interior) {
                // The margin test chose this sampler so that these already lie in the grid;
                // clipping keeps a rounding of the subtraction from reaching past its first sample.
                gridLo[a] = std::max(gridLo[a], grid.GetBounds().min[a]);
                gridHi[a] = std::min(gridHi[a], grid.GetBounds().max[a]);
            }
        }
        // Lets far points drop out on comparisons alone, before any transform. Under a rotation
        // this enclosing box is looser than the grid box, hence the second test in the loop.
        MappedBox(details::InverseOfScaledRotation(gridFromWorld), gridLo, gridHi, worldLo, worldHi);
    }

    ContactBatches batches;
    const TrilinearSamplerOptions<kMode> options;
    const size_t pointCount = static_cast<size_t>(points.size);

    const auto flushContacts = [&] {
        if (!batches.reserved) {
            indices.reserve(pointCount);
            contacts.reserve(pointCount);
            sdfInfo.distances.reserve(pointCount);
            sdfInfo.normals.reserve(pointCount);
            batches.reserved = true;
        }
        const size_t n = batches.contactCount;
        grid.TrilinearSampleGradient<kMode>(Span<const NdArray<float, 3>>(batches.contactPositions, n),
                                            Span<NdArray<float, 3>>(batches.contactGradients, n), options);
        for (size_t k = 0; k < n; ++k) {
            indices.push_back(batches.contactIndices[k]);
            contacts.push_back(details::TransformPoint(_actorFromGrid, batches.contactPositions[k]));
            sdfInfo.distances.push_back(batches.contactValues[k] * _scale);
            Vector3 normal{};
            // Turns the gradient from grid axes to the actor's. No scale enters: values and
            // lengths both grow by _scale, so it cancels in their ratio.
            for (int c = 0; c < 3; ++c) normal = details::Add(normal, details::Scale(batches.contactGradients[k][c], Xyz(_rotation[c])));
            sdfInfo.normals.push_back(normal);
        }
        batches.contactCount = 0;
    };
    const auto flushCandidates = [&] {
        const size_t n = batches.candidateCount;
        grid.TrilinearSample<kMode>(Span<const NdArray<float, 3>>(batches.candidatePositions, n),
                                    Span<float>(batches.candidateValues, n), options);
        for (size_t k = 0; k < n; ++k) {
            const float v = batches.candidateValues[k];
            // Negated so that a NaN on either side rejects the point; v > d would let it through.
            if (!(d >= v)) continue;
            const size_t slot = batches.contactCount++;
            batches.contactPositions[slot] = batches.candidatePositions[k];
            batches.contactIndices[slot] = batches.candidateIndices[k];
            batches.contactValues[slot] = v;
            if (batches.contactCount == kBatchSize) flushContacts();
        }
        batches.candidateCount = 0;
    };

    for (size_t i = 0; i < pointCount; ++i) {
        const Vector3& p = points[i];
        if (!InBox(p, worldLo, worldHi)) continue;
        const Vector3 g = details::TransformPoint(gridFromWorld, p);
        // This is the bound the interior sampler depends on; the world test alone would admit
        // points outside the grid.
        if (!InBox(g, gridLo, gridHi)) continue;
        const size_t slot = batches.candidateCount++;
        batches.candidatePositions[slot] = g;
        batches.candidateIndices[slot] = static_cast<int>(i);
        if (batches.candidateCount == kBatchSize) flushCandidates();
    }
    if (batches.candidateCount > 0) flushCandidates();
    if (batches.contactCount > 0) flushContacts();
}

// Gives the grid collider the same entry point as the mesh collider. Note that pose and params
// change places in the forwarded call.
template <>
void FindPointContactsT<GridSdf>(Span<const NdArray<float, 3>> points, const GridSdf* collider,
                                 const ContactDetectionParams& params, const TransformRT& pose,
                                 DynamicArray<int>& contactIndices, DynamicArray<NdArray<float, 3>>& contactPositions,
                                 SdfInfo& sdfInfo, bool& normalsAreUnit) {
    collider->FindPointContacts(points, pose, params, contactIndices, contactPositions, sdfInfo, normalsAreUnit);
}

}  // namespace vokra

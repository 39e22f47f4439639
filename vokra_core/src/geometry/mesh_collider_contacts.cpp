/*
 * Collects the contacts of many points with a mesh collider, one query per point, either serially
 * or split over the task scheduler. The parallel version cuts the points into contiguous chunks
 * and runs the serial version on each: the first chunk writes straight to the caller's arrays, the
 * others to buffers of their own. Those buffers are then appended in chunk order with their
 * indices shifted, so contacts come out in the same order as in a serial run.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include "vokra_core/geometry/mesh_collider_bvh.h"
#include "vokra_core/geometry/rigid_transform.h"
#include "vokra_core/utils/parallel_for.h"
#include "vokra_core/utils/task_scheduler.h"

namespace vokra {

namespace {

// Results of one chunk after the first, kept apart so that no two tasks append to the same array.
// Its indices count from the start of the chunk.
struct ContactOutputs {
    DynamicArray<int> indices;
    DynamicArray<NdArray<float, 3>> positions;
    SdfInfo sdfInfo;
    bool normalsAreUnit = false;
};

}  // namespace

// Appends to the outputs without clearing them. Each point is taken into the collider's frame
// first, so positions, distances and normals all come out in that frame.
template <>
void FindPointContactsT<MeshColliderBvh<Aabb>>(Span<const NdArray<float, 3>> points,
                                               const MeshColliderBvh<Aabb>* collider,
                                               const ContactDetectionParams& params, const TransformRT& pose,
                                               DynamicArray<int>& contactIndices,
                                               DynamicArray<NdArray<float, 3>>& contactPositions, SdfInfo& sdfInfo,
                                               bool& normalsAreUnit) {
    normalsAreUnit = true;
    const auto count = static_cast<int32_t>(points.size);
    bool reserved = false;
    for (int32_t i = 0; i < count; ++i) {
        const NdArray<float, 3> y = InverseTransformPoint(pose, points[static_cast<uint64_t>(i)]);
        Simd4f position, normal;
        float distance = 0.0f;
        if (!collider->QueryPoint(Simd4f{{y[0], y[1], y[2], 0.0f}}, params, position, distance, normal)) continue;
        // Room for every point left, once a call has a contact at all: growing step by step
        // copies the outputs again and again, and on many points that costs more than the
        // queries.
        if (!reserved) {
            // Only points from i onwards can still add contacts: with 1000 points and the first
            // contact at 900, room for 100 is enough.
            const size_t most = static_cast<size_t>(count - i);
            contactIndices.reserve(contactIndices.size() + most);
            contactPositions.reserve(contactPositions.size() + most);
            sdfInfo.distances.reserve(sdfInfo.distances.size() + most);
            sdfInfo.normals.reserve(sdfInfo.normals.size() + most);
            reserved = true;
        }
        contactIndices.push_back(i);
        contactPositions.push_back({position[0], position[1], position[2]});
        sdfInfo.distances.push_back(distance);
        sdfInfo.normals.push_back({normal[0], normal[1], normal[2]});
    }
}

// minChunkSize is the least number of points worth a chunk; when it covers them all, the serial
// version runs directly. With no points, every output, normalsAreUnit included, keeps the value it
// came in with.
void FindPointContactsParallel(Span<const NdArray<float, 3>> points, const MeshColliderBvh<Aabb>* collider,
                               const ContactDetectionParams& params, const TransformRT& pose,
                               DynamicArray<int>& contactIndices, DynamicArray<NdArray<float, 3>>& contactPositions,
                               SdfInfo& sdfInfo, bool& normalsAreUnit, int minChunkSize) {
    const auto count = static_cast<int32_t>(points.size);
    if (count <= 0) return;
    // A minimum below 1 would divide by zero below.
    const int minimum = std::max(1, minChunkSize);
    if (minimum >= count) {
        FindPointContactsT(points, collider, params, pose, contactIndices, contactPositions, sdfInfo, normalsAreUnit);
        return;
    }
    const TaskScheduler* scheduler = TaskScheduler::TryGet();
    // Two chunks per thread, counting the calling one: 3 other threads give 8.
    const int workers = scheduler != nullptr ? 2 * scheduler->GetNumOtherThreads() + 2 : 2;
    // Dividing by the minimum keeps each chunk at or above it. For 1003 points, a minimum of 100
    // and 8 workers, min(8, 10) gives 8 chunks of 125 points, and the last one takes the remaining
    // 128.
    const int chunks = std::min(workers, std::max(1, count / minimum));
    const int chunkSize = count / chunks;

    std::vector<ContactOutputs> others(static_cast<size_t>(chunks - 1));
    ParallelForRange("FindPointContactsT", 0, chunks, 1, kMaxParallelBatch, [&](int first, int last) {
        for (int k = first; k < last; ++k) {
            const int begin = k * chunkSize;
            const int end = k + 1 == chunks ? count : begin + chunkSize;
            const Span<const NdArray<float, 3>> range(points.data + begin, static_cast<uint64_t>(end - begin));
            if (k == 0) {
                FindPointContactsT(range, collider, params, pose, contactIndices, contactPositions, sdfInfo,
                                   normalsAreUnit);
            } else {
                ContactOutputs& out = others[static_cast<size_t>(k - 1)];
                FindPointContactsT(range, collider, params, pose, out.indices, out.positions, out.sdfInfo,
                                   out.normalsAreUnit);
            }
        }
    });

    // Starts from the present size because the caller's arrays may have held entries before chunk
    // 0 added its own.
    size_t total = contactIndices.size();
    for (const ContactOutputs& out : others) total += out.indices.size();
    contactIndices.reserve(total);
    contactPositions.reserve(total);
    sdfInfo.distances.reserve(total);
    sdfInfo.normals.reserve(total);
    for (int k = 1; k < chunks; ++k) {
        const ContactOutputs& out = others[static_cast<size_t>(k - 1)];
        // While no contact has been collected, the flag is taken from the chunk about to be
        // appended.
        if (contactIndices.empty()) normalsAreUnit = out.normalsAreUnit;
        // Index 3 of chunk 2, at 125 points a chunk, is point 253 of the whole span.
        const int offset = k * chunkSize;
        for (int index : out.indices) contactIndices.push_back(index + offset);
        for (const NdArray<float, 3>& p : out.positions) contactPositions.push_back(p);
        sdfInfo.append(out.sdfInfo);
    }
}

}  // namespace vokra
